/*
 * Writes bytes as a hex string and reads them back; the destination is assigned only after the
 * whole text has decoded.
 */
#include "json/hex.h"

#include "base/encoding.h"

namespace wire_json {

void Hex::write(Writer& w, const base::Bytes& bytes) { w.string(base::to_hex(bytes)); }

base::Result<void, JsonError> Hex::read(Reader& r, base::Bytes& bytes) {
  // Skips whitespace first, so that start is the opening quotation mark, which the error then
  // points at.
  r.peek();
  size_t start = r.offset();
  auto text = TRY(r.read_string_view());
  auto decoded = base::from_hex(text);
  if (!decoded) {
    JsonError e = r.error(JsonErrorKind::InvalidValue,
                          text.size() % 2 ? "hex length is odd" : "invalid hex digit");
    e.offset = start;
    return base::fail(std::move(e));
  }
  bytes = std::move(decoded).value();
  return base::ok();
}

}  // namespace wire_json
