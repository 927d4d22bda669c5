// The hex form of a byte field: a JSON string of two lower-case hex digits per byte (either
// case read). Used as a field form: v("descriptor", descriptor, wire_json::hex). Any thread.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wire_json {

struct Hex {
  static void write(Writer& w, const base::Bytes& bytes);
  // Fails with "hex length is odd" or "invalid hex digit".
  static base::Result<void, JsonError> read(Reader& r, base::Bytes& bytes);
};
inline constexpr Hex hex{};

}  // namespace wire_json
