/*
 * Turns a group's state into one byte string and back, and builds the key it is stored under.
 * Encoding and decoding walk the fields in the same order, sharing one pair of helpers for the
 * current and past epochs. A pending commit is a whole state itself, nested by recursion. Cloning
 * is a round trip through both directions, so a field left out of either is missing from stored
 * groups and also from the copies that commits are built on.
 */
#include "group_state.h"

namespace mls {
namespace {

// Decoding refuses any other value, so states stored in one layout are not misread as another.
constexpr uint8_t kStateFormat = 1;
constexpr std::string_view kGroupPrefix = "mls1/group/";

void encode_epoch(Writer& w, const EpochState& e) {
  e.context.encode(w);
  w.opaque(e.tree.encode());
  e.secrets.encode(w);
  w.opaque(e.sender_data_secret.view());
  w.opaque(e.membership_key.view());
}

base::Result<EpochState, Error> decode_epoch(Reader& r) {
  auto context = TRY(GroupContext::decode(r));
  auto tree = TRY(RatchetTree::decode(TRY(r.opaque())));
  auto secrets = TRY(SecretTree::decode(r));
  base::SecretBytes sender_data(TRY(r.opaque()));
  base::SecretBytes membership(TRY(r.opaque()));
  return EpochState{std::move(context), std::move(tree), std::move(secrets), std::move(sender_data),
                    std::move(membership)};
}

base::Result<base::SecretBytes, Error> read_secret(Reader& r) {
  return base::SecretBytes(TRY(r.opaque()));
}

}  // namespace

// The id needs no length because it comes last after a fixed prefix: a two-byte id gives an 11 + 2
// = 13 byte key.
base::Bytes group_storage_key(base::ByteView group_id) {
  Writer w;
  w.raw(base::as_bytes(kGroupPrefix));
  w.raw(group_id);
  return w.take();
}

base::Bytes GroupState::encode() const {
  Writer w;
  w.u8(kStateFormat);
  w.u32(config.limits.out_of_order_tolerance);
  w.u32(config.limits.maximum_forward_distance);
  w.u32(config.past_epochs);
  w.u32(config.padding);
  encode_epoch(w, epoch);
  w.opaque(interim_transcript_hash);
  // Written ahead of the keys because decode() constructs TreePrivateKeys from the leaf before it
  // can set any.
  w.u32(keys.leaf());
  // The list carries its length in bytes and no count, so decode() reads entries until the inner
  // reader is empty.
  w.vector([&](Writer& inner) {
    for (const auto& [node, key] : keys.all()) {
      inner.u32(node);
      inner.opaque(key.view());
    }
  });
  w.opaque(signature_key);
  w.opaque(init_secret.view());
  w.opaque(exporter_secret.view());
  w.opaque(epoch_authenticator.view());
  w.u8(active ? 1 : 0);
  w.vector([&](Writer& inner) {
    for (const auto& e : past) encode_epoch(inner, e);
  });
  w.vector([&](Writer& inner) {
    for (const auto& p : proposals) {
      inner.opaque(p.reference);
      inner.u32(p.sender);
      p.proposal.encode(inner);
    }
  });
  w.u8(pending_commit ? 1 : 0);
  // The nesting ends after one level: commit() clones a state without a pending commit, and
  // enter_epoch() resets the field.
  if (pending_commit) w.opaque(pending_commit->encode());
  return w.take();
}

base::Result<std::unique_ptr<GroupState>, Error> GroupState::decode(base::ByteView bytes) {
  Reader r(bytes);
  if (TRY(r.u8()) != kStateFormat) return base::fail(Error::InvalidValue);
  GroupConfig config;
  config.limits.out_of_order_tolerance = TRY(r.u32());
  config.limits.maximum_forward_distance = TRY(r.u32());
  config.past_epochs = TRY(r.u32());
  config.padding = TRY(r.u32());
  // GroupState can only be constructed from an epoch, so the config read before it waits in a
  // local.
  auto state = std::make_unique<GroupState>(TRY(decode_epoch(r)));
  state->config = config;
  state->interim_transcript_hash = TRY(r.opaque_bytes());
  state->keys = TreePrivateKeys(TRY(r.u32()));
  auto keys = TRY(r.vector());
  while (!keys.empty()) {
    const NodeIndex node = TRY(keys.u32());
    auto key = TRY(keys.opaque());
    // The size is checked before the bytes are made into a key.
    if (key.size() != hpke::kPrivateKeySize) return base::fail(Error::InvalidKey);
    state->keys.set(node, hpke::PrivateKey::from(key));
  }
  state->signature_key = TRY(r.opaque_bytes());
  state->init_secret = TRY(read_secret(r));
  state->exporter_secret = TRY(read_secret(r));
  state->epoch_authenticator = TRY(read_secret(r));
  state->active = TRY(r.present());
  auto past = TRY(r.vector());
  while (!past.empty()) state->past.push_back(TRY(decode_epoch(past)));
  auto proposals = TRY(r.vector());
  while (!proposals.empty()) {
    PendingProposal p;
    p.reference = TRY(proposals.opaque_bytes());
    p.sender = TRY(proposals.u32());
    p.proposal = TRY(Proposal::decode(proposals));
    state->proposals.push_back(std::move(p));
  }
  if (TRY(r.present())) state->pending_commit = TRY(decode(TRY(r.opaque())));
  // Bytes left over after the last field are an error, in the nested pending state as well.
  TRY(r.finish());
  return state;
}

// The unique_ptr member rules out a plain copy. MUST fits here because the bytes come straight
// from encode(), so a failure would mean the two functions disagree.
std::unique_ptr<GroupState> GroupState::clone() const {
  auto bytes = encode();
  auto copy = MUST(decode(bytes));
  // The buffer held private keys and epoch secrets in the clear.
  base::wipe(bytes.data(), bytes.size());
  return copy;
}

}  // namespace mls
