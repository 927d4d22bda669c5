/*
 * Turns a page of relay envelopes into stored chat messages and a list of envelope ids that may be
 * acknowledged. The account pass runs first over the whole page; then a loop takes the envelopes
 * through the legacy checks, the unwrapping and the handled check, and hands what remains to the
 * MLS or the sender-chain path of one shared Pass. Both paths open and store inside a single
 * database transaction and answer true after its commit. An envelope answered with false gets no
 * acknowledgement from the loop, so a later pass can try it again.
 */
#include "messenger_app/group_traffic/group_receive.h"

#include <map>
#include <utility>

#include "base/utf8.h"
#include "core_crypto/group_sender_key.h"
#include "json/codec.h"
#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/decryption/account_envelopes.h"
#include "messenger_app/groups/chain_gates.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/skipped_keys.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/screening/own_device_copies.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace store = messenger_store;
namespace gsk = core_crypto::group_sender_key;
using messaging::MessagingError;
using messenger_crypto::IdentityPublicKey;

namespace {

bool legacy(base::ByteView bytes) { return !reject_legacy(bytes).has_value(); }

bool starts_with(base::ByteView bytes, std::string_view tag) {
  // The size test has to come first, because std::equal walks the whole tag and would read past
  // the end of shorter input.
  return bytes.size() >= tag.size() && std::equal(tag.begin(), tag.end(), bytes.begin());
}

// The text of an opened body: a big-endian u32 length and that many bytes; nothing when the
// length runs past the plaintext (the sum taken in 64 bits, so it cannot wrap).
std::optional<base::Bytes> framed_text(const base::Bytes& plain) {
  if (plain.size() < 4) return std::nullopt;
  // Each byte is widened before its shift, so a high first byte cannot spill into a sign bit. The
  // bytes 00 00 01 02 give 258.
  const uint64_t length = uint64_t(plain[0]) << 24 | uint64_t(plain[1]) << 16 |
                          uint64_t(plain[2]) << 8 | uint64_t(plain[3]);
  // Bytes after the text are tolerated and dropped: for a length of 5, a plaintext of 9 or 12
  // bytes yields the same 5 bytes, while one of 8 yields nothing. A length of 0 yields an empty
  // text, which callers must keep apart from nothing.
  if (length + 4 > plain.size()) return std::nullopt;
  return base::Bytes(plain.begin() + 4, plain.begin() + 4 + std::ptrdiff_t(length));
}

// Whether the chain can still give the key of `index` (the rule of message_key_at), without
// deriving it.
bool reaches(const gsk::SenderChain& chain, uint32_t index) {
  // The first test guards the unsigned subtraction: with the chain at 10, index 7 would wrap to
  // 4294967293. The distance itself may be as large as kMaxCatchUp, inclusive.
  return index >= chain.iteration && index - chain.iteration <= gsk::kMaxCatchUp;
}

// The per-pass state and the two payload kinds.
class Pass {
 public:
  explicit Pass(const GroupReceive& pass) : pass_(pass), db_(pass.db) {}

  messaging::Result<void> retry(std::optional<std::string_view> chat) {
    return messaging::retry_attachments(db_, pass_.history_key, pass_.relay,
                                        pass_.attachments_dir, chat, pass_.stop);
  }

  // True when the MLS message is stored (with or without text); false to leave it alone.
  messaging::Result<bool> mls(const mls::AppPayload& app, std::string_view id) {
    store::TxScope tx = TRY(db_.immediate_tx());
    auto received = mls::mls_recv_app(db_, app.gid, app.message);
    // A message that cannot be received is not an error of the pass: the scope is left without a
    // commit and the envelope stays unacknowledged.
    if (!received) return false;
    const std::string chat_id = mls::mls_chat_id_from_gid(app.gid);
    // A message received without text adds no row, yet it is committed and answered with true, so
    // the caller acknowledges and counts it as well.
    if (*received) {
      TRY(messaging::inbound::store_visible(db_, pass_.history_key, id, chat_id,
                                            base::as_bytes(**received), ghost()));
    }
    TRY(tx.commit());
    // Noted after the commit, so that the caller's list cannot name a row whose transaction did
    // not go through.
    if (*received) note_stored(chat_id, id);
    TRY(retry(std::nullopt));
    return true;
  }

