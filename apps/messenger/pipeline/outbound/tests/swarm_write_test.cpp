// The swarm writes over scripted relays: one table of scenarios, each run through the first
// delivery, the write of a kept envelope, the token-free write (with the store and without it)
// and the kept-sealed send of a real Olm payload, with counts, tokens taken, exchanges, the
// receipt-retry notice, the state, the outbox journal and the chat row checked.
#include "messenger_app/swarm_write/swarm_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_app/swarm_write/testing/scripted_relay.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"

namespace {

using namespace messenger_app::messaging;
using namespace messenger_app::testing;
using core_protocol::types::DeliveryState;
using Kind = messenger_relay_client::RelayClientError::Kind;

// One relay's part in a scenario. Its answers are given in order, one for each request, and those
// a path does not come to stay unused: with {Conflict, accepts()} the first delivery makes two
// exchanges, the write of a kept envelope only one.
struct Script {
  std::string base;
  std::vector<RelayAnswer> answers;
};

// What one write should leave.
struct Expect {
  // Taken from the quorum's accepted receipts; a relay that took the envelope without such a
  // receipt belongs in unproven. Three good receipts and two plain enqueues give 3 and 2.
  size_t counted = 0;
  uint64_t unproven = 0;
  uint64_t already_stored = 0;  // the write of a kept envelope only
  uint64_t tokens_taken = 0;
  size_t exchanges = 0;
  size_t distinct_tokens = 0;  // among the exchanges that carried one
  // What the write says the relays that took nothing answered (the write of a kept envelope
  // only); its Retry-After in seconds.
  std::optional<Kind> refusal;
  uint32_t retry_after = 0;
};

// A count, refusal or flag left out of a row is expected to be zero, empty or false, so the row
// without relays expects no exchange from either write.
struct Scenario {
  std::string_view name;
  std::vector<Script> relays;
  Expect first;           // enqueue_over_swarm
  // Differs from first in how 401 and 409 are met. When two relays ask for a token, the first
  // delivery takes one for each (2 taken, 2 distinct), while this write takes one for both (1 and
  // 1). A 409 ends a relay's part here as already stored, whereas the first delivery goes on to
  // the plain enqueue.
  Expect prepared;        // enqueue_prepared_over_swarm, and the kept-sealed send's write
  // This write takes no token, so it can end otherwise than the send: the answers 401, 409 and an
  // acceptance leave it Failed but the send Degraded.
  ChatStatus replicated;  // replicate_and_classify
  ChatStatus sent;        // the kept-sealed send
  DeliveryState outbox;
  // Whether the exhausted receipt is revived. It holds for first, prepared and the kept-sealed
  // send alike; the token-free write is held to its own status instead.
  bool notice = false;
  size_t pool = 0;
  bool keyless = false;           // the self-hosted relay standing in: no expected keys
  // In that row the relay's 401 costs no token although the pool holds three: tokens_taken stays
  // 0, and the single exchange is the 401 itself.
  bool personal_renewal = false;  // the first relay is the personal relay, invite due for renewal
};

// A refusal whose answer asks to wait `secs` before the next try.
RelayAnswer refuses_for(Kind kind, uint32_t secs) {
  return {.refusal = messenger_relay_client::RelayClientError(kind).with_retry_after(secs)};
}

std::string base_of(int n) { return "https://relay-" + std::to_string(n) + ".test"; }
Script relay(int n, std::vector<RelayAnswer> answers) { return {base_of(n), std::move(answers)}; }
// The same n picks the base and the signer, and arrange() expects the keys 1 to 5, so all five
// receipts count.
std::vector<Script> five_receipts() {
  std::vector<Script> relays;
  for (uint8_t n = 1; n <= 5; ++n) relays.push_back(relay(n, {receipt_by(n)}));
  return relays;
}

// Built once, on the first call, and kept until the program ends, so the pointer that arrange()
// stores stays valid. The rows also mark the bound of the quorum: four counted receipts reach
// Quorum, while three stay at AcceptedByRelay in the outbox and Degraded in the chat, even when
// the swarm has just three relays.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {.name = "five valid receipts",
       .relays = five_receipts(),
       .first = {.counted = 5, .exchanges = 5},
       .prepared = {.counted = 5, .exchanges = 5},
       .replicated = ChatStatus::AcceptedByRelay,
       .sent = ChatStatus::AcceptedByRelay,
       .outbox = DeliveryState::Quorum,
       .notice = true},
      {.name = "three valid receipts and two plain enqueues",
       .relays = {relay(1, {receipt_by(1)}), relay(2, {receipt_by(2)}), relay(3, {receipt_by(3)}),
                  relay(4, {refuses(Kind::NotFound), accepts()}),
                  relay(5, {refuses(Kind::NotFound), accepts()})},
       .first = {.counted = 3, .unproven = 2, .exchanges = 7},
       .prepared = {.counted = 3, .unproven = 2, .exchanges = 7},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "a receipt signed by a foreign key",
       .relays = {relay(1, {receipt_by(1)}), relay(2, {receipt_by(2)}), relay(3, {receipt_by(3)}),
                  relay(4, {receipt_by(9)})},
       .first = {.counted = 3, .unproven = 1, .exchanges = 4},
       .prepared = {.counted = 3, .unproven = 1, .exchanges = 4},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "a receipt for a foreign envelope id",
       .relays = {relay(1, {receipt_for_other_envelope(1)})},
       .first = {.unproven = 1, .exchanges = 1},
       .prepared = {.unproven = 1, .exchanges = 1},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "one relay under two bases",
       .relays = {relay(1, {receipt_by(1)}), {base_of(1) + ":8443", {receipt_by(1)}}},
       .first = {.counted = 1, .unproven = 1, .exchanges = 2},
       .prepared = {.counted = 1, .unproven = 1, .exchanges = 2},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "404 then a plain enqueue",
       .relays = {relay(1, {refuses(Kind::NotFound), accepts()})},
       .first = {.unproven = 1, .exchanges = 2},
       .prepared = {.unproven = 1, .exchanges = 2},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "401 with an empty pool",
       .relays = {relay(1, {refuses(Kind::Unauthorized)})},
       .first = {.exchanges = 1},
       .prepared = {.exchanges = 1, .refusal = Kind::Unauthorized},
       .replicated = ChatStatus::Failed,
       .sent = ChatStatus::Failed,
       .outbox = DeliveryState::Failed},
      {.name = "401 from two relays with a full pool",
       .relays = {relay(1, {refuses(Kind::Unauthorized), receipt_by(1)}),
                  relay(2, {refuses(Kind::Unauthorized), refuses(Kind::Unauthorized), accepts()})},
       .first =
           {.counted = 1, .unproven = 1, .tokens_taken = 2, .exchanges = 5, .distinct_tokens = 2},
       .prepared =
           {.counted = 1, .unproven = 1, .tokens_taken = 1, .exchanges = 5, .distinct_tokens = 1},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true,
       .pool = 3},
      {.name = "401 from the personal relay due for renewal",
       .relays = {relay(1, {refuses(Kind::Unauthorized), accepts()})},
       .first = {.exchanges = 1},
       .prepared = {.exchanges = 1, .refusal = Kind::Unauthorized},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Failed,
       .outbox = DeliveryState::Failed,
       .notice = false,
       .pool = 3,
       .personal_renewal = true},
      {.name = "409 from every relay on a re-send",
       .relays = {relay(1, {refuses(Kind::Conflict), accepts()}),
                  relay(2, {refuses(Kind::Conflict), accepts()}),
                  relay(3, {refuses(Kind::Conflict), accepts()})},
       .first = {.unproven = 3, .exchanges = 6},
       .prepared = {.already_stored = 3, .exchanges = 3},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,  // held by the relays, unproven: never Failed
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "409 after paying the token",
       .relays = {relay(1, {refuses(Kind::Unauthorized), refuses(Kind::Conflict), accepts()})},
       .first = {.unproven = 1, .tokens_taken = 1, .exchanges = 3, .distinct_tokens = 1},
       .prepared = {.already_stored = 1, .tokens_taken = 1, .exchanges = 2, .distinct_tokens = 1},
       .replicated = ChatStatus::Failed,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true,
       .pool = 1},
      {.name = "four valid receipts and a relay that never answers, asked once",
       .relays = {relay(1, {receipt_by(1)}), relay(2, {receipt_by(2)}), relay(3, {receipt_by(3)}),
                  relay(4, {receipt_by(4)}), relay(5, {silent()})},
       .first = {.counted = 4, .exchanges = 5},
       .prepared = {.counted = 4, .exchanges = 5, .refusal = Kind::RelayUnavailable},
       .replicated = ChatStatus::AcceptedByRelay,
       .sent = ChatStatus::AcceptedByRelay,
       .outbox = DeliveryState::Quorum,
       .notice = true},
      {.name = "three valid receipts of a three-relay swarm",
       .relays = {relay(1, {receipt_by(1)}), relay(2, {receipt_by(2)}), relay(3, {receipt_by(3)})},
       .first = {.counted = 3, .exchanges = 3},
       .prepared = {.counted = 3, .exchanges = 3},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "the self-hosted relay with no expected keys",
       .relays = {relay(1, {receipt_by(1)})},
       .first = {.unproven = 1, .exchanges = 1},
       .prepared = {.unproven = 1, .exchanges = 1},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true,
       .keyless = true},
      {.name = "one relay unreachable, one full and asking to wait, one throttling",
       .relays = {relay(1, {refuses(Kind::RelayUnavailable), refuses(Kind::RelayUnavailable)}),
                  relay(2, {refuses_for(Kind::QuotaExceeded, 60),
                            refuses_for(Kind::QuotaExceeded, 60)}),
                  relay(3, {refuses_for(Kind::RateLimited, 5), refuses(Kind::RateLimited)})},
       .first = {.exchanges = 6},
       .prepared = {.exchanges = 6, .refusal = Kind::QuotaExceeded, .retry_after = 60},
       .replicated = ChatStatus::Failed,
       .sent = ChatStatus::Failed,
       .outbox = DeliveryState::Failed},
      {.name = "a relay that refuses beside one that takes it",
       .relays = {relay(1, {refuses(Kind::RelayUnavailable), refuses(Kind::RelayUnavailable)}),
                  relay(2, {receipt_by(2)})},
       .first = {.counted = 1, .exchanges = 3},
       .prepared = {.counted = 1, .exchanges = 3, .refusal = Kind::RelayUnavailable},
       .replicated = ChatStatus::Degraded,
       .sent = ChatStatus::Degraded,
       .outbox = DeliveryState::AcceptedByRelay,
       .notice = true},
      {.name = "no relays",
       .relays = {},
       .replicated = ChatStatus::Failed,
       .sent = ChatStatus::Failed,
       .outbox = DeliveryState::Failed},
  };
  return table;
}

