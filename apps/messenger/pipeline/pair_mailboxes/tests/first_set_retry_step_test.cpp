// The first-set retry step on a real profile database over scripted relays: the tally and the
// schedule for writes that reach the quorum, are stored without receipts, meet relays that
// already hold the envelope, or reach nobody; the ends before any send (12 counted re-sends,
// 14 days, trust, a root that no longer stands, an undecodable envelope); ghost mode, records
// not yet due and a raised stop leave the record as it was.
#include "messenger_app/pair_mailboxes/first_set_retry_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/swarm_write/testing/scripted_relay.h"
#include "messenger_app/testing/trust_profile.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::messaging;
using namespace messenger_app::testing;
using Kind = messenger_relay_client::RelayClientError::Kind;

// Each record below is armed at kArmedAt with a random value of 0. By kDue, 200 seconds later, its
// first delay must have run out, because the sending cases step at exactly that time.
constexpr uint64_t kArmedAt = 1'700'000'000;
constexpr uint64_t kDue = kArmedAt + 200;
constexpr uint32_t kTtl = 86'400;

// A root with 0x5a in every byte, so the root of 0x01 bytes that a later case stores is sure to
// differ from it.
PairRoot announced_root() {
  PairRoot root;
  for (auto& b : root.span()) b = 0x5a;
  return root;
}

// Answers for the two envelopes of the set, relay by relay.
using Scripts = std::vector<std::vector<RelayAnswer>>;

// Relay n signs a receipt as n for both envelopes, matching the key step() registers for the relay
// at index n - 1. Five relays therefore give 5 * 2 = 10 acceptances.
Scripts receipts_from(uint8_t relays) {
  Scripts out;
  for (uint8_t n = 1; n <= relays; ++n) out.push_back({receipt_by(n), receipt_by(n)});
  return out;
}

// The case tables call SetUp again for each row, so it has to write back everything a row can
// change: the contact's trust, the message row, the stored root and the retry record.
class RetryStep : public ::testing::Test, public TrustProfile {
 public:  // the case tables set the profile up through these
  void SetUp() override {
    contact("bob", messenger_store::kTrustUnverified);
    thread("chat-bob", "bob", messenger_store::kTrustUnverified);
    row_status("Failed");
    put(db(), pair_root_key("bob"), announced_root().view());
    // The first envelope has the id of the message row and the second does not. The outcome table
    // relies on this: storing just the second one leaves the row at Failed.
    const FirstSetEnvelope envs[] = {{"m-1", {1, 2, 3}}, {"root-1", {4, 5}}};
    first_set_retry_arm(db(), "bob", "chat-bob", "mb-bob-first", "m-1", announced_root(), 30'000,
                        envs, kArmedAt, [] { return uint64_t{0}; });
  }

  // Writes the row under the fixed id "m-1", so a second call puts the status back.
  // first_row_status() reads the first row of the chat and relies on "m-1" being there.
  void row_status(std::string_view status) {
    MUST(messenger_store::put_chat_message(db(), {.message_id = "m-1",
                                                  .chat_id = "chat-bob",
                                                  .direction = "out",
                                                  .status = status,
                                                  .body = base::Bytes{9}}));
  }
  std::string first_row_status() {
    return MUST(messenger_store::list_chat_messages(db(), "chat-bob")).at(0).status;
  }
  // Empty once the step has removed the record. record_text() gives the stored text instead, so a
  // test can show that nothing at all was rewritten.
  std::optional<FirstSetRetry> retry() { return load_first_set_retry(db(), "bob"); }
  std::optional<std::string> record_text() { return blob_text(first_set_retry_key("bob")); }
  // Edits the stored record directly, to reach states that would otherwise take many steps. The
  // record must exist, since the optional is dereferenced unchecked.
  void change(const std::function<void(FirstSetRetry&)>& edit) {
    FirstSetRetry r = *retry();
    edit(r);
    save_first_set_retry(db(), "bob", r);
  }

  // One step over relays answering from `scripts`, with every relay key expected.
  FirstSetRetryTally step(const Scripts& scripts, uint64_t now = kDue, bool ghost = false,
                          uint64_t r = 0, std::stop_source* raise_at_first = nullptr) {
    // The relays are built anew on each call, so exchanges() and sent() afterwards tell of the
    // last step alone.
    relays_.clear();
    keys_.clear();
    for (size_t i = 0; i < scripts.size(); ++i) {
      relays_.emplace_back("https://relay-" + std::to_string(i + 1) + ".test", scripts[i]);
      keys_.push_back(relay_key(uint8_t(i + 1)));
    }
    std::sort(keys_.begin(), keys_.end());
    std::stop_source stop;
    // The first relay raises this local stop during its exchange. Both the write and the step hold
    // its token, so the stop arrives in the middle of a write.
    if (raise_at_first && !relays_.empty()) relays_[0].raise_on_exchange(stop);
    asked_ = 0;
    // Counts how often the step asks for a swarm, which shows whether it got as far as sending.
    // The returned callable refers to locals of this function and must not outlive the step.
    auto swarm = [&](std::string_view, std::string_view mailbox) -> RetrySwarm {
      ++asked_;
      EXPECT_EQ(mailbox, "mb-bob-first");
      // No relays stands for having no relay client: the step gets a swarm without a write
      // function.
      if (relays_.empty()) return {};
      return {[&](const messenger_relay_protocol::EnqueueRequest& request) {
                return enqueue_prepared_over_swarm(std::span<const ScriptedRelay>(relays_), keys_,
                                                   db(), request, stop.get_token());
              },
              kTtl};
    };
    // The random value is fixed, so the spread of the delay can be worked out: 0 gives 90% of the
    // base delay and 20 gives 110%.
    return first_set_retry_step_with(
        db(), ghost, now, swarm, [r] { return r; }, stop.get_token());
  }
  size_t exchanges() {
    size_t n = 0;
    for (const auto& relay : relays_) n += relay.sent().size();
    return n;
  }

