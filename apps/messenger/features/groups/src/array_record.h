// Records that the group code stores as a bare JSON array of their fields in order ([epoch,
// map], [hash, entries]). Internal to the group sources.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/utf8.h"
#include "messenger_app/groups/payloads.h"

namespace messenger_app::groups {

// The record when `stored` is its array form; an object form or anything else is nothing.
template <class T>
std::optional<T> read_array_record(base::ByteView stored) {
  if (!base::trim(base::as_text(stored)).starts_with('[')) return std::nullopt;
  return read_record<T>(stored);
}

}  // namespace messenger_app::groups