// The sides that every run of the table shares; each run starts from the scenario's state.
class SwarmWriteTable : public ::testing::Test, public SwarmSides {
 protected:
  // The scenario's relays, pool, personal relay and an exhausted receipt; an empty journal.
  void arrange(const Scenario& scenario) {
    scenario_ = &scenario;
    // The relays are built anew for each run because they remember what they were sent, and
    // check_relays adds all of it up.
    relays.clear();
    for (const Script& script : scenario.relays) relays.emplace_back(script.base, script.answers);
    keys.clear();
    // The expected keys do not follow the number of relays: five are expected even where the
    // scenario has one. Key 9 is not among them, so its receipt ends up unproven; with no keys at
    // all even relay 1's own receipt does (counted 0, unproven 1).
    if (!scenario.keyless) {
      for (uint8_t n = 1; n <= 5; ++n) keys.push_back(relay_key(n));
      std::sort(keys.begin(), keys.end());
    }
    // The pool has to start at exactly scenario.pool, since the tokens taken are the difference
    // from it: 3 before and 1 after means 2 taken. A token left from an earlier run would falsify
    // that.
    a.execute("DELETE FROM anti_spam_tokens;");
    fill_pool(scenario.pool);
    // A receipt revived by the run before would pass for a notice of this one, so it is exhausted
    // again each time.
    exhaust_receipt_for_bob_mailbox();
    MUST(messenger_app::relay_bootstrap::set_self_host_relay(
        a.db(), scenario.personal_renewal ? base_of(1) : ""));
    if (scenario.personal_renewal) MUST(record_personal_relay_invite(a.db(), base_of(1), ""));
    clear_outbox();
  }
  // A message id of its own for each run.
  std::string message_id() { return "m-" + std::to_string(++runs_); }

