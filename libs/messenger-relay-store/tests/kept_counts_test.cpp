// The kept counts (each mailbox's envelope_count and total_bytes, the relay's "held_envelopes",
// "stored_bytes" and "registered_mailboxes") against a full recount of the rows, after every step
// of a long random mix of the writes that add or remove envelopes or mailboxes (abandoned
// mailboxes swept, and registrations that the mailbox cap admits or refuses, among them), some of
// them inside writer batches whose jobs are rolled back.
#include <gtest/gtest.h>

#include <random>

#include "mail_test_util.h"

namespace {

using namespace mail_test;

constexpr int kSteps = 700;
// The last one is seldom written to, so that it falls idle and the sweep removes it as
// abandoned; the mix registers it again, or the spare one, which is never written to, in its
// place. The mailbox cap leaves room for only one of the two.
const std::vector<std::string> kMailboxes = {"mb-0", "mb-1", "mb-2", "mb-idle"};
const std::string kSpareMailbox = "mb-spare";

RelayStoreLimits tight_limits() {
  RelayStoreLimits limits = mail_limits();
  // Low enough that the random mix also meets every quota refusal.
  limits.max_envelopes_per_mailbox = 12;
  limits.max_pending_envelopes = 30;
  limits.max_mailbox_bytes = 2400;
  // Mailboxes left empty for three hours go in the sweep; the mix registers them again.
  limits.abandoned_mailbox_ttl_secs = 3 * 3600;
  limits.max_mailboxes = 4;
  return limits;
}

// Every kept count equals what the rows say; `step` names the step for the failure message.
void expect_counts_match_rows(FileStore& s, const std::string& step) {
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM mailboxes m WHERE m.envelope_count !="
                     " (SELECT COUNT(*) FROM envelopes e WHERE e.mailbox_id = m.id);"),
            0)
      << step;
  EXPECT_EQ(s.scalar("SELECT value FROM relay_accounting WHERE key = 'held_envelopes';"),
            s.scalar("SELECT COUNT(*) FROM envelopes;"))
      << step;
  EXPECT_EQ(MUST(s.store().admin_stats()).stored_envelopes,
            s.scalar("SELECT COUNT(*) FROM envelopes;"))
      << step;
  EXPECT_EQ(s.scalar("SELECT value FROM relay_accounting WHERE key = 'registered_mailboxes';"),
            s.scalar("SELECT COUNT(*) FROM mailboxes;"))
      << step;
  EXPECT_EQ(MUST(s.store().admin_stats()).total_mailboxes,
            s.scalar("SELECT COUNT(*) FROM mailboxes;"))
      << step;
  s.expect_bytes_consistent();
}

class RandomMix {
 public:
  explicit RandomMix(FileStore& s) : s_(s), store_(s.store()) {
    for (const auto& mailbox : kMailboxes) MUST(store_.register_mailbox(mailbox, kOwner, now_));
  }

  // Sweeps that removed an abandoned mailbox, and registrations refused at the mailbox cap.
  int abandoned_sweeps() const { return abandoned_sweeps_; }
  int refused_registrations() const { return refused_registrations_; }

