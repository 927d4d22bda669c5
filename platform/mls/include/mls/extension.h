// An MLS extension (type and opaque data) and the encoding of extension lists. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "mls/codec.h"

namespace mls {

inline constexpr uint16_t kExtensionRatchetTree = 0x0002;

struct Extension {
  uint16_t type = 0;
  base::Bytes data;

  bool operator==(const Extension&) const = default;
};

void encode_extensions(Writer& w, const std::vector<Extension>& extensions);
// InvalidValue when a type appears twice.
base::Result<std::vector<Extension>, Error> decode_extensions(Reader& r);

}  // namespace mls
