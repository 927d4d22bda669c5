// The protobuf-like field encoding inside Olm messages: a tag varint (field number and wire
// type), then a varint value or a length-prefixed byte string. Internal to platform_olm.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "olm/errors.h"

namespace olm::detail {

class WireWriter {
 public:
  WireWriter& raw_byte(uint8_t byte);
  WireWriter& varint_field(uint32_t field, uint64_t value);
  WireWriter& bytes_field(uint32_t field, base::ByteView bytes);

  base::Bytes take() { return std::move(out_); }

 private:
  void varint(uint64_t value);
  base::Bytes out_;
};

struct WireField {
  uint32_t number = 0;
  uint64_t value = 0;    // for varint fields
  base::ByteView bytes;  // for length-delimited fields
  bool is_bytes = false;
};

// Reads fields in order from a view that must outlive the reader. Fixed-width fields are
// skipped; groups and truncated or overlong encodings are MalformedMessage.
class WireReader {
 public:
  explicit WireReader(base::ByteView input) : input_(input) {}

  // The next varint or byte-string field, or nothing at the end of the input.
  base::Result<std::optional<WireField>, Error> next();

 private:
  base::Result<uint64_t, Error> varint();

  base::ByteView input_;
  size_t offset_ = 0;
};

}  // namespace olm::detail
