#include "rehearsal/tally.h"

#include <gtest/gtest.h>

#include "rehearsal/conversation.h"

namespace rehearsal {
namespace {

using std::chrono::milliseconds;

TEST(RehearsalTally, CountsEachRecipientsCopyAndTheLatencyToItsFirstShowing) {
  Tally tally;
  const Clock::time_point t0 = Clock::now();
  // A pair message, accepted and shown once after 100 ms (and again at a later look).
  tally.sent("rh0-1", 0, {1}, t0);
  tally.sender_row("rh0-1", "Sending", t0);
  tally.sender_row("rh0-1", "AcceptedByRelay", t0 + milliseconds(40));
  tally.sender_row("rh0-1", "Acked", t0 + milliseconds(80));
  tally.seen("rh0-1", 1, 1, t0 + milliseconds(100));
  tally.seen("rh0-1", 1, 1, t0 + milliseconds(900));
  // A group message: one recipient shown it twice after 300 ms, the other never.
  tally.sent("rh1-1", 2, {3, 4}, t0);
  tally.sender_row("rh1-1", "Degraded", t0 + milliseconds(250));
  tally.seen("rh1-1", 3, 2, t0 + milliseconds(300));
  // Not accepted and not shown: neither delivered nor lost.
  tally.sent("rh0-2", 1, {0}, t0);
  tally.sender_row("rh0-2", "Failed", t0);
  // Not accepted yet shown: delivered all the same.
  tally.sent("rh0-3", 1, {0}, t0);
  tally.seen("rh0-3", 0, 1, t0 + milliseconds(200));
  // Looks at what the tally never sent, or at someone it was not sent to, change nothing.
  tally.seen("rh9-9", 1, 1, t0);
  tally.seen("rh0-2", 7, 1, t0);

  const Figures figures = tally.figures();
  EXPECT_EQ(figures.sent, 5u);
  EXPECT_EQ(figures.accepted, 3u);
  EXPECT_EQ(figures.delivered, 3u);
  EXPECT_EQ(figures.lost, 1u);
  EXPECT_EQ(figures.duplicated, 1u);
  EXPECT_EQ(figures.resurrected, 0u);
  EXPECT_EQ(figures.never_accepted, 2u);  // "Failed" with no reason said, and no row at all
  EXPECT_EQ(figures.p50, milliseconds(200));
  EXPECT_EQ(figures.p99, milliseconds(300));
  EXPECT_FALSE(tally.settled());
  EXPECT_EQ(tally.missing(), std::vector<std::string>{"rh1-1 → client 4"});
  EXPECT_EQ(tally.doubled(), std::vector<std::string>{"rh1-1 at client 3 ×2"});
  EXPECT_EQ(tally.unaccepted(), (std::vector<std::string>{"rh0-2: Failed", "rh0-3: no row"}));
  // The slowest say when the sender's row was first seen accepted, where it was.
  EXPECT_EQ(tally.slowest(3),
            (std::vector<std::string>{
                "rh1-1 → client 3 after 300 ms (from client 2, 0 ms after the first message, its "
                "row accepted after 250 ms)",
                "rh0-3 → client 0 after 200 ms (from client 1, 0 ms after the first message)",
                "rh0-1 → client 1 after 100 ms (from client 0, 0 ms after the first message, its "
                "row accepted after 40 ms)"}));

  // Settled once every accepted copy is shown and no sender's row is missing or "Sending".
  tally.seen("rh1-1", 4, 1, t0 + milliseconds(5000));
  EXPECT_FALSE(tally.settled()) << "rh0-3 has no row yet";
  tally.sender_row("rh0-3", "Sending", t0);
  EXPECT_FALSE(tally.settled());
  tally.sender_row("rh0-3", "Failed", t0);
  EXPECT_TRUE(tally.settled());
  EXPECT_EQ(tally.figures().lost, 0u);
}

// A group message's row reads accepted once any member's copy was taken: each recipient's copy
// is seen accepted at the first look after that at which its sender no longer holds it to send
// again, and a copy always held is said to be so.
TEST(RehearsalTally, AGroupCopyIsSeenAcceptedOnceItsSenderNoLongerHoldsIt) {
  Tally tally;
  const Clock::time_point t0 = Clock::now();
  tally.sent("rh1-1", 2, {3, 4}, t0);
  tally.group_copy("rh1-1", 3, false, t0 + milliseconds(10));  // before the row: nothing yet
  tally.sender_row("rh1-1", "Degraded", t0 + milliseconds(250));
  tally.group_copy("rh1-1", 3, true, t0 + milliseconds(250));
  tally.group_copy("rh1-1", 4, false, t0 + milliseconds(250));
  tally.group_copy("rh1-1", 3, false, t0 + milliseconds(9000));
  tally.group_copy("rh1-1", 4, false, t0 + milliseconds(9500));  // the first look stands
  tally.sent("rh1-2", 2, {3}, t0 + milliseconds(1000));
  tally.sender_row("rh1-2", "Degraded", t0 + milliseconds(1200));
  tally.group_copy("rh1-2", 3, true, t0 + milliseconds(1200));
  tally.seen("rh1-1", 3, 1, t0 + milliseconds(9600));
  tally.seen("rh1-1", 4, 1, t0 + milliseconds(400));
  tally.seen("rh1-2", 3, 1, t0 + milliseconds(3000));
  EXPECT_EQ(tally.slowest(3),
            (std::vector<std::string>{
                "rh1-1 → client 3 after 9600 ms (from client 2, 0 ms after the first message, its "
                "row accepted after 250 ms, this copy accepted after 9000 ms)",
                "rh1-2 → client 3 after 2000 ms (from client 2, 1000 ms after the first message, "
                "its row accepted after 200 ms, this copy not seen accepted)",
                "rh1-1 → client 4 after 400 ms (from client 2, 0 ms after the first message, its "
                "row accepted after 250 ms, this copy accepted after 250 ms)"}));
}

TEST(RehearsalTally, RefusalsByDesignCountApartOnlyWhenTheirRowShowsThem) {
  Tally tally;
  const Clock::time_point t0 = Clock::now();
  for (const char* tag : {"rh0-5", "rh0-10", "rh1-5", "rh1-10"}) tally.sent(tag, 1, {0}, t0);
  tally.refused_by_design("rh0-5");
  tally.sender_row("rh0-5", "Failed", t0);
  tally.refused_by_design("rh0-10");  // a refusal that left no row the person could see
  tally.refused_by_design("rh1-5");
  tally.sender_row("rh1-5", "Sending", t0);
  tally.sender_row("rh1-10", "Failed", t0);  // an ordinary failure
  tally.refused_by_design("rh9-9");      // never sent: nothing to count

  EXPECT_EQ(tally.refused_as_designed(), 1u);
  EXPECT_EQ(tally.refusals_not_shown(),
            (std::vector<std::string>{"rh0-10: no row", "rh1-5: Sending"}));
  EXPECT_EQ(tally.unaccepted(),
            (std::vector<std::string>{"rh0-10: no row", "rh1-10: Failed", "rh1-5: Sending"}));
  const Figures figures = tally.figures();
  EXPECT_EQ(figures.sent, 4u);
  EXPECT_EQ(figures.accepted, 0u);
  EXPECT_EQ(figures.lost, 0u);
  EXPECT_EQ(figures.never_accepted, 3u);  // the refusal shown as designed is counted apart
}

// Retry keeps one message; a deletion before any relay took it means it must reach nobody; a
// failure shown with its reason is a fate, one without a reason or a row that never leaves
// "Sending" is not.
TEST(RehearsalTally, RetriesDeletionsAndFailuresWithTheirReasons) {
  Tally tally;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* tag;
    std::vector<std::pair<const char*, const char*>> rows;  // status, reason; "retry", "delete"
    bool shown;
    size_t delivered, resurrected, never_accepted, lost;
  };
  const Case cases[] = {
      {"rh0-1", {{"Failed", "relay-unreachable"}, {"retry", ""}, {"Acked", ""}}, true, 1, 0, 0, 0},
      {"rh0-2",
       {{"Failed", "relay-unreachable"}, {"retry", ""}, {"Sending", ""}},
       false,
       0,
       0,
       1,
       0},
      {"rh0-3", {{"Failed", "relay-unreachable"}, {"delete", ""}}, false, 0, 0, 0, 0},
      {"rh0-4", {{"Failed", ""}, {"delete", ""}}, true, 0, 1, 0, 0},
      {"rh0-5", {{"Failed", "relay-unreachable"}}, false, 0, 0, 0, 0},
      {"rh0-6", {{"Failed", ""}}, false, 0, 0, 1, 0},
      {"rh0-7", {{"Degraded", ""}, {"delete", ""}}, false, 0, 0, 0, 1},  // too late to delete
  };
  for (const Case& c : cases) {
    Tally one;
    one.sent(c.tag, 0, {1}, t0);
    for (const auto& [status, reason] : c.rows) {
      if (std::string_view(status) == "retry") {
        one.retried(c.tag);
      } else if (std::string_view(status) == "delete") {
        one.deleted(c.tag);
      } else {
        one.sender_row(c.tag, status, t0, reason);
      }
    }
    if (c.shown) one.seen(c.tag, 1, 1, t0 + milliseconds(10));
    const Figures f = one.figures();
    EXPECT_EQ(f.sent, 1u) << c.tag;
    EXPECT_EQ(f.delivered, c.delivered) << c.tag;
    EXPECT_EQ(f.resurrected, c.resurrected) << c.tag;
    EXPECT_EQ(f.never_accepted, c.never_accepted) << c.tag;
    EXPECT_EQ(f.lost, c.lost) << c.tag;
    EXPECT_EQ(f.clean(), c.delivered == 1) << c.tag;
  }
  tally.sent("rh1-1", 2, {3}, t0);
  tally.deleted("rh1-1");
  tally.sender_row("rh1-1", "Acked", t0);  // a row read before the deletion took effect
  tally.seen("rh1-1", 3, 1, t0);
  EXPECT_EQ(tally.resurrected(), std::vector<std::string>{"rh1-1 → client 3"});
  EXPECT_TRUE(tally.settled());
}

// A file that ended "Failed" because a relay did not answer or was full is counted, once for
// each recipient; one refused by design, one refused for its size and a text are not.
TEST(RehearsalTally, FilesFailedForARelayAreCounted) {
  Tally tally;
  const Clock::time_point t0{};
  const struct {
    const char* tag;
    bool file;
    bool by_design;
    const char* reason;
  } rows[] = {{"rh0-1", true, false, "relay-unreachable"},
              {"rh0-2", true, false, "relay-out-of-capacity"},
              {"rh0-3", true, true, "route-unavailable"},
              {"rh0-4", true, false, "attachment-too-large"},
              {"rh0-5", false, false, "relay-unreachable"}};
  for (const auto& row : rows) {
    tally.sent(row.tag, 0, {1, 2}, t0);
    if (row.file) tally.file(row.tag);
    if (row.by_design) tally.refused_by_design(row.tag);
    tally.sender_row(row.tag, "Failed", t0, row.reason);
  }
  EXPECT_EQ(tally.figures().files_failed_for_relays, 4u);
  EXPECT_EQ(tally.figures().never_accepted, 0u) << "each has a fate";
}

// A row deleted from this device only, after an attempt that may have reached a relay, has a
// fate either way: shown, it is delivered, not resurrected; never shown, it is not lost.
TEST(RehearsalTally, AMessageDeletedFromThisDeviceOnlyMayArriveOrNot) {
  Tally tally;
  const Clock::time_point t0{};
  for (const char* tag : {"rh0-1", "rh0-2"}) {
    tally.sent(tag, 0, {1}, t0);
    tally.sender_row(tag, "WaitingForNetwork", t0);
    tally.deleted_on_this_device(tag);
  }
  tally.seen("rh0-1", 1, 1, t0 + milliseconds(500));
  const Figures figures = tally.figures();
  EXPECT_EQ(figures.delivered, 1u);
  EXPECT_EQ(figures.resurrected, 0u);
  EXPECT_EQ(figures.lost, 0u);
  EXPECT_EQ(figures.never_accepted, 0u);
  EXPECT_TRUE(tally.settled());
}

TEST(RehearsalTally, ClosingLine) {
  const Figures figures{.sent = 1200,
                        .accepted = 1190,
                        .delivered = 1190,
                        .lost = 0,
                        .duplicated = 0,
                        .p50 = milliseconds(850),
                        .p95 = milliseconds(4100),
                        .p99 = milliseconds(12003)};
  EXPECT_EQ(figures.closing_line(),
            "rehearsal: 1200 sent, 1190 accepted by relays, 1190 delivered, 0 lost, 0 "
            "duplicated, 0 resurrected, 0 never accepted, p50 850 ms, p95 4100 ms, p99 12003 ms, "
            "0 waited for a client cut off on purpose (longest 0 ms), 0 files failed for a relay killed, "
            "cut off or full");
  const Figures waited{.waited = 3, .waited_longest = milliseconds(31000)};
  EXPECT_EQ(waited.closing_line(),
            "rehearsal: 0 sent, 0 accepted by relays, 0 delivered, 0 lost, 0 duplicated, 0 "
            "resurrected, 0 never accepted, p50 0 ms, p95 0 ms, p99 0 ms, 3 waited for a client "
            "cut off on purpose (longest 31000 ms), 0 files failed for a relay killed, cut off or full");
}

// A copy whose sender or recipient was cut off on purpose at some moment between its send and
// its showing waited for that person: its time is counted apart, never dropped, and the others'
// percentiles leave it out.
TEST(RehearsalTally, CopiesThatWaitedForAClientCutOffOnPurposeCountApart) {
  const Clock::time_point t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + milliseconds(ms); };
  struct Case {
    const char* what;
    size_t away;   // the client cut off
    int from, to;  // its spell; to < 0 while it lasts
    bool waited;
  };
  // Client 0 sends at 1000 ms to client 1, shown at 9000 ms.
  const Case cases[] = {
      {"the sender offline while it sends", 0, 500, 4000, true},
      {"the sender killed after it sent", 0, 1700, 6000, true},
      {"the recipient down and never back", 1, 2000, -1, true},
      {"the recipient back before the send", 1, 0, 900, false},
      {"the recipient cut off after the showing", 1, 9500, 20000, false},
      {"someone else cut off meanwhile", 2, 2000, 5000, false},
  };
  for (const Case& c : cases) {
    Tally tally;
    tally.sent("rh0-1", 0, {1}, at(1000));
    tally.sent("rh0-2", 1, {0}, at(20000));  // well after every spell but the endless one
    tally.away(c.away, at(c.from));
    if (c.to >= 0) tally.back(c.away, at(c.to));
    tally.seen("rh0-1", 1, 1, at(9000));
    tally.seen("rh0-2", 0, 1, at(20500));
    const Figures f = tally.figures();
    EXPECT_EQ(f.delivered, 2u) << c.what;
    // The endless spell holds back the later message too.
    const bool endless = c.to < 0;
    EXPECT_EQ(f.waited, (c.waited ? 1u : 0u) + (endless ? 1u : 0u)) << c.what;
    EXPECT_EQ(f.waited_longest, milliseconds(c.waited ? 8000 : 0)) << c.what;
    EXPECT_EQ(f.p99, milliseconds(c.waited ? (endless ? 0 : 500) : 8000)) << c.what;
    const std::vector<std::string> slowest = tally.slowest(1);
    ASSERT_EQ(slowest.size(), 1u) << c.what;
    const std::string line =
        "rh0-1 → client 1 after 8000 ms (from client 0, 0 ms after the first message)";
    EXPECT_EQ(slowest[0], c.waited ? line + ", waited for client " + std::to_string(c.away) +
                                         " cut off on purpose"
                                   : line)
        << c.what;
  }
}

