// The two sides of an outbound test: profile A (a real SQLCipher profile with its own primary
// identity) and contact B (a device identity with an envelope key, whose published bundle A
// opens). Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "json/codec.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/testing/trust_profile.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/device_keys.h"

namespace messenger_app::testing {

// How long, in seconds, the relays keep the envelopes the outbound tests send.
inline constexpr uint32_t kTtl = 3600;

// A contact's device: its identity, its envelope key, and the bundle a sender reads from its
// publication (one one-time prekey; the signed envelope key when `with_envelope_key`).
struct PeerDevice {
  messenger_crypto::DeviceIdentity identity = messenger_crypto::DeviceIdentity::create();
  messenger_crypto::envelope_wrap::WrapSecret wrap =
      messenger_crypto::envelope_wrap::WrapSecret::generate();

  messenger_crypto::PrekeyPublication publication(size_t one_time = 1,
                                                  bool with_envelope_key = true) {
    auto publication = MUST(identity.build_publication(one_time, 1));
    if (with_envelope_key) MUST(publication.attach_envelope_key(identity, wrap.public_key()));
    return publication;
  }
  messenger_crypto::PrekeyBundle bundle(bool with_envelope_key = true) {
    auto published = publication(1, with_envelope_key);
    return MUST(messenger_crypto::PrekeyBundle::from_relay(published.header_blob(),
                                                           published.one_time_blobs()[0]));
  }
};

// What a relay answers for a publication: its header and, when asked, its first one-time
// prekey.
inline messenger_relay_protocol::PrekeyFetchResult relay_answer(
    const messenger_crypto::PrekeyPublication& publication, bool one_time,
    uint64_t valid_until = 0) {
  messenger_relay_protocol::PrekeyFetchResult r;
  r.signed_prekey_blob = publication.header_blob();
  if (one_time) r.one_time_prekey_blob = publication.one_time_blobs()[0];
  r.valid_until_height = valid_until;
  return r;
}

// A chain height as the profile stores it, 8 bytes little-endian.
inline base::Bytes le64(uint64_t v) {
  base::Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
  return out;
}

// Profile A with its "primary" identity created as the profile would.
class SenderProfile : public TrustProfile {
 public:
  SenderProfile() {
    MUST(messaging::ensure_device_identity(db()));
    std::optional<messenger_store::CryptoIdentity> row =
        MUST(messenger_store::get_crypto_identity(db(), messaging::kPrimarySlot));
    if (!row) std::abort();
    own_.emplace(MUST(messenger_crypto::DeviceIdentity::deserialize(row->private_blob.view())));
  }
  const messenger_crypto::DeviceIdentity& own() const { return *own_; }

 private:
  std::optional<messenger_crypto::DeviceIdentity> own_;
};

}  // namespace messenger_app::testing