  // One random write; answers its name.
  std::string step() {
    now_ += pick(0, 90);
    switch (pick(0, 99) / 10) {
      case 0:
      case 1:
        (void)enqueue(fresh());
        return "enqueue";
      case 2:
        (void)durable(fresh());
        return "durable enqueue";
      case 3:
        if (sent_.empty()) return "nothing";
        // A retry by the same sender, through either endpoint.
        (void)(pick(0, 1) ? enqueue(sent_[pick_index()]) : durable(sent_[pick_index()]));
        return "repeated enqueue";
      case 4: {
        // A peer's copy: a new envelope or one this relay may hold already.
        const Envelope& copy = pick(0, 1) || sent_.empty() ? fresh() : sent_[pick_index()];
        (void)store_.enqueue_replica(copy, now_ + copy.header.ttl_secs, now_);
        return "replica";
      }
      case 5:
      case 6:
        (void)store_.ack(random_mailbox(), kOwner, some_ids(), now_);
        return "ack";
      case 7: {
        int64_t mailboxes = s_.scalar("SELECT COUNT(*) FROM mailboxes;");
        MUST(store_.cleanup_expired(now_));
        if (s_.scalar("SELECT COUNT(*) FROM mailboxes;") < mailboxes) ++abandoned_sweeps_;
        return "sweep";
      }
      case 8:
        if (pick(0, 2) == 0) {
          (void)store_.wipe_mailbox(random_mailbox(), kOwner);
          return "wipe";
        }
        if (auto name = pick(0, 1) ? kMailboxes.back() : kSpareMailbox; !registered(name)) {
          bool room = s_.scalar("SELECT COUNT(*) FROM mailboxes;") < 4;
          auto registration = store_.register_mailbox(name, kOwner, now_);
          EXPECT_EQ(bool(registration), room) << name;
          if (!registration) {
            EXPECT_EQ(registration.error(), RelayError::QuotaExceeded);
            ++refused_registrations_;
          }
          return "registration";
        }
        [[fallthrough]];
      default:
        return batch();
    }
  }

 private:
  bool registered(const std::string& mailbox) {
    auto statement = MUST(s_.db().prepare("SELECT COUNT(*) FROM mailboxes WHERE id = ?1;"));
    MUST(statement.bind_text(1, mailbox));
    MUST(statement.step());
    return statement.column_int64(0) > 0;
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  size_t pick_index() { return size_t(pick(0, int(sent_.size()) - 1)); }
  const std::string& random_mailbox() {
    return pick(0, 59) == 0 ? kMailboxes.back() : kMailboxes[size_t(pick(0, 2))];
  }

  const Envelope& fresh() {
    static const uint32_t kLives[] = {60, 300, 3600};
    sent_.push_back(make_envelope("env-" + std::to_string(next_id_++), random_mailbox(),
                                  size_t(pick(20, 200)), uint8_t(pick(0, 255)),
                                  kLives[pick(0, 2)]));
    return sent_.back();
  }

  std::vector<std::string> some_ids() {
    std::vector<std::string> ids = {"never-held"};
    for (int i = pick(0, 4); i > 0 && !sent_.empty(); --i) {
      ids.push_back(sent_[pick_index()].header.envelope_id);
    }
    if (!ids.empty() && pick(0, 1)) ids.push_back(ids.back());  // the same id twice
    return ids;
  }

  bool enqueue(const Envelope& envelope) {
    return bool(
        store_.enqueue_with_contact_gate(envelope, kSender, std::nullopt, ContactToken{}, now_));
  }
  bool durable(const Envelope& envelope) {
    return bool(store_.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt,
                                                         ContactToken{}, now_));
  }

  // A writer batch of a few admissions and acknowledgements, each job kept or rolled back at
  // random; a batch without savepoints that has to run again is abandoned whole, as the writer
  // abandons it before its second run.
  std::string batch() {
    bool without_savepoints = pick(0, 1) == 1;
    MUST(store_.begin_batch(without_savepoints));
    for (int job = pick(1, 6); job > 0; --job) {
      MUST(store_.begin_job());
      bool ok = pick(0, 2) > 0 ? enqueue(fresh())
                               : bool(store_.ack(random_mailbox(), kOwner, some_ids(), now_));
      MUST(store_.end_job(ok && pick(0, 3) > 0));
    }
    if (store_.batch_needs_rerun()) {
      store_.abandon_batch();
      return "abandoned batch";
    }
    MUST(store_.commit_batch());
    return without_savepoints ? "batch without savepoints" : "batch with savepoints";
  }

  FileStore& s_;
  RelayStore& store_;
  std::mt19937 random_{20261219};
  int64_t now_ = 1'800'000'000;
  int next_id_ = 0;
  int abandoned_sweeps_ = 0;
  int refused_registrations_ = 0;
  std::vector<Envelope> sent_;
};

