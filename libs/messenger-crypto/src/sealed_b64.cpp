/*
 * Writes a byte string as base64 inside a JSON string and reads it back, reporting text that does
 * not decode as an error of the JSON reader.
 */
#include "messenger_crypto/sealed_b64.h"

#include <string>

#include "base/encoding.h"

namespace messenger_crypto::sealed_b64 {

void serialize(wire_json::Writer& w, const base::Bytes& bytes) {
  w.string(base::to_base64(bytes, base::Base64::StandardAnyPadding));
}

base::Result<void, wire_json::JsonError> deserialize(wire_json::Reader& r, base::Bytes& bytes) {
  auto text = TRY(r.read_string_view());
  auto decoded = base::from_base64(text, base::Base64::StandardAnyPadding);
  if (!decoded) {
    return base::fail(r.error(wire_json::JsonErrorKind::InvalidValue,
                              "invalid base64: " + std::string(base::display(decoded.error()))));
  }
  // Reached only after a good decode, so a failed read leaves the caller's bytes unchanged.
  bytes = std::move(decoded).value();
  return base::ok();
}

}  // namespace messenger_crypto::sealed_b64