  std::vector<ScriptedRelay> relays_;
  std::vector<relay_receipts::RelayKey> keys_;
  size_t asked_ = 0;
};

TEST_F(RetryStep, TallyScheduleAndRowByOutcome) {
  struct Case {
    std::string_view name;
    Scripts relays;
    FirstSetRetryTally tally;
    uint32_t attempts;
    uint64_t base_delay;
    std::string_view row;
  };
  // A row needs enough signed receipts to become AcceptedByRelay. In the second case relay 1
  // stores both envelopes unsigned after a NotFound each, so there are 2 + 2 = 4 acceptances but
  // one receipt per envelope, hence Degraded. Relays already holding the envelopes count as a
  // re-send yet leave the row alone. When nobody takes anything, attempts stays 0 and the short
  // base of 120 applies.
  const Case cases[] = {
      {"write quorum",
       receipts_from(5),
       {.resent = 1, .relay_acceptances = 10},
       1,
       600,
       "AcceptedByRelay"},
      {"stored without receipts",
       {{refuses(Kind::NotFound), accepts(), refuses(Kind::NotFound), accepts()},
        {receipt_by(2), receipt_by(2)}},
       {.resent = 1, .relay_acceptances = 4},
       1,
       600,
       "Degraded"},
      {"already held everywhere",
       {{refuses(Kind::Conflict), refuses(Kind::Conflict)},
        {refuses(Kind::Conflict), refuses(Kind::Conflict)}},
       {.resent = 1, .already_held = 4},
       1,
       600,
       "Failed"},
      {"only the second envelope stored",
       {{refuses(Kind::NotFound), refuses(Kind::NotFound), receipt_by(1)}},
       {.resent = 1, .relay_acceptances = 1},
       1,
       600,
       "Failed"},
      {"taken by nobody", {{}}, {.not_taken = 1}, 0, 120, "Failed"},
      {"no relay client", {}, {.not_taken = 1}, 0, 120, "Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case moved the due time or the count, so the record is armed afresh; otherwise
    // this step might not be due.
    SetUp();
    row_status("Failed");
    EXPECT_EQ(step(c.relays), c.tally);
    EXPECT_EQ(asked_, 1u);
    ASSERT_TRUE(retry());
    EXPECT_EQ(retry()->attempts, c.attempts);
    // base_delay is the delay before the spread. With a random value of 0, 600 becomes 540 seconds
    // and 120 becomes 108.
    EXPECT_EQ(retry()->next_due_unix, kDue + c.base_delay * 90 / 100);
    EXPECT_EQ(first_row_status(), c.row);
    // Both envelopes went out under their first ids with the swarm's lifetime.
    if (!relays_.empty()) {
      // A relay can be asked more than once for the same envelope, as after a NotFound, so
      // distinct ids are counted and not exchanges.
      std::set<std::string> ids;
      for (const auto& sent : relays_[0].sent()) {
        ids.insert(sent.envelope_id);
        EXPECT_EQ(sent.ttl_secs, kTtl);
      }
      EXPECT_EQ(ids.size(), 2u);
    }
  }
}

TEST_F(RetryStep, DelaysGrowWithCountedResendsAndTheTwelfthRemoves) {
  // Entry i is the base delay after re-send i + 1, level at two days from the sixth on. There are
  // eleven entries because the twelfth re-send removes the record and schedules nothing.
  const uint64_t expected_base[] = {600,     3'600,   14'400,  43'200,  86'400, 172'800,
                                    172'800, 172'800, 172'800, 172'800, 172'800};
  const FirstSetRetryTally five_receipts{.resent = 1, .relay_acceptances = 10};
  for (uint32_t before = 0; before < 11; ++before) {
    SCOPED_TRACE(before);
    // Setting both fields makes each round independent of the due time the previous one saved.
    change([&](auto& r) {
      r.attempts = before;
      r.next_due_unix = kDue;
    });
    EXPECT_EQ(step(receipts_from(5), kDue, false, 20), five_receipts);
    EXPECT_EQ(retry()->attempts, before + 1);
    // A random value of 20 gives the upper end of the spread: the first round expects 600 * 110 /
    // 100 = 660 seconds.
    EXPECT_EQ(retry()->next_due_unix, kDue + expected_base[before] * 110 / 100);
    // Not due one second before: nothing is sent or written.
    const auto written = record_text();
    EXPECT_EQ(step(receipts_from(5), retry()->next_due_unix - 1), FirstSetRetryTally{});
    EXPECT_EQ(exchanges(), 0u);
    EXPECT_EQ(record_text(), written);
  }
  // Just the due time is moved back; the count of 11 is what the loop left behind.
  change([](auto& r) { r.next_due_unix = kDue; });
  ASSERT_EQ(retry()->attempts, 11u);
  // The twelfth re-send really goes out, with 10 exchanges, and the same step then removes the
  // record, so resent and cleared are both 1.
  EXPECT_EQ(step(receipts_from(5), kDue),
            (FirstSetRetryTally{.resent = 1, .relay_acceptances = 10, .cleared = 1}));
  EXPECT_EQ(exchanges(), 10u);
  EXPECT_FALSE(record_text());
}

TEST_F(RetryStep, EndsBeforeAnySend) {
  struct Case {
    std::string_view name;
    std::function<void(RetryStep&)> setup;
    uint64_t now;
    bool removed;
  };
  // The age limit is 14 * 86'400 = 1'209'600 seconds: a record of exactly that age is still sent,
  // one second more removes it. The blocked case steps at kArmedAt, which shows that trust is
  // checked even when nothing is due. An undecodable root ends the retry while some root is
  // stored, but not when none is. The bad envelope is the second, so both must be decoded before
  // the first is sent.
  const Case cases[] = {
      {"twelve counted re-sends", [](RetryStep& t) { t.change([](auto& r) { r.attempts = 12; }); },
       kDue, true},
      {"older than 14 days", [](RetryStep&) {}, kArmedAt + 1'209'601, true},
      {"exactly 14 days old", [](RetryStep&) {}, kArmedAt + 1'209'600, false},
      {"blocked, not yet due",
       [](RetryStep& t) { t.contact("bob", messenger_store::kTrustBlocked); }, kArmedAt, true},
      {"identity changed",
       [](RetryStep& t) { t.contact("bob", messenger_store::kTrustIdentityChanged); }, kDue, true},
      {"another root stored",
       [](RetryStep& t) { put(t.db(), pair_root_key("bob"), base::Bytes(32, 1)); }, kDue, true},
      {"root forgotten", [](RetryStep& t) { put(t.db(), pair_root_key("bob"), {}); }, kDue, true},
      {"undecodable root while a root is stored",
       [](RetryStep& t) { t.change([](auto& r) { r.root = "not hex"; }); }, kDue, true},
      {"undecodable root and no root",
       [](RetryStep& t) {
         t.change([](auto& r) { r.root = "not hex"; });
         put(t.db(), pair_root_key("bob"), {});
       },
       kDue, false},
      {"an envelope that is not base64",
       [](RetryStep& t) { t.change([](auto& r) { r.envs[1].sealed = "%%"; }); }, kDue, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup(*this);
    // Five willing relays are on offer in each case, so zero exchanges can come only from the
    // step's own decision.
    FirstSetRetryTally tally = step(receipts_from(5), c.now);
    if (c.removed) {
      EXPECT_EQ(tally, FirstSetRetryTally{.cleared = 1});
      EXPECT_EQ(exchanges(), 0u);
      EXPECT_FALSE(record_text());
    } else {
      EXPECT_EQ(tally.resent, 1u);
      EXPECT_TRUE(retry());
    }
  }
}

TEST_F(RetryStep, GhostModeAndAStopLeaveTheRecord) {
  const auto armed = record_text();
  // The record is due and the relays would take it, so ghost mode alone holds the step back,
  // before it even asks for a swarm.
  EXPECT_EQ(step(receipts_from(5), kDue, true), FirstSetRetryTally{});
  EXPECT_EQ(asked_, 0u);
  EXPECT_EQ(record_text(), armed);
  // Ghost mode still removes a retry that is over.
  contact("bob", messenger_store::kTrustBlocked);
  EXPECT_EQ(step(receipts_from(5), kDue, true), FirstSetRetryTally{.cleared = 1});

  // The blocked contact cost the record its place, so trust and record are both set up again
  // before the stop is tried.
  SetUp();
  const auto rearmed = record_text();
  std::stop_source raise;
  step(receipts_from(5), kDue, false, 0, &raise);
  // The relays are written side by side: the stop leaves each asked at most once.
  EXPECT_GE(exchanges(), 1u);
  for (const auto& relay : relays_) EXPECT_LE(relay.sent().size(), 1u);
  // An interrupted step counts no attempt and moves no due time, so the same re-send is still due
  // later.
  EXPECT_EQ(record_text(), rearmed);
  EXPECT_EQ(first_row_status(), "Failed");
}

}  // namespace