  // Takes bare numbers because the two writes report differently: the first delivery returns the
  // unproven count and fills a quorum owned by the caller, the write of a kept envelope returns
  // everything in a SwarmWrite.
  void check_counts(const Expect& expect, size_t counted, uint64_t unproven,
                    uint64_t already_stored) {
    EXPECT_EQ(counted, expect.counted);
    EXPECT_EQ(unproven, expect.unproven);
    EXPECT_EQ(already_stored, expect.already_stored);
  }
  // Tokens, exchanges and the notice, against the expectation.
  void check_relays(const Expect& expect) {
    EXPECT_EQ(scenario_->pool - pool_size(), expect.tokens_taken);
    size_t exchanges = 0;
    // Keyed by nonce, so one token shown to two relays, or twice to the same one, counts once;
    // exchanges without a token are left out.
    std::set<base::Bytes> tokens;
    for (const ScriptedRelay& relay : relays) {
      exchanges += relay.sent().size();
      for (const SentExchange& sent : relay.sent()) {
        if (sent.token) tokens.insert(sent.token->nonce);
      }
    }
    EXPECT_EQ(exchanges, expect.exchanges);
    EXPECT_EQ(tokens.size(), expect.distinct_tokens);
    EXPECT_EQ(receipt_revived(), scenario_->notice) << "receipt-retry notice";
  }