  // True when the message is stored (its text or a placeholder); false to leave it alone.
  messaging::Result<bool> group(const GroupMsg& message, std::string_view id) {
    store::TxScope tx = TRY(db_.immediate_tx());
    const auto members = TRY(store::list_group_members(db_, message.group_id));
    const bool member = std::any_of(members.begin(), members.end(), [&](const auto& row) {
      return row.member_mailbox == message.sender_mailbox;
    });
    // The roster is checked before any key work. A sender missing from it is left alone rather
    // than given a placeholder, so the message can still be read if the roster catches up later.
    if (!member) return false;
    const auto verified = TRY(v2::verify_message(db_, message));
    if (!verified) return false;
    const auto stored = TRY(store::read_group_sender_chain(db_, message.group_id, verified->slot));
    // The fixed-size span below takes the key size on trust; a stored key of another length must
    // be turned away here.
    if (!stored || stored->chain_key.size() != gsk::kKeySize) return false;
    gsk::SenderChain chain{
        base::Secret<gsk::kKeySize>(std::span<const uint8_t, gsk::kKeySize>(
            stored->chain_key.view().data(), gsk::kKeySize)),
        uint32_t(stored->iteration)};

    // A chain that cannot reach the index may be replaced by the slot's checkpoint.
    bool reachable = reaches(chain, message.index);
    // Two cases end up here: an index behind the chain and one too far ahead of it. The recovered
    // chain replaces the stored one in memory alone; it is written back further down if the
    // message opens.
    if (!reachable) {
      auto recovered = TRY(v2::recover_chain(db_, message, verified->slot, chain));
      if (recovered && reaches(*recovered, message.index)) {
        chain = std::move(*recovered);
        reachable = true;
      }
    }
    // The missed-message text is the default and survives when neither the chain nor a kept key
    // could be tried. A failed attempt swaps it for the undecryptable text, so the two
    // placeholders tell a lost key from a bad body.
    base::Bytes body(kMissedGroupMessage.begin(), kMissedGroupMessage.end());
    bool opened = false;
    bool tried = reachable;
    std::optional<base::Bytes> plain;
    if (reachable) {
      // Only a message that opens moves the chain; the keys it steps over are kept.
      const gsk::SenderChain before = chain.clone();
      plain = chain.open_at(message.index, message.ct);
      if (plain) {
        TRY(store::put_group_sender_chain(db_, message.group_id, verified->slot,
                                          chain.chain_key.view(), chain.iteration));
        TRY(v2::discard_spent_checkpoint(db_, message, verified->slot));
        // The walk starts from the copy taken before open_at moved the chain. With the chain at 10
        // and a message at 13, the positions stepped over are 10, 11 and 12, whose messages may
        // still arrive.
        TRY(keep_skipped_keys(db_, message.group_id, verified->slot, before, message.index));
      }
    } else if (auto kept =
                   TRY(skipped_key(db_, message.group_id, verified->slot, message.index))) {
      // A message that came after a later one of its sender, under the key the chain kept.
      tried = true;
      plain = gsk::open_group(kept->span(), message.ct);
      // The key is dropped once it has opened its message; after a failed try it stays for another
      // message with the same index.
      if (plain) TRY(forget_skipped_key(db_, message.group_id, verified->slot, message.index));
    }
    if (tried && !plain) {
      body.assign(kUndecryptableGroupMessage.begin(), kUndecryptableGroupMessage.end());
    } else if (plain) {
      // This is set even when the framing turns out bad: the ciphertext did open, so the author is
      // recorded although the body shown is a placeholder.
      opened = true;
      auto text = framed_text(*plain);
      body = text ? std::move(*text)
                  : base::Bytes(kUndecryptableGroupMessage.begin(),
                                kUndecryptableGroupMessage.end());
      // The text has been copied out by now, so the decrypted buffer can be cleared before its
      // memory is released.
      base::wipe(plain->data(), plain->size());
    }
    const std::string chat_id = group_chat_id(message.group_id);
    TRY(messaging::inbound::store_visible(db_, pass_.history_key, id, chat_id, body, ghost()));
    if (opened) {
      TRY(store::put_blob(db_, group_author_key(id), base::as_bytes(message.sender_mailbox)));
      // The mark keeps the key that verified this message, and it is written just for authors
      // whose key disagrees with the own pin.
      if (TRY(unvouched(message.sender_mailbox, verified->identity))) {
        TRY(store::put_blob(db_, group_author_key_mark(id),
                            base::as_bytes(wire_json::to_json(verified->identity))));
      }
    }
    TRY(tx.commit());
    note_stored(chat_id, id);
    TRY(retry(chat_id));
    return true;
  }

 private:
  // No relay at hand means that the page came over the onion route; the stored row is told so.
  bool ghost() const { return pass_.relay == nullptr; }
  void note_stored(std::string_view chat_id, std::string_view id) {
    if (pass_.stored) pass_.stored->push_back({std::string(chat_id), std::string(id)});
  }

