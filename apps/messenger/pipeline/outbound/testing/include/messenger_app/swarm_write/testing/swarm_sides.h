// The two sides of a swarm write test: sender A (a real SQLCipher profile with a primary
// session to contact B, set up from B's published bundle) and B, who opens what A sealed; with
// A's anti-spam token pool, a receipt retry that shows whether the relays' notice came, and
// A's outbox journal read back. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_protocol/types/delivery_state.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/mailbox.h"

namespace messenger_app::testing {

inline constexpr std::string_view kBobMailbox = "mb:bob";
inline constexpr std::string_view kBobChat = "chat-bob";

// What A's outbox journal says of its letters: the last state moved to and the receipts.
struct OutboxView {
  std::optional<core_protocol::types::DeliveryState> state;
  size_t relay_receipts = 0;
  size_t letters = 0;
};

// One letter of an outbox journal: its opaque content id, the last state it moved to and the
// relay receipts recorded for it.
struct OutboxLetter {
  std::string cid;
  std::optional<core_protocol::types::DeliveryState> state;
  size_t relay_receipts = 0;
};
// The letters of the journal in profile directory `dir`, in the order they were enqueued.
std::vector<OutboxLetter> outbox_letters(const std::filesystem::path& dir);

class SwarmSides {
 public:
  // With contact carol, whose receipts show the notice.
  SwarmSides();

  // `count` tokens in A's pool; how many it holds.
  void fill_pool(size_t count);
  uint64_t pool_size();

  // A contact whose delivery receipt for B's mailbox used up its attempts: the receipt retry
  // revives it when a relay reports that mailbox reachable.
  void exhaust_receipt_for_bob_mailbox();
  bool receipt_revived();

  OutboxView outbox();
  void clear_outbox();
  // The status of B's chat row `message_id`, or nothing without a row.
  std::optional<std::string> row_status(std::string_view message_id);

  // A's base request of a sealed envelope to B's mailbox (not an Olm message).
  messenger_relay_protocol::EnqueueRequest plain_request(std::string_view envelope_id);
  // The text inside an envelope that A sealed for B, as B opens it; the first opens B's
  // inbound session.
  std::string open_at_b(base::ByteView sealed, std::string_view message_id);

  SenderProfile a;
  PeerDevice b;
  messenger_crypto::PrekeyBundle bundle = b.bundle();
  messenger_crypto::MessengerSession session;

 private:
  std::optional<messenger_crypto::MessengerSession> b_session_;
};

}  // namespace messenger_app::testing
