#include "nfkd.h"

#include <uninorm.h>
#include <unistr.h>

#include <cstdlib>

namespace bip39 {

std::optional<base::SecretBytes> nfkd(std::string_view text) {
  auto input = reinterpret_cast<const uint8_t*>(text.data());
  if (u8_check(input, text.size()) != nullptr) return std::nullopt;
  // Room for the usual expansion, so that the result seldom lands in an unwiped heap block.
  base::SecretBytes buffer(3 * text.size() + 64);
  size_t length = buffer.size();
  uint8_t* result = u8_normalize(UNINORM_NFKD, input, text.size(), buffer.data(), &length);
  if (result == nullptr) return std::nullopt;
  base::SecretBytes out(base::ByteView(result, length));
  if (result != buffer.data()) {
    base::wipe(result, length);
    std::free(result);
  }
  return out;
}

}  // namespace bip39