TEST(RehearsalTally, NearestRankPercentiles) {
  std::vector<milliseconds> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(milliseconds(i));
  const struct {
    std::vector<milliseconds> values;
    unsigned p;
    milliseconds expected;
  } cases[] = {
      {{}, 50, milliseconds(0)},
      {{milliseconds(7)}, 99, milliseconds(7)},
      {{milliseconds(3), milliseconds(1), milliseconds(2)}, 50, milliseconds(2)},
      {{milliseconds(1), milliseconds(2)}, 50, milliseconds(1)},
      {hundred, 50, milliseconds(50)},
      {hundred, 99, milliseconds(99)},
      {hundred, 100, milliseconds(100)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percentile(c.values, c.p), c.expected) << c.values.size() << " values, p" << c.p;
}

TEST(RehearsalTally, FindsTheTagOfAMessageInItsBody) {
  const struct {
    std::string body, tag;
  } cases[] = {
      {"[rh3-17] message 17 of client-4 in conversation 3", "rh3-17"},
      {"/tmp/rehearsal/files/rh2-5.txt", "rh2-5"},
      {R"({"blob_id":"b-1","filename":"rh10-100.txt","size":2048})", "rh10-100"},
      {"rh0-1", "rh0-1"},
      {"hello", ""},
      {"shrh1-2 is inside a word", ""},
      {"rh-3 has no conversation", ""},
      {"rh12- has no number", ""},
      {"rh1-2-3 has one dash too many, rh4-5 not", "rh4-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_in(c.body), c.tag) << c.body;
}

}  // namespace
}  // namespace rehearsal