TEST(RelayKeptCounts, MatchARecountAfterEveryStepOfARandomMix) {
  FileStore s(tight_limits());
  RandomMix mix(s);
  for (int i = 0; i < kSteps; ++i) {
    std::string name = mix.step();
    expect_counts_match_rows(s, "step " + std::to_string(i) + " (" + name + ")");
    if (HasFailure()) return;
  }
  // The mix did reach the states worth checking.
  EXPECT_GT(s.scalar("SELECT value FROM relay_accounting WHERE key = 'expired_envelopes';"), 0);
  EXPECT_GT(s.scalar("SELECT value FROM relay_accounting WHERE key = 'rejected_quota';"), 0);
  EXPECT_GT(s.scalar("SELECT value FROM relay_accounting WHERE key = 'duplicate_receipts';"), 0);
  EXPECT_GT(s.scalar("SELECT value FROM relay_accounting WHERE key = 'replicas_received';"), 0);
  EXPECT_GT(s.scalar("SELECT value FROM relay_accounting WHERE key = 'delivered_envelopes';"), 0);
  EXPECT_GT(mix.abandoned_sweeps(), 0);
  EXPECT_GT(mix.refused_registrations(), 0);
}

// A poll, with or without a cursor, walks the mailbox's index in the answer's order: no sort of
// the mailbox's rows and no scan of the table, however many rows it holds.
TEST(RelayKeptCounts, PollReadsItsPageFromTheIndex) {
  FileStore s;
  for (std::string_view where : {"mailbox_id = 'm' AND expires_at > 5",
                                 "mailbox_id = 'm' AND expires_at > 5"
                                 " AND (received_at, rowid) > (7, 9)"}) {
    auto plan =
        MUST(s.db().prepare("EXPLAIN QUERY PLAN SELECT size_bytes, envelope FROM envelopes WHERE " +
                            std::string(where) + " ORDER BY received_at, rowid LIMIT 10;"));
    std::string steps;
    while (MUST(plan.step())) steps += plan.column_text(3) + "\n";
    EXPECT_NE(steps.find("envelopes_mailbox_order"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
    if (where.find("rowid") != std::string_view::npos) {
      EXPECT_NE(steps.find("received_at>?"), std::string::npos)
          << "cursor not in the range: " << steps;
    }
  }
}

// The sweep's reads and deletes of what expired go through an index of the expiry, so that an
// hourly sweep reads what expired and not the whole of each table (for blobs, whose expiry sits
// behind their bytes, a walk would read every blob).
TEST(RelayKeptCounts, SweepFindsWhatExpiredThroughAnIndex) {
  FileStore s;
  const struct {
    std::string_view statement;
    std::string_view index;
  } cases[] = {
      {"SELECT mailbox_id, size_bytes FROM envelopes WHERE expires_at <= 5", "envelopes_expiry"},
      {"DELETE FROM envelopes WHERE expires_at <= 5", "envelopes_expiry"},
      {"SELECT COUNT(*), COALESCE(SUM(size_bytes), 0) FROM blobs WHERE expires_at <= 5",
       "COVERING INDEX blobs_expiry"},
      {"DELETE FROM blobs WHERE expires_at <= 5", "blobs_expiry"},
      {"DELETE FROM envelope_acks WHERE acked_at <= 5", "envelope_acks_age"},
      {"DELETE FROM spent_tokens WHERE spent_at <= 5", "spent_tokens_age"},
  };
  for (const auto& c : cases) {
    auto plan = MUST(s.db().prepare("EXPLAIN QUERY PLAN " + std::string(c.statement) + ";"));
    std::string steps;
    while (MUST(plan.step())) steps += plan.column_text(3) + "\n";
    EXPECT_NE(steps.find(c.index), std::string::npos) << c.statement << ":\n" << steps;
  }
}

}  // namespace
