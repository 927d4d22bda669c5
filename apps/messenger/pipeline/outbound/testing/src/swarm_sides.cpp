/*
 * Sets up a sender and the receiving side for tests of the swarm write, and reads back what a send
 * left in the sender's store and outbox journal. The constructor pins a session from a to the
 * bundle, tests send on that session, and open_at_b() opens the sealed bytes as the receiver
 * would. The receiver's session is kept between calls, while the outbox readers decode the journal
 * file anew each time.
 */
#include "messenger_app/swarm_write/testing/swarm_sides.h"

#include <fstream>

#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/outbound/outbound_pin.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_outbox/event.h"
#include "messenger_outbox/outbox.h"
#include "messenger_store/chats.h"

namespace messenger_app::testing {

namespace rr = messaging::receipt_retry;

constexpr std::string_view kCarol = "carol";

// The session is built from a and bundle, so both members must be initialised before it.
SwarmSides::SwarmSides()
    : session(MUST(messaging::pin_and_store_outbound(
          a.db(), a.own(), "bob", bundle,
          MUST(messenger_crypto::start_outbound_session(a.own(), bundle))))) {
  a.contact(kCarol, "Verified");
}

// Triples differ by index: a count of 2 gives first fields filled with 0x10 and 0x11 and last
// fields with 0x40 and 0x41. The cast to uint8_t makes them repeat after 256.
void SwarmSides::fill_pool(size_t count) {
  std::vector<anti_spam::TokenTriple> tokens;
  for (size_t i = 0; i < count; ++i) {
    tokens.push_back({base::Bytes(32, uint8_t(0x10 + i)), base::Bytes(32, 0x77),
                      base::Bytes(64, uint8_t(0x40 + i))});
  }
  // A failed ASSERT leaves only this function, so the calling test goes on.
  ASSERT_EQ(MUST(anti_spam::store_tokens(a.db(), tokens, 1'700'000'000)), count);
}

uint64_t SwarmSides::pool_size() { return MUST(anti_spam::held_count(a.db())); }

void SwarmSides::exhaust_receipt_for_bob_mailbox() {
  rr::RetryMap map;
  // The entry is stored under Carol while its prepared receipt names Bob's mailbox.
  // receipt_revived() later looks at whether its attempts went from 12 back to 0.
  map["in-1"] = {.attempts = 12,
                 .next_due = 1,
                 .created_at = messaging::unix_now_secs(),
                 .prepared = rr::Prepared{"s", std::string(kBobMailbox), "ack-1", {1, 2}}};
  MUST(rr::save(a.db(), kCarol, map));
}

bool SwarmSides::receipt_revived() {
  return MUST(rr::load(a.db(), kCarol)).at("in-1").attempts == 0;
}

std::vector<OutboxLetter> outbox_letters(const std::filesystem::path& dir) {
  std::vector<OutboxLetter> letters;
  // Finds the letter of a cid or appends it, so letters keep the order of first mention. The
  // returned reference must be used at once, because a later append may move the vector's
  // elements.
  auto letter = [&](const std::string& cid) -> OutboxLetter& {
    for (auto& known : letters)
      if (known.cid == cid) return known;
    return letters.emplace_back(OutboxLetter{.cid = cid});
  };
  // If the journal does not exist, the stream fails to open, the loop never runs and the result is
  // empty.
  std::ifstream in(dir / messenger_outbox::kJournalName);
  for (std::string line; std::getline(in, line);) {
    auto event = MUST(messenger_outbox::decode_event(line));
    if (auto* enqueued = std::get_if<messenger_outbox::Enqueued>(&event)) letter(enqueued->cid);
    // A later transition overwrites an earlier one, so the state left at the end is the last in
    // the journal.
    if (auto* moved = std::get_if<messenger_outbox::Transition>(&event))
      letter(moved->cid).state = moved->to;
    if (auto* receipt = std::get_if<messenger_outbox::RelayReceipt>(&event))
      ++letter(receipt->cid).relay_receipts;
  }
  return letters;
}

OutboxView SwarmSides::outbox() {
  OutboxView view;
  std::ifstream in(a.dir() / messenger_outbox::kJournalName);
  for (std::string line; std::getline(in, line);) {
    auto event = MUST(messenger_outbox::decode_event(line));
    if (std::holds_alternative<messenger_outbox::Enqueued>(event)) ++view.letters;
    // The state is that of the last transition in the whole journal, whichever letter it belongs
    // to; outbox_letters() tells letters apart.
    if (auto* moved = std::get_if<messenger_outbox::Transition>(&event)) view.state = moved->to;
    if (std::holds_alternative<messenger_outbox::RelayReceipt>(event)) ++view.relay_receipts;
  }
  return view;
}

void SwarmSides::clear_outbox() {
  // Removing a file that does not exist is no error here, so this may be called before the first
  // send.
  std::filesystem::remove(a.dir() / messenger_outbox::kJournalName);
}

std::optional<std::string> SwarmSides::row_status(std::string_view message_id) {
  for (const auto& row : MUST(messenger_store::list_chat_messages(a.db(), kBobChat))) {
    if (row.message_id == message_id) return row.status;
  }
  return std::nullopt;
}

messenger_relay_protocol::EnqueueRequest SwarmSides::plain_request(std::string_view envelope_id) {
  return MUST(messaging::enqueue_request_for_sealed(a.db(), kBobMailbox, envelope_id,
                                                    base::Bytes(300, 0x5a), 3600));
}

std::string SwarmSides::open_at_b(base::ByteView sealed, std::string_view message_id) {
  auto json = MUST(messenger_crypto::envelope_wrap::unwrap(b.wrap, sealed));
  base::Bytes olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(json)).sealed;
  std::optional<base::Bytes> text;
  // The first envelope opened must be the one that starts the session; later ones are decrypted on
  // the session it created.
  if (!b_session_) {
    auto first = MUST(b.identity.accept_inbound_first(olm, a.own().curve25519_b64()));
    text = messaging::bound_plain(first.plaintext.view(), base::as_bytes(message_id));
    b_session_.emplace(std::move(first.session));
  } else {
    auto plain = MUST(b_session_->decrypt(olm));
    text = messaging::bound_plain(plain.view(), base::as_bytes(message_id));
  }
  // The marker makes a wrong message id show up as a readable mismatch in the test's comparison.
  if (!text) return "<not bound to " + std::string(message_id) + ">";
  return std::string(base::as_text(*text));
}

}  // namespace messenger_app::testing
