// An Olm account: the identity key pairs of one device (Ed25519 for signing, Curve25519 for key
// agreement), its one-time and fallback keys, the sessions it opens and answers, and its JSON
// pickle. An account is a value used by one caller at a time; it has no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "olm/errors.h"
#include "olm/keys.h"
#include "olm/message.h"
#include "olm/random.h"
#include "olm/session.h"

namespace olm {

// One-time keys held at most; generating more drops the oldest. Room for a full refill of a
// published stock on top of what is left of the previous one.
inline constexpr size_t kMaxOneTimeKeys = 200;

struct PublicKeyEntry {
  uint32_t key_id = 0;
  Curve25519PublicKey key;
  bool operator==(const PublicKeyEntry&) const = default;
};

struct InboundSession {
  Session session;
  base::SecretBytes plaintext;
};

class Account {
 public:
  static Account create(const RandomSource& random = system_random());

  const Ed25519PublicKey& ed25519_key() const { return signing_key_.public_key(); }
  const Curve25519PublicKey& curve25519_key() const { return identity_key_; }
  // Plain Ed25519 over exactly these bytes.
  Ed25519Signature sign(base::ByteView message) const { return signing_key_.sign(message); }
  // {"curve25519":"<key>","ed25519":"<key>"}
  std::string identity_keys_json() const;

  void generate_one_time_keys(size_t count, const RandomSource& random = system_random());
  // In the order they were made.
  std::vector<PublicKeyEntry> unpublished_one_time_keys() const;
  // The one-time keys still held, published or not: those no first message has used up.
  size_t one_time_key_count() const { return one_time_keys_.size(); }
  // {"curve25519":{"<id>":"<key>",…}} of the unpublished one-time keys, where <id> is the
  // unpadded base64 of the key id as a big-endian u32.
  std::string one_time_keys_json() const;

  // The current fallback key becomes the previous one, which stays usable until forgotten.
  void generate_fallback_key(const RandomSource& random = system_random());
  std::optional<PublicKeyEntry> unpublished_fallback_key() const;
  // The form of one_time_keys_json with the unpublished fallback key, if any.
  std::string fallback_key_json() const;
  // True when there was a previous fallback key to forget.
  bool forget_old_fallback_key();

  // Marks every one-time key and the current fallback key published.
  void mark_keys_as_published();

  base::Result<Session, Error> create_outbound_session(
      const Curve25519PublicKey& identity_key, const Curve25519PublicKey& one_time_key,
      SessionConfig config, const RandomSource& random = system_random()) const;
  // Opens the session that the pre-key message starts and decrypts the message. The one-time
  // key it names is then removed; a fallback key stays. Fails with IdentityKeyMismatch when an
  // expected sender is given and differs, MissingOneTimeKey, or any decryption error; on
  // failure the account is unchanged.
  base::Result<InboundSession, Error> create_inbound_session(
      const PreKeyMessage& message, SessionConfig config,
      const std::optional<Curve25519PublicKey>& expected_sender = std::nullopt);

  // Compact JSON with the keys "signing_key", "diffie_hellman_key", "one_time_keys",
  // "fallback_keys".
  base::SecretBytes pickle() const;
  static base::Result<Account, Error> from_pickle(base::ByteView pickle);

 private:
  struct StoredKey {
    uint32_t key_id = 0;
    Curve25519SecretKey secret;
    Curve25519PublicKey public_key;
    bool published = false;
  };

  Account() = default;
  static StoredKey make_key(uint32_t key_id, Curve25519SecretKey secret, bool published);
  static std::string keys_json(const std::vector<const StoredKey*>& keys);
  const Curve25519SecretKey* find_secret(const Curve25519PublicKey& key) const;

  Ed25519KeyPair signing_key_;
  Curve25519SecretKey identity_secret_;
  Curve25519PublicKey identity_key_;
  std::vector<StoredKey> one_time_keys_;  // oldest first
  uint32_t next_one_time_key_id_ = 1;     // the id of the next key made
  std::optional<StoredKey> fallback_key_;
  std::optional<StoredKey> previous_fallback_key_;
  uint32_t next_fallback_key_id_ = 1;
};

}  // namespace olm
