/*
 * Runs the double ratchet over a SessionState. outbound_state and inbound_state derive the same
 * root key and first chain from three Diffie-Hellman results; one side stores that chain as
 * sending, the other as receiving. encrypt and decrypt then take one message key per message from
 * a chain, and a new ratchet key mixes a fresh Diffie-Hellman result into the root. The two
 * methods depend on each other: decrypt drops the sending chain when the peer's ratchet key
 * changes, and the next encrypt builds a new one against the newest receiving chain.
 */
#include "ratchet.h"

#include <algorithm>
#include <array>

#include "primitives.h"

namespace olm::detail {
namespace {

// These labels keep the three HKDF uses apart. Both peers must use the same bytes, so changing one
// breaks sessions with every peer that has the old value.
constexpr std::string_view kRootInfo = "OLM_ROOT";
constexpr std::string_view kRatchetInfo = "OLM_RATCHET";
constexpr std::string_view kMessageKeysInfo = "OLM_KEYS";

// The seeds must differ: with equal ones, a message key would also be the next chain key and would
// open all later messages of the chain.
constexpr uint8_t kMessageKeySeed = 0x01;
constexpr uint8_t kChainKeySeed = 0x02;

struct RootStep {
  base::Secret<32> root_key;
  ChainKey chain;
};

// Bytes 0 to 31 become the next root key and bytes 32 to 63 the key of a new chain, which starts
// at index 0.
RootStep split_root_output(const base::Secret<64>& output) {
  return {base::Secret<32>::from(output.view().first(32)),
          {base::Secret<32>::from(output.view().subspan(32)), 0}};
}

RootStep initial_root(base::ByteView shared_secret) {
  base::Secret<64> output;
  hkdf_sha256({}, shared_secret, kRootInfo, output.span());
  return split_root_output(output);
}

// The old root key is the salt, so each new root depends on all the Diffie-Hellman results before
// it as well as on this one.
RootStep advance_root(const base::Secret<32>& root_key, const base::Secret<32>& shared) {
  base::Secret<64> output;
  hkdf_sha256(root_key.view(), shared.view(), kRatchetInfo, output.span());
  return split_root_output(output);
}

struct MessageKeys {
  base::Secret<32> aes_key;
  base::Secret<32> mac_key;
  base::Secret<16> iv;
};

// The 80 bytes split into 32 for AES, 32 for the MAC and 16 for the IV. Since the IV comes from
// the message key, it is not sent, and a message key must not seal two different plaintexts.
MessageKeys expand_message_key(const base::Secret<32>& message_key) {
  base::Secret<80> output;
  hkdf_sha256({}, message_key.view(), kMessageKeysInfo, output.span());
  return {base::Secret<32>::from(output.view().first(32)),
          base::Secret<32>::from(output.view().subspan(32, 32)),
          base::Secret<16>::from(output.view().subspan(64))};
}

base::Bytes seal(const base::Secret<32>& message_key, const Curve25519PublicKey& ratchet_key,
                 uint32_t index, base::ByteView plaintext, size_t mac_size) {
  const MessageKeys keys = expand_message_key(message_key);
  const base::Bytes ciphertext = aes256_cbc_encrypt(keys.aes_key, keys.iv, plaintext);
  base::Bytes out = encode_message_fields(ratchet_key, index, ciphertext);
  // The MAC is taken over the encoded fields before it is appended, so it covers the version,
  // ratchet key, index and ciphertext but not itself. Only its first mac_size bytes are sent.
  const base::Secret<32> mac = hmac_sha256(keys.mac_key.view(), out);
  base::append(out, mac.view().first(mac_size));
  return out;
}

base::Result<base::SecretBytes, Error> open(const base::Secret<32>& message_key,
                                            const DecodedMessage& message) {
  const MessageKeys keys = expand_message_key(message_key);
  const base::Secret<32> mac = hmac_sha256(keys.mac_key.view(), message.authenticated);
  // Checked before any decryption, so a forged or damaged message ends as BadMac and its padding
  // is never looked at. The comparison covers as many bytes as decode_message split off for the
  // configured length.
  if (!base::constant_time_equal(mac.view().first(message.mac.size()), message.mac))
    return base::fail(Error::BadMac);
  return aes256_cbc_decrypt(keys.aes_key, keys.iv, message.ciphertext);
}

base::Secret<32> chain_hmac(const base::Secret<32>& chain_key, uint8_t seed) {
  return hmac_sha256(chain_key.view(), base::ByteView(&seed, 1));
}

// Moves the chain up to `index`, collecting the keys of the messages passed over.
void catch_up(ChainKey& chain, const Curve25519PublicKey& ratchet_key, uint32_t index,
              std::vector<SkippedMessageKey>& passed) {
  // With the chain at 3 and index 6, the keys 3, 4 and 5 are stored and the chain stops at 6,
  // whose key the caller takes itself. Nothing is stored when the two are already equal.
  while (chain.index < index) {
    passed.push_back({ratchet_key, chain.index, chain.message_key()});
    chain.advance();
  }
}

// The results are joined in argument order, so both sides must list matching pairs in the same
// order. The initiator passes its identity key with the one-time key, then its base key with the
// identity key, then its base key with the one-time key; the responder passes the other half of
// each pair.
base::Result<base::Secret<96>, Error> triple_dh(const Curve25519SecretKey& a,
                                                const Curve25519PublicKey& a_peer,
                                                const Curve25519SecretKey& b,
                                                const Curve25519PublicKey& b_peer,
                                                const Curve25519SecretKey& c,
                                                const Curve25519PublicKey& c_peer) {
  base::Secret<96> out;
  const base::Secret<32> first = TRY(a.diffie_hellman(a_peer));
  const base::Secret<32> second = TRY(b.diffie_hellman(b_peer));
  const base::Secret<32> third = TRY(c.diffie_hellman(c_peer));
  std::copy(first.view().begin(), first.view().end(), out.data());
  std::copy(second.view().begin(), second.view().end(), out.data() + 32);
  std::copy(third.view().begin(), third.view().end(), out.data() + 64);
  return out;
}

}  // namespace

base::Secret<32> ChainKey::message_key() const { return chain_hmac(key, kMessageKeySeed); }

// The HMAC cannot be run backwards, so a message key not taken before this call is lost to the
// chain. Callers keep the index below UINT32_MAX, so the increment does not wrap.
void ChainKey::advance() {
  key = chain_hmac(key, kChainKeySeed);
  ++index;
}

std::unique_ptr<SessionState> SessionState::clone() const {
  auto copy = std::make_unique<SessionState>();
  copy->keys = keys;
  copy->config = config;
  copy->root_key = root_key.clone();
  if (sending) {
    copy->sending =
        SendingChain{Curve25519SecretKey::from_secret(sending->ratchet_secret.secret().clone()),
                     sending->ratchet_key, sending->chain.clone()};
  }
  copy->receiving.reserve(receiving.size());
  for (const ReceivingChain& chain : receiving)
    copy->receiving.push_back({chain.ratchet_key, chain.chain.clone()});
  copy->skipped.reserve(skipped.size());
  for (const SkippedMessageKey& key : skipped)
    copy->skipped.push_back({key.ratchet_key, key.index, key.message_key.clone()});
  return copy;
}

base::Result<OlmMessage, Error> SessionState::encrypt(base::ByteView plaintext,
                                                      const RandomSource& random) {
  // The ratchet step that decrypt left open is made here, on the first message sent after the
  // peer's ratchet key changed.
  if (!sending) {
    // Every state without a sending chain has heard from its peer.
    if (receiving.empty()) base::fatal("olm: session without any chain");
    Curve25519SecretKey ratchet_secret = Curve25519SecretKey::generate(random);
    // This can fail, so it comes before the root key is replaced; an error leaves the state as it
    // was.
    const base::Secret<32> shared =
        TRY(ratchet_secret.diffie_hellman(receiving.front().ratchet_key));
    RootStep step = advance_root(root_key, shared);
    root_key = std::move(step.root_key);
    const Curve25519PublicKey ratchet_key = ratchet_secret.public_key();
    sending = SendingChain{std::move(ratchet_secret), ratchet_key, std::move(step.chain)};
  }
  ChainKey& chain = sending->chain;
  // The last index used is UINT32_MAX - 1. After it the chain stays exhausted until a new ratchet
  // key from the peer replaces it.
  if (chain.index == UINT32_MAX) return base::fail(Error::ChainExhausted);
  base::Bytes bytes =
      seal(chain.message_key(), sending->ratchet_key, chain.index, plaintext, mac_size(config));
  chain.advance();
  Message message = MUST(Message::from_bytes(bytes));
  // Until something from the peer has been received, each message carries the session keys, so
  // that the peer can set up its side from whichever arrives first.
  if (receiving.empty()) return OlmMessage(PreKeyMessage(keys, std::move(message)));
  return OlmMessage(std::move(message));
}

base::Result<base::SecretBytes, Error> SessionState::decrypt(const Message& message) {
  const DecodedMessage decoded = TRY(decode_message(message.bytes(), mac_size(config)));
  // No sender reaches the last index, and a chain must not wrap past it.
  if (decoded.chain_index == UINT32_MAX) return base::fail(Error::ChainExhausted);
  auto chain = std::find_if(receiving.begin(), receiving.end(), [&](const ReceivingChain& c) {
    return c.ratchet_key == decoded.ratchet_key;
  });

  // The chain has moved past this index, so its key exists only if it was set aside as skipped. A
  // message already opened is therefore answered with MessageKeyMissing.
  if (chain != receiving.end() && decoded.chain_index < chain->chain.index) {
    auto kept = std::find_if(skipped.begin(), skipped.end(), [&](const SkippedMessageKey& k) {
      return k.ratchet_key == decoded.ratchet_key && k.index == decoded.chain_index;
    });
    if (kept == skipped.end()) return base::fail(Error::MessageKeyMissing);
    base::SecretBytes plaintext = TRY(open(kept->message_key, decoded));
    // Erased only after the message opened, so a forgery with the same index does not use up the
    // key of the real message.
    skipped.erase(kept);
    return plaintext;
  }

  // The message is at or ahead of a known chain, or starts the peer's next ratchet step. Work
  // on copies so that a message that fails to open leaves the state as it was.
  std::optional<RootStep> step;
  ChainKey work;
  if (chain != receiving.end()) {
    // The subtraction cannot wrap, because smaller indexes have returned above. The limit bounds
    // the HMAC work and the stored keys that one message can cause.
    if (decoded.chain_index - chain->chain.index > kMaxMessageGap)
      return base::fail(Error::MessageGapTooLarge);
    work = chain->chain.clone();
  } else {
    // A new chain starts at 0, so the index itself is the gap.
    if (decoded.chain_index > kMaxMessageGap) return base::fail(Error::MessageGapTooLarge);
    if (!sending) return base::fail(Error::UnknownRatchetKey);
    const base::Secret<32> shared =
        TRY(sending->ratchet_secret.diffie_hellman(decoded.ratchet_key));
    step = advance_root(root_key, shared);
    work = std::move(step->chain);
  }
  std::vector<SkippedMessageKey> passed;
  catch_up(work, decoded.ratchet_key, decoded.chain_index, passed);
  base::SecretBytes plaintext = TRY(open(work.message_key(), decoded));
  work.advance();

  // The message has opened, and from here on nothing returns an error: the copies are now written
  // to the state.
  if (step) {
    root_key = std::move(step->root_key);
    // Its ratchet key has been answered, so the next encrypt must draw a new one.
    sending.reset();
    // The front is the place encrypt reads the peer's current ratchet key from. The insertion may
    // invalidate the iterator `chain`, which this branch does not use again.
    receiving.insert(receiving.begin(), ReceivingChain{decoded.ratchet_key, std::move(work)});
    if (receiving.size() > kMaxReceivingChains) {
      const Curve25519PublicKey dropped = receiving.back().ratchet_key;
      receiving.pop_back();
      // Skipped keys are looked up only for a ratchet key that still has a chain, so these could
      // no longer be reached.
      std::erase_if(skipped, [&](const SkippedMessageKey& k) { return k.ratchet_key == dropped; });
    }
  } else {
    chain->chain = std::move(work);
  }
  for (auto& key : passed) skipped.push_back(std::move(key));
  // The oldest keys go first: three over the limit removes the first three, and their messages can
  // no longer be opened.
  if (skipped.size() > kMaxSkippedMessageKeys)
    skipped.erase(skipped.begin(), skipped.end() - kMaxSkippedMessageKeys);
  return plaintext;
}

base::Result<std::unique_ptr<SessionState>, Error> outbound_state(
    const Curve25519SecretKey& identity_secret, const Curve25519PublicKey& peer_identity_key,
    const Curve25519PublicKey& peer_one_time_key, SessionConfig config,
    const RandomSource& random) {
  const Curve25519SecretKey base_secret = Curve25519SecretKey::generate(random);
  Curve25519SecretKey ratchet_secret = Curve25519SecretKey::generate(random);
  const base::Secret<96> shared = TRY(triple_dh(identity_secret, peer_one_time_key, base_secret,
                                                peer_identity_key, base_secret, peer_one_time_key));
  RootStep root = initial_root(shared.view());

  auto state = std::make_unique<SessionState>();
  state->keys = {identity_secret.public_key(), base_secret.public_key(), peer_one_time_key};
  state->config = config;
  state->root_key = std::move(root.root_key);
  const Curve25519PublicKey ratchet_key = ratchet_secret.public_key();
  // The receiving list stays empty, which makes encrypt send pre-key messages.
  state->sending = SendingChain{std::move(ratchet_secret), ratchet_key, std::move(root.chain)};
  return state;
}

base::Result<std::unique_ptr<SessionState>, Error> inbound_state(
    const Curve25519SecretKey& identity_secret, const Curve25519SecretKey& one_time_secret,
    const PreKeyMessage& message, SessionConfig config) {
  const SessionKeys& keys = message.keys();
  const DecodedMessage first = TRY(decode_message(message.message().bytes(), mac_size(config)));
  const base::Secret<96> shared = TRY(triple_dh(one_time_secret, keys.identity_key, identity_secret,
                                                keys.base_key, one_time_secret, keys.base_key));
  RootStep root = initial_root(shared.view());

  auto state = std::make_unique<SessionState>();
  state->keys = keys;
  state->config = config;
  state->root_key = std::move(root.root_key);
  // The chain starts at 0 whatever index the message has; decrypt catches up from there. With no
  // sending chain, the first encrypt makes a ratchet step against this ratchet key.
  state->receiving.push_back(ReceivingChain{first.ratchet_key, std::move(root.chain)});
  return state;
}

}  // namespace olm::detail
