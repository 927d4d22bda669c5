/*
 * Encodes and decodes a size-prefixed list of extensions in order, leaving their data
 * uninterpreted, so unknown types pass through.
 */
#include "mls/extension.h"

#include <set>

namespace mls {

void encode_extensions(Writer& w, const std::vector<Extension>& extensions) {
  w.vector([&](Writer& inner) {
    for (const auto& e : extensions) {
      inner.u16(e.type);
      inner.opaque(e.data);
    }
  });
}

base::Result<std::vector<Extension>, Error> decode_extensions(Reader& r) {
  auto out = TRY(read_vector<Extension>(r, [](Reader& in) -> base::Result<Extension, Error> {
    Extension e;
    e.type = TRY(in.u16());
    e.data = TRY(in.opaque_bytes());
    return e;
  }));
  std::set<uint16_t> seen;
  for (const auto& e : out) {
    // A repeated type would make lookup by type ambiguous: types 1, 2, 1 fail at the third.
    if (!seen.insert(e.type).second) return base::fail(Error::InvalidValue);
  }
  return out;
}

}  // namespace mls
