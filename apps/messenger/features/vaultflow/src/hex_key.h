// A key kept in a file as hex text, read back into a secret of N bytes. Free function; any
// thread.
#pragma once

#include <cstddef>
#include <optional>

#include "base/encoding.h"
#include "base/secret.h"

namespace messenger_app::vaultflow {

// The key, or nothing when the text is not exactly 2N hex digits; the decoded copy is wiped.
template <size_t N>
std::optional<base::Secret<N>> parse_hex_key(base::ByteView text) {
  auto bytes = base::from_hex_fixed<N>(base::as_text(text));
  if (!bytes) return std::nullopt;
  auto key = base::Secret<N>::from(*bytes);
  base::wipe(bytes->data(), bytes->size());
  return key;
}

}  // namespace messenger_app::vaultflow
