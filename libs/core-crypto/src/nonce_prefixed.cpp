/*
 * Seals into and opens one layout, the nonce followed by the AEAD output, so the nonce travels
 * with the message. A failed seal stops the program, while a failed open returns an empty result.
 */
#include "core_crypto/nonce_prefixed.h"

#include "core_crypto/random.h"

namespace core_crypto::aead {

base::Bytes seal_nonce_prefixed(const AeadKey& key, std::string_view associated_data,
                                base::ByteView plaintext, const char* failure_message) {
  auto nonce = random::generate_nonce();
  auto sealed = encrypt(key, nonce, base::as_bytes(associated_data), plaintext);
  if (!sealed) base::fatal(failure_message);
  base::Bytes out;
  out.reserve(nonce.size() + sealed->size());
  base::append(out, nonce);
  base::append(out, *sealed);
  return out;
}

std::optional<base::Bytes> open_nonce_prefixed(const AeadKey& key, std::string_view associated_data,
                                               base::ByteView sealed) {
  // The split below needs at least kNonceSize bytes. Input of exactly that length passes with an
  // empty remainder, which decrypt then judges.
  if (sealed.size() < kNonceSize) return std::nullopt;
  auto opened = decrypt(key, sealed.first(kNonceSize), base::as_bytes(associated_data),
                        sealed.subspan(kNonceSize));
  if (!opened) return std::nullopt;
  return std::move(opened).value();
}

}  // namespace core_crypto::aead
