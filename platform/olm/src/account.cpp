/*
 * Keeps an account's long-term signing and identity keys together with its one-time and fallback
 * keys, and makes sessions from them. A generated key starts unpublished and is offered by the
 * listing methods until mark_keys_as_published sets its flag. The flag affects listing alone:
 * find_secret matches published and unpublished keys alike. An inbound session looks up the
 * one-time or fallback secret named by the pre-key message, decrypts the message it carries, and
 * then uses up the one-time key.
 */
#include "olm/account.h"

#include <algorithm>

#include "base/canonical.h"
#include "base/encoding.h"
#include "json/writer.h"
#include "ratchet.h"

namespace olm {

// Draws from the source twice, the signing seed first and the Curve25519 secret second, so a fixed
// source gives the same account only while this order stays. The public identity key is kept
// beside its secret and has to be derived after it.
Account Account::create(const RandomSource& random) {
  Account account;
  account.signing_key_ = Ed25519KeyPair::generate(random);
  account.identity_secret_ = Curve25519SecretKey::generate(random);
  account.identity_key_ = account.identity_secret_.public_key();
  return account;
}

// The public key is computed before the secret is moved into the result. Storing it spares
// find_secret and the listings a scalar multiplication per key.
Account::StoredKey Account::make_key(uint32_t key_id, Curve25519SecretKey secret, bool published) {
  const Curve25519PublicKey public_key = secret.public_key();
  return StoredKey{key_id, std::move(secret), public_key, published};
}

// The key texts are written by the project's compact writer: the members in this order, no
// whitespace, as libolm writes them.
std::string Account::identity_keys_json() const {
  wire_json::Writer w;
  w.begin_object();
  w.key("curve25519");
  w.string(identity_key_.to_base64());
  w.comma();
  w.key("ed25519");
  w.string(ed25519_key().to_base64());
  w.end_object();
  return w.take();
}

void Account::generate_one_time_keys(size_t count, const RandomSource& random) {
  for (size_t i = 0; i < count; ++i) {
    one_time_keys_.push_back(
        make_key(next_one_time_key_id_++, Curve25519SecretKey::generate(random), false));
  }
  // New keys are appended, so the oldest stand at the front and go first, published or not: with
  // three keys over the limit, the first three are erased. A pre-key message that names an erased
  // key then fails with MissingOneTimeKey.
  if (one_time_keys_.size() > kMaxOneTimeKeys)
    one_time_keys_.erase(one_time_keys_.begin(), one_time_keys_.end() - kMaxOneTimeKeys);
}

std::vector<PublicKeyEntry> Account::unpublished_one_time_keys() const {
  std::vector<PublicKeyEntry> out;
  for (const auto& key : one_time_keys_) {
    if (!key.published) out.push_back({key.key_id, key.public_key});
  }
  return out;
}

// Key ids only grow, so no two members share a name.
std::string Account::keys_json(const std::vector<const StoredKey*>& keys) {
  wire_json::Writer w;
  w.begin_object();
  w.key("curve25519");
  w.begin_object();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) w.comma();
    // The name is the id as four big-endian bytes in base64, so id 1 becomes "AAAAAQ". An empty
    // list still gives {"curve25519":{}}.
    uint8_t id[4];
    base::store_be32(id, keys[i]->key_id);
    w.key(base::to_base64(id, base::Base64::StandardUnpadded));
    w.string(keys[i]->public_key.to_base64());
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// The collected pointers reach into one_time_keys_, so the vector must not change before keys_json
// has returned.
std::string Account::one_time_keys_json() const {
  std::vector<const StoredKey*> keys;
  for (const auto& key : one_time_keys_) {
    if (!key.published) keys.push_back(&key);
  }
  return keys_json(keys);
}

// The current key moves to the previous slot before its replacement is made, and whatever was in
// that slot is dropped. At most two fallback secrets are therefore held, and messages made with
// the last one still find theirs.
void Account::generate_fallback_key(const RandomSource& random) {
  previous_fallback_key_ = std::move(fallback_key_);
  fallback_key_ = make_key(next_fallback_key_id_++, Curve25519SecretKey::generate(random), false);
}

std::optional<PublicKeyEntry> Account::unpublished_fallback_key() const {
  if (!fallback_key_ || fallback_key_->published) return std::nullopt;
  return PublicKeyEntry{fallback_key_->key_id, fallback_key_->public_key};
}

std::string Account::fallback_key_json() const {
  std::vector<const StoredKey*> keys;
  if (fallback_key_ && !fallback_key_->published) keys.push_back(&*fallback_key_);
  return keys_json(keys);
}

bool Account::forget_old_fallback_key() {
  const bool had_one = previous_fallback_key_.has_value();
  previous_fallback_key_.reset();
  return had_one;
}

// Marks every key held at this moment, not just those last listed. A key generated between listing
// and marking would never be offered, so generate none in between.
void Account::mark_keys_as_published() {
  for (auto& key : one_time_keys_) key.published = true;
  if (fallback_key_) fallback_key_->published = true;
}

// The result points into the account and is valid only until the key it names is erased, moved or
// replaced. Null means that neither the one-time keys nor the two fallback slots hold the key.
const Curve25519SecretKey* Account::find_secret(const Curve25519PublicKey& key) const {
  for (const auto& stored : one_time_keys_) {
    if (stored.public_key == key) return &stored.secret;
  }
  for (const auto* fallback : {&fallback_key_, &previous_fallback_key_}) {
    if (*fallback && (*fallback)->public_key == key) return &(*fallback)->secret;
  }
  return nullptr;
}

base::Result<Session, Error> Account::create_outbound_session(
    const Curve25519PublicKey& identity_key, const Curve25519PublicKey& one_time_key,
    SessionConfig config, const RandomSource& random) const {
  return Session(
      TRY(detail::outbound_state(identity_secret_, identity_key, one_time_key, config, random)));
}

base::Result<InboundSession, Error> Account::create_inbound_session(
    const PreKeyMessage& message, SessionConfig config,
    const std::optional<Curve25519PublicKey>& expected_sender) {
  const SessionKeys& keys = message.keys();
  if (expected_sender && *expected_sender != keys.identity_key)
    return base::fail(Error::IdentityKeyMismatch);
  const Curve25519SecretKey* one_time_secret = find_secret(keys.one_time_key);
  if (!one_time_secret) return base::fail(Error::MissingOneTimeKey);

  // Nothing in the account has changed up to here, so a failure in either of these two steps
  // leaves it as it was.
  auto state = TRY(detail::inbound_state(identity_secret_, *one_time_secret, message, config));
  base::SecretBytes plaintext = TRY(state->decrypt(message.message()));
  // The one-time key goes only after the message has decrypted, so a damaged message cannot use it
  // up. The erase also ends the life of what one_time_secret points to, so that pointer must not
  // be used below. Fallback keys are not in this vector and stay available for further sessions.
  std::erase_if(one_time_keys_,
                [&](const StoredKey& stored) { return stored.public_key == keys.one_time_key; });
  return InboundSession{Session(std::move(state)), std::move(plaintext)};
}

}  // namespace olm
