// The JSON pickle of a session:
//   {"session_keys":{"identity_key","base_key","one_time_key"},
//    "sending_ratchet":{"root_key","chain":null|{"ratchet_secret_key","chain_key","chain_index"}},
//    "receiving_chains":{"chains":[{"ratchet_key","chain_key","chain_index"}...],
//                        "skipped_message_keys":[{"ratchet_key","chain_index","message_key"}...]},
//    "config":{"version":1|2}}
// Keys are unpadded base64; chains are newest first, skipped keys oldest first.
#include "json.h"
#include "olm/session.h"
#include "ratchet.h"

namespace olm {
namespace {

using detail::Json;

// Writes into an object the caller has made, so that the chain's fields sit beside its ratchet
// key. read_chain expects the same two names.
void write_chain(Json& out, const detail::ChainKey& chain) {
  out["chain_key"] = detail::secret_text(chain.key);
  out["chain_index"] = chain.index;
}

base::Result<detail::ChainKey, Error> read_chain(const Json& object) {
  detail::ChainKey chain;
  chain.key = TRY(detail::pickle_secret(*TRY(detail::pickle_field(object, "chain_key"))));
  chain.index = TRY(detail::pickle_u32(*TRY(detail::pickle_field(object, "chain_index"))));
  return chain;
}

// The size is checked before the caller reads an entry, so an oversized pickle costs no key
// decoding. The result points into `object` and is valid only as long as that tree.
base::Result<const Json*, Error> pickle_array(const Json& object, std::string_view key,
                                              size_t max_size) {
  const Json* array = TRY(detail::pickle_field(object, key));
  if (!array->is_array() || array->size() > max_size) return base::fail(Error::MalformedPickle);
  return array;
}

// Builds the state field by field and returns at the first missing or malformed one; the
// half-built state is then freed with its unique_ptr. It leaves the tree unchanged, and wiping
// that is left to the caller.
base::Result<std::unique_ptr<detail::SessionState>, Error> read_state(const Json& tree) {
  auto state = std::make_unique<detail::SessionState>();

  const Json& keys = *TRY(detail::pickle_field(tree, "session_keys"));
  state->keys.identity_key =
      TRY(detail::pickle_public_key(*TRY(detail::pickle_field(keys, "identity_key"))));
  state->keys.base_key =
      TRY(detail::pickle_public_key(*TRY(detail::pickle_field(keys, "base_key"))));
  state->keys.one_time_key =
      TRY(detail::pickle_public_key(*TRY(detail::pickle_field(keys, "one_time_key"))));

  const Json& sending = *TRY(detail::pickle_field(tree, "sending_ratchet"));
  state->root_key = TRY(detail::pickle_secret(*TRY(detail::pickle_field(sending, "root_key"))));
  const Json& chain = *TRY(detail::pickle_field(sending, "chain"));
  // Null stands for a session that has received a new ratchet key and not yet answered it, so
  // `sending` stays empty.
  if (!chain.is_null()) {
    auto secret = Curve25519SecretKey::from_secret(
        TRY(detail::pickle_secret(*TRY(detail::pickle_field(chain, "ratchet_secret_key")))));
    // The public half is computed from the secret and not stored, so the two cannot disagree after
    // loading.
    const Curve25519PublicKey ratchet_key = secret.public_key();
    state->sending = detail::SendingChain{std::move(secret), ratchet_key, TRY(read_chain(chain))};
  }

  const Json& receiving = *TRY(detail::pickle_field(tree, "receiving_chains"));
  // Appending keeps the order of the pickle. That order matters: encrypt ratchets against the
  // first chain and decrypt drops the last.
  for (const Json& entry : *TRY(pickle_array(receiving, "chains", kMaxReceivingChains))) {
    state->receiving.push_back(detail::ReceivingChain{
        TRY(detail::pickle_public_key(*TRY(detail::pickle_field(entry, "ratchet_key")))),
        TRY(read_chain(entry))});
  }
  for (const Json& entry :
       *TRY(pickle_array(receiving, "skipped_message_keys", kMaxSkippedMessageKeys))) {
    // Order counts here too, since decrypt discards from the front when the list is full.
    state->skipped.push_back(detail::SkippedMessageKey{
        TRY(detail::pickle_public_key(*TRY(detail::pickle_field(entry, "ratchet_key")))),
        TRY(detail::pickle_u32(*TRY(detail::pickle_field(entry, "chain_index")))),
        TRY(detail::pickle_secret(*TRY(detail::pickle_field(entry, "message_key"))))});
  }
  // A session always has a chain to answer or to continue.
  if (!state->sending && state->receiving.empty()) return base::fail(Error::MalformedPickle);

  const Json& config = *TRY(detail::pickle_field(tree, "config"));
  const uint32_t version = TRY(detail::pickle_u32(*TRY(detail::pickle_field(config, "version"))));
  // Checked before the cast below, which would accept any number: a version of 3 would give a
  // SessionConfig that matches no enumerator, and mac_size would treat it as 32 bytes.
  if (version != 1 && version != 2) return base::fail(Error::MalformedPickle);
  state->config = SessionConfig(version);
  return state;
}

}  // namespace

// Copies the state into a JSON tree of the shape that read_state takes apart; a field added or
// renamed in one must change in the other. The state itself is not altered, so pickling can be
// repeated.
base::SecretBytes Session::pickle() const {
  const detail::SessionState& state = *state_;

  Json keys = Json::object();
  keys["identity_key"] = state.keys.identity_key.to_base64();
  keys["base_key"] = state.keys.base_key.to_base64();
  keys["one_time_key"] = state.keys.one_time_key.to_base64();

  Json sending = Json::object();
  sending["root_key"] = detail::secret_text(state.root_key);
  // The member is written even without a sending chain, because read_state requires it to be
  // present and takes null as absent.
  sending["chain"] = nullptr;
  if (state.sending) {
    // Assigns the empty object first and then binds to the member inside `sending`, so the writes
    // below land in the tree and not in a copy.
    Json& chain = sending["chain"] = Json::object();
    chain["ratchet_secret_key"] = detail::secret_text(state.sending->ratchet_secret.secret());
    write_chain(chain, state.sending->chain);
  }

  Json chains = Json::array();
  for (const auto& chain : state.receiving) {
    Json entry = Json::object();
    entry["ratchet_key"] = chain.ratchet_key.to_base64();
    write_chain(entry, chain.chain);
    chains.push_back(std::move(entry));
  }
  Json skipped = Json::array();
  for (const auto& key : state.skipped) {
    Json entry = Json::object();
    entry["ratchet_key"] = key.ratchet_key.to_base64();
    entry["chain_index"] = key.index;
    entry["message_key"] = detail::secret_text(key.message_key);
    skipped.push_back(std::move(entry));
  }
  Json receiving = Json::object();
  receiving["chains"] = std::move(chains);
  receiving["skipped_message_keys"] = std::move(skipped);

  Json tree = Json::object();
  tree["session_keys"] = std::move(keys);
  tree["sending_ratchet"] = std::move(sending);
  tree["receiving_chains"] = std::move(receiving);
  // The enumerator's number is what gets stored, so the values of SessionConfig are part of the
  // pickle format.
  tree["config"] = Json::object({{"version", uint32_t(state.config)}});
  return detail::dump_secret_json(tree);
}

base::Result<Session, Error> Session::from_pickle(base::ByteView pickle) {
  Json tree = TRY(detail::parse_json(base::as_text(pickle), Error::MalformedPickle));
  // Kept as a result and not unwrapped with TRY, because an early return here would skip the scrub
  // and leave decoded secrets in the tree of a rejected pickle.
  auto state = read_state(tree);
  // Must come after read_state, which works through pointers into this tree, and before both
  // returns below.
  detail::scrub(tree);
  if (!state) return base::fail(state.error());
  return Session(std::move(state).value());
}

}  // namespace olm