  std::vector<ScriptedRelay> relays;
  std::vector<relay_receipts::RelayKey> keys;

 private:
  const Scenario* scenario_ = nullptr;
  int runs_ = 0;
};

// Each row goes through four runs, and each run arranges everything anew, because a write uses up
// answers and tokens and may revive the receipt. The nested traces name the row and the path in a
// failure.
TEST_F(SwarmWriteTable, Scenarios) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    {
      SCOPED_TRACE("enqueue_over_swarm");
      arrange(scenario);
      auto request = plain_request(message_id());
      // The quorum must be made from this very request: the binding ties receipts to its envelope,
      // which is why a receipt for another envelope id is expected as unproven.
      relay_receipts::WriteQuorum quorum(keys, envelope_binding(request));
      uint64_t unproven =
          enqueue_over_swarm(std::span<const ScriptedRelay>(relays), a.db(), request, quorum);
      check_counts(scenario.first, quorum.accepted().size(), unproven, 0);
      check_relays(scenario.first);
    }
    {
      SCOPED_TRACE("enqueue_prepared_over_swarm");
      arrange(scenario);
      auto request = plain_request(message_id());
      SwarmWrite write = enqueue_prepared_over_swarm(std::span<const ScriptedRelay>(relays), keys,
                                                     a.db(), request);
      check_counts(scenario.prepared, write.quorum.accepted().size(), write.unproven,
                   write.already_stored);
      check_relays(scenario.prepared);
      EXPECT_EQ(write.refusal ? std::optional(write.refusal->kind()) : std::nullopt,
                scenario.prepared.refusal);
      // A write without a refusal is compared as zero seconds. Where one relay is unreachable, one
      // full (60 seconds) and one throttling (5 at first), the refusal expected is the full one's,
      // with its 60.
      EXPECT_EQ(write.refusal ? write.refusal->retry_after_secs() : 0u,
                scenario.prepared.retry_after);
    }
    {
      SCOPED_TRACE("replicate_and_classify");
      arrange(scenario);
      auto request = plain_request(message_id());
      EXPECT_EQ(
          replicate_and_classify_via(std::span<const ScriptedRelay>(relays), keys, a.db(), request),
          scenario.replicated);
      EXPECT_EQ(pool_size(), scenario.pool) << "a token was spent";
      // Its relays' counts move exactly when one takes the envelope.
      EXPECT_EQ(receipt_revived(), scenario.replicated != ChatStatus::Failed);
    }
    {
      SCOPED_TRACE("send_over_swarm_keeping_sealed");
      arrange(scenario);
      const std::string id = message_id();
      std::vector<KeptEnvelope> kept;
      std::optional<messenger_relay_client::RelayClientError> refused;
      auto sent = send_over_swarm_keeping_sealed_via(
          kTtl, std::span<const ScriptedRelay>(relays), keys, a.db(), session, a.history_key(),
          {.contact_id = "bob",
           .chat_id = kBobChat,
           .recipient_mailbox = kBobMailbox,
           .message_id = id,
           .plaintext = base::as_bytes(std::string_view("hi bob")),
           .refusal = &refused},
          &kept);
      // A failure here ends the whole test, later rows included, because the checks below read
      // *sent.
      ASSERT_TRUE(sent) << debug(sent.error());
      EXPECT_EQ(*sent, scenario.sent);
      // Only a send that no relay took says why.
      EXPECT_EQ(refused ? std::optional(refused->kind()) : std::nullopt,
                scenario.sent == ChatStatus::Failed ? scenario.prepared.refusal : std::nullopt);
      EXPECT_EQ(row_status(id), name(scenario.sent));
      OutboxView journal = outbox();
      // One message is one letter, however many relays it went to, none included.
      EXPECT_EQ(journal.letters, 1u);
      EXPECT_EQ(journal.state, scenario.outbox);
      // Counted receipts only, not acceptances: three receipts beside two plain enqueues are
      // journalled as 3.
      EXPECT_EQ(journal.relay_receipts, scenario.prepared.counted);
      // The envelope is kept even when no relay took it or there was none to ask. The size is
      // asserted first because kept[0] is read next.
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].first, id);
      for (const ScriptedRelay& relay : relays) {
        // Olm moves its ratchet on with every encryption, so sealing again would give other bytes.
        // Equal bytes over every exchange, repeats and plain enqueues included, show that the
        // payload was encrypted once.
        for (const SentExchange& exchange : relay.sent()) {
          EXPECT_EQ(exchange.envelope_id, id);
          EXPECT_EQ(exchange.sealed, kept[0].second) << "sealed once, sent alike";
        }
      }
      check_relays(scenario.prepared);
    }
  }
}

