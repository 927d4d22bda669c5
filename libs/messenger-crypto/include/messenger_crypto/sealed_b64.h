// The JSON form of a sealed byte string of any length: standard base64 written without "="
// padding, read with or without it. Used as a field form: v("sealed", sealed, sealed_b64::form).
// Free functions; any thread.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace messenger_crypto::sealed_b64 {

void serialize(wire_json::Writer& w, const base::Bytes& bytes);
// An InvalidValue error, e.g. "invalid base64: invalid character", for text that does not decode.
base::Result<void, wire_json::JsonError> deserialize(wire_json::Reader& r, base::Bytes& bytes);

struct Form {
  static void write(wire_json::Writer& w, const base::Bytes& bytes) { serialize(w, bytes); }
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, base::Bytes& bytes) {
    return deserialize(r, bytes);
  }
};
inline constexpr Form form{};

}  // namespace messenger_crypto::sealed_b64
