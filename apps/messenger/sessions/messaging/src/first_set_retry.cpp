/*
 * Keeps one stored retry record per contact for the first set of envelopes sent to it, together
 * with the pair root they announced. Arming writes the record with a jittered due time. It is
 * cleared when the contact is heard in a mailbox of that root, when a receipt names a message
 * outside the set, when its last envelope is dropped or when the stored root no longer matches.
 * Helpers supply the growing resend delays and raise the status of the first message.
 */
#include "messenger_app/messaging/first_set_retry.h"

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/little_endian.h"
#include "core_crypto/random.h"
#include "json/codec.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_registration/mailbox_pair.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace mp = messenger_registration::mailbox_pair;

namespace {

// Epochs after the armed one in which a pair mailbox of the root still ends the retry.
constexpr uint64_t kHeardEpochsAhead = 3;

}  // namespace

uint64_t os_random_u64() {
  std::array<uint8_t, 8> bytes;
  core_crypto::random::generate_random_bytes(bytes);
  return base::read_le<uint64_t>(bytes.data());
}

// Spreads the delay between 90 and 110 percent of the base, so retries armed together do not all
// fall due at once. A base of 600 gives 540 when r is 0 and 660 when r is 20.
uint64_t jittered_delay(uint64_t base_secs, uint64_t r) { return base_secs * (90 + r % 21) / 100; }

uint64_t first_set_resend_base_delay(uint32_t attempts) {
  static constexpr std::array<uint64_t, 6> kBase = {600, 3'600, 14'400, 43'200, 86'400, 172'800};
  if (attempts == 0) return kFirstSetUntakenDelaySecs;
  // One attempt gives 600 and two give 3,600; from the sixth on the delay stays at 172,800
  // seconds.
  return kBase[std::min<size_t>(attempts, kBase.size()) - 1];
}

std::string first_set_retry_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kFirstSetRetryPrefix, contact_id);
}

void first_set_retry_arm(messenger_store::EncryptedDb& db, std::string_view contact_id,
                         std::string_view chat_id, std::string_view mailbox,
                         std::string_view first_id, const PairRoot& root, uint64_t created_height,
                         std::span<const FirstSetEnvelope> envelopes, uint64_t now,
                         const RandomU64& random) {
  // Arming with no envelopes leaves a record saved earlier untouched, while a set with envelopes
  // replaces it.
  if (envelopes.empty()) return;
  FirstSetRetry retry;
  retry.created_unix = now;
  retry.next_due_unix = now + jittered_delay(kFirstSetUntakenDelaySecs, random());
  retry.mailbox = mailbox;
  retry.chat_id = chat_id;
  retry.first_id = first_id;
  retry.root = base::to_hex(root.view());
  retry.created_height = created_height;
  for (const FirstSetEnvelope& envelope : envelopes) {
    retry.envs.push_back({envelope.id, base::to_base64(envelope.sealed)});
  }
  save_first_set_retry(db, contact_id, retry);
}

std::optional<FirstSetRetry> load_first_set_retry(messenger_store::EncryptedDb& db,
                                                  std::string_view contact_id) {
  std::optional<base::Bytes> value = messenger_store::get_blob(db, first_set_retry_key(contact_id));
  if (!value || value->empty()) return std::nullopt;
  auto retry = wire_json::from_json<FirstSetRetry>(base::ByteView(*value));
  // A record of a different version reads as no record, so callers do not act on fields they may
  // misread.
  if (!retry || retry->v != kFirstSetRetryVersion) return std::nullopt;
  return std::move(*retry);
}

void save_first_set_retry(messenger_store::EncryptedDb& db, std::string_view contact_id,
                          const FirstSetRetry& retry) {
  (void)messenger_store::put_blob(db, first_set_retry_key(contact_id),
                                  base::as_bytes(wire_json::to_json(retry)));
}

void first_set_retry_clear(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  (void)messenger_store::delete_blob(db, first_set_retry_key(contact_id));
}

void first_set_retry_drop_message(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                  std::string_view message_id) {
  std::optional<FirstSetRetry> retry = load_first_set_retry(db, contact_id);
  if (!retry) return;
  const size_t dropped = std::erase_if(
      retry->envs, [&](const StoredFirstSetEnvelope& env) { return env.id == message_id; });
  if (dropped == 0) return;
  // A record without envelopes has nothing left to resend, so it is removed instead of being saved
  // empty.
  if (retry->envs.empty()) {
    first_set_retry_clear(db, contact_id);
  } else {
    save_first_set_retry(db, contact_id, *retry);
  }
}