// The relays of a swarm are written side by side: each holds its answer until all five have
// been asked, which one after another they never would be.
TEST_F(SwarmWriteTable, TheRelaysAreAskedSideBySide) {
  // This test and the next take the first row, five relays with a valid receipt each, so the order
  // of the table matters to them.
  arrange(scenarios().front());
  auto gathering = std::make_shared<Gathering>(relays.size());
  for (ScriptedRelay& relay : relays) relay.gather_at(gathering);
  auto request = plain_request(message_id());
  SwarmWrite write =
      enqueue_prepared_over_swarm(std::span<const ScriptedRelay>(relays), keys, a.db(), request);
  EXPECT_TRUE(gathering->all_met());
  EXPECT_EQ(write.quorum.accepted().size(), 5u);
}

// A relay cut off behind a path that still accepts takes the request and says nothing: once
// the others answered it gets the hedge and is left, instead of being waited for until it
// stalls; the others' receipts count, and the write's refusal says that one gave no answer.
TEST_F(SwarmWriteTable, ARelayCutOffCostsTheWriteTheHedge) {
  arrange(scenarios().front());
  // Relay 5 is replaced before the hedges are set, so that the new one gets its hedge too. Its key
  // stays among the expected ones, but no receipt comes for it.
  relays.back() = ScriptedRelay(base_of(5), {hangs()});
  for (ScriptedRelay& relay : relays) relay.set_hedge(std::chrono::seconds(1));
  auto request = plain_request(message_id());
  const auto started = std::chrono::steady_clock::now();
  SwarmWrite write =
      enqueue_prepared_over_swarm(std::span<const ScriptedRelay>(relays), keys, a.db(), request);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the write waited out the one-second hedge, the upper one that it
  // left well before the hang would have ended.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, kHang / 2);
  EXPECT_EQ(write.quorum.accepted().size(), 4u);
  EXPECT_EQ(relays.back().sent().size(), 1u) << "asked once, no plain enqueue after it";
  ASSERT_TRUE(write.refusal);
  EXPECT_TRUE(write.refusal->unanswered());
}

}  // namespace
