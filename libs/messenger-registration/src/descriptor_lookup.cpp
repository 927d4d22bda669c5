/*
 * Signs a descriptor lookup request: payload joins a fixed prefix, the public key and a Unix time,
 * and sign returns the signature over it as hex. Signer and verifier need the same unix_secs to
 * arrive at the same bytes.
 */
#include "messenger_registration/descriptor_lookup.h"

#include <chrono>

#include "base/canonical.h"
#include "base/encoding.h"
#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::descriptor_lookup {

base::Bytes payload(const core_crypto::signatures::KeyPair& key, uint64_t unix_secs) {
  base::CanonicalWriter w;
  w.raw(kRequestPrefix).raw(key.public_key_bytes()).u64(unix_secs);
  return w.take();
}

std::string sign(const core_crypto::signatures::KeyPair& key, uint64_t unix_secs) {
  return base::to_hex(
      sign_bytes(key, core_crypto::signatures::kDescriptorLookupRequest, payload(key, unix_secs)));
}

// A clock set before 1970 gives 0, where casting the negative count would give a huge time.
uint64_t now_unix() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

}  // namespace messenger_registration::descriptor_lookup