std::optional<PairRoot> first_set_retry_root(const FirstSetRetry& retry) {
  auto bytes = base::from_hex_fixed<PairRoot::kSize>(retry.root);
  if (!bytes) return std::nullopt;
  PairRoot root(*bytes);
  // The decoded bytes are wiped once the root holds them, so the secret does not linger on the
  // stack.
  base::wipe(bytes->data(), bytes->size());
  return root;
}

// The announced root stands while it equals the stored one. If the record's root cannot be
// decoded, it stands only when no root is stored either.
bool first_set_root_stands(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           const FirstSetRetry& retry) {
  std::optional<PairRoot> stored = stored_pair_root(db, contact_id);
  std::optional<PairRoot> announced = first_set_retry_root(retry);
  if (!announced) return !stored;
  return stored && *stored == *announced;
}

// Only raises the status of the outgoing first message. Failed, sending, waiting and draft move to
// the given status, and degraded moves to accepted, but accepted does not fall back to degraded. A
// status name that is not recognised is left as it is.
void first_set_retry_lift_status(messenger_store::EncryptedDb& db, std::string_view chat_id,
                                 std::string_view first_id, ChatStatus status) {
  if (status != ChatStatus::AcceptedByRelay && status != ChatStatus::Degraded) return;
  auto rows = messenger_store::list_chat_messages(db, chat_id);
  if (!rows) return;
  auto row = std::find_if(rows->begin(), rows->end(), [&](const auto& r) {
    return r.message_id == first_id && r.direction == "out";
  });
  if (row == rows->end()) return;
  std::optional<ChatStatus> current = chat_status_from_name(row->status);
  std::optional<ChatStatus> raised;
  if (current == ChatStatus::Failed || current == ChatStatus::Sending ||
      current == ChatStatus::WaitingForNetwork || current == ChatStatus::LocalDraft) {
    raised = status;
  } else if (current == ChatStatus::Degraded && status == ChatStatus::AcceptedByRelay) {
    raised = status;
  }
  if (raised) (void)messenger_store::update_chat_message_status(db, first_id, name(*raised));
}

// A message in one of the root's pair mailboxes shows that the contact has taken the root, so the
// resends can stop.
void first_set_retry_heard_in(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view mailbox_id) {
  std::optional<FirstSetRetry> retry = load_first_set_retry(db, contact_id);
  if (!retry) return;
  std::optional<PairRoot> root = first_set_retry_root(*retry);
  if (!root) return;
  const mp::PairKey key = mp::pair_key(root->view());
  const uint64_t armed = mp::pair_epoch(retry->created_height);
  // The search starts one epoch before the armed one and ends three after it: armed at 10 it tries
  // 9 to 13. Epoch 0 is handled apart, because subtracting one from the unsigned value would wrap
  // around.
  for (uint64_t epoch = armed == 0 ? 0 : armed - 1; epoch <= armed + kHeardEpochsAhead; ++epoch) {
    if (mp::pair_mailbox(key, epoch) == mailbox_id) {
      first_set_retry_clear(db, contact_id);
      return;
    }
  }
}

// A receipt for a message of the set keeps the retry going; one for another message ends it.
void first_set_retry_receipt_for(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                 std::string_view message_id) {
  std::optional<FirstSetRetry> retry = load_first_set_retry(db, contact_id);
  if (!retry) return;
  const bool of_the_set =
      message_id == retry->first_id || std::any_of(retry->envs.begin(), retry->envs.end(),
                                                   [&](const StoredFirstSetEnvelope& envelope) {
                                                     return envelope.id == message_id;
                                                   });
  if (!of_the_set) first_set_retry_clear(db, contact_id);
}

// Drops a record whose root has been replaced or forgotten, since its envelopes announce a root
// that no longer applies.
void first_set_retry_settle_root(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  std::optional<FirstSetRetry> retry = load_first_set_retry(db, contact_id);
  if (retry && !first_set_root_stands(db, contact_id, *retry)) {
    first_set_retry_clear(db, contact_id);
  }
}

// The pair root entries are overwritten with empty values while the retry record is deleted.
// Errors are not reported, so the caller cannot tell from here whether the root is gone.
void forget_pair_root(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  for (const std::string& key : {pair_root_key(contact_id), pair_root_loser_key(contact_id),
                                 pair_root_loser_until_key(contact_id)}) {
    (void)messenger_store::put_blob(db, key, {});
  }
  first_set_retry_clear(db, contact_id);
}

}  // namespace messenger_app::messaging
