#include "nonce_prefixed.h"

#include "core_crypto/random.h"

namespace core_crypto::detail {

base::Bytes seal_nonce_prefixed(const aead::AeadKey& key, std::string_view associated_data,
                                base::ByteView plaintext, const char* failure_message) {
  auto nonce = random::generate_nonce();
  auto sealed = aead::encrypt(key, nonce, base::as_bytes(associated_data), plaintext);
  if (!sealed) base::fatal(failure_message);
  base::Bytes out;
  out.reserve(nonce.size() + sealed->size());
  base::append(out, nonce);
  base::append(out, *sealed);
  return out;
}

std::optional<base::Bytes> open_nonce_prefixed(const aead::AeadKey& key,
                                               std::string_view associated_data,
                                               base::ByteView sealed) {
  if (sealed.size() < aead::kNonceSize) return std::nullopt;
  auto opened = aead::decrypt(key, sealed.first(aead::kNonceSize), base::as_bytes(associated_data),
                              sealed.subspan(aead::kNonceSize));
  if (!opened) return std::nullopt;
  return std::move(opened).value();
}

}  // namespace core_crypto::detail