  // The own-pin question, asked once per author and key in a pass.
  messaging::Result<bool> unvouched(const std::string& mailbox, const IdentityPublicKey& key) {
    const auto cache_key = std::pair(mailbox, wire_json::to_json(key));
    auto found = author_keys_.find(cache_key);
    // The lookup runs on a miss and its answer is kept until the Pass ends, so a pin changed
    // midway does not alter the answer for a pair already asked.
    if (found == author_keys_.end())
      found = author_keys_.emplace(cache_key, v2::own_pin_disagrees(db_, mailbox, key)).first;
    return found->second;
  }

  // Both are references, so the GroupReceive and its database must outlive the Pass.
  const GroupReceive& pass_;
  store::EncryptedDb& db_;
  std::map<std::pair<std::string, std::string>, bool> author_keys_;
};

}  // namespace

messaging::Result<GroupReceiveOutcome> decrypt_group_envelopes(
    const GroupReceive& pass, std::span<const messenger_relay_protocol::Envelope> envelopes) {
  store::EncryptedDb& db = pass.db;
  Pass work(pass);
  TRY(work.retry(std::nullopt));

  GroupReceiveOutcome outcome;
  const auto identity_row = TRY(store::get_crypto_identity(db, messaging::kPrimarySlot));
  const auto mailbox = TRY(store::read_blob(db, messenger_store::kOwnMailboxKey));
  // Without a stored identity or an own mailbox the account pass is skipped, and the group loop
  // below still runs. An identity that is present but unreadable fails the whole call instead.
  if (identity_row && mailbox) {
    auto identity = messenger_crypto::DeviceIdentity::deserialize(identity_row->private_blob.view());
    if (!identity || !base::valid_utf8(base::as_text(*mailbox)))
      return base::fail(MessagingError::Kind::Crypto);
    const messaging::InboundBatch batch{.db = db,
                                        .history_key = pass.history_key,
                                        .account_mailbox = std::string(base::as_text(*mailbox)),
                                        .direct = pass.relay,
                                        .transport = pass.transport,
                                        .attachments_dir = pass.attachments_dir,
                                        .handlers = pass.handlers,
                                        .stop = pass.stop,
                                        .stored = pass.stored};
    auto account = TRY(messaging::decrypt_account_envelopes(batch, messaging::kPrimarySlot,
                                                            *identity, envelopes));
    // The account pass contributes ids to acknowledge but nothing to outcome.stored, which counts
    // the messages of the loop below.
    outcome.acknowledge = std::move(account.acknowledge);
  }

  const std::optional<std::string> own_tag = messaging::own_device_tag(db);
  for (const auto& envelope : envelopes) {
    const std::string& id = envelope.header.envelope_id;
    const base::ByteView blob = envelope.payload.sealed_blob;
    if (messaging::legacy_copy_of_another_device(
            id, own_tag ? std::optional<std::string_view>(*own_tag) : std::nullopt))
      continue;
    if (legacy(blob)) continue;
    const auto unwrapped = messaging::unwrap_own(db, blob);
    // A blob that starts with byte 1 and did not unwrap is left where it is, since parsing it as a
    // plain message would make no sense.
    if (!blob.empty() && blob[0] == 1 && !unwrapped) continue;
    const base::ByteView bytes = unwrapped ? base::ByteView(*unwrapped) : blob;
    // Checked a second time because the first look saw the wrapper, not the bytes inside it.
    if (legacy(bytes)) continue;
    if (!unwrapped && starts_with(bytes, kMessageTag)) continue;
    // Seen before, for instance from another relay of the swarm: acknowledged again so that this
    // relay can drop its copy, but neither stored nor counted twice.
    if (TRY(messaging::already_handled(db, id))) {
      outcome.acknowledge.push_back(id);
      continue;
    }
    bool stored = false;
    if (auto app = mls::parse_app(bytes)) {
      stored = TRY(work.mls(*app, id));
    } else if (auto message = parse_group_message(bytes)) {
      if (has_left_group(db, message->group_id)) {
        // Left: nothing more is stored, and the relays may let it go.
        outcome.acknowledge.push_back(id);
        continue;
      }
      stored = TRY(work.group(*message, id));
    }
    if (!stored) continue;
    outcome.acknowledge.push_back(id);
    ++outcome.stored;
  }
  // Marks the ids of the account pass and of groups already left along with the stored ones, so
  // that a copy polled later takes the short way above.
  messaging::mark_handled(db, outcome.acknowledge);
  return outcome;
}

}  // namespace messenger_app::groups
