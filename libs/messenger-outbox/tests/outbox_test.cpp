/*
 * Drives the outbox against a real journal file in a temporary directory. Tests either call the
 * outbox or write journal text by hand, then compare three things: the entry in memory, the exact
 * bytes on disk and the entry that a second open rebuilds from them. Journal text is built with
 * the same encoder the outbox events use, so the comparisons are byte for byte.
 */
#include "messenger_outbox/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace messenger_outbox {
namespace {

namespace fs = std::filesystem;
using S = DeliveryState;
using Kind = OutboxError::Kind;

// `dir_` is only a name below the fresh `root_` and does not exist after SetUp, so creating it is
// left to the outbox or to write_journal. Tests may point `dir_` elsewhere, but it should stay
// under `root_`, which is what TearDown removes.
class OutboxTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/outbox-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "profile";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path journal() const { return dir_ / "outbox.journal"; }
  // A missing journal reads as an empty string, the same as an empty one. Tests that care about
  // the difference ask fs::exists.
  std::string read_journal() const {
    std::ifstream in(journal(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces any earlier content. The temporary stream closes at the end of the statement, so the
  // text is in the file before the next open reads it.
  void write_journal(std::string_view text) {
    fs::create_directories(dir_);
    std::ofstream(journal(), std::ios::binary) << text;
  }
  // Each call replays the journal into a new value, so a second open in a test stands for a
  // restart.
  Outbox open(uint64_t quorum = 4) { return MUST(Outbox::open(dir_, quorum)); }

  // Only the body varies, so equal bodies give equal ids and different bodies give different ones.
  static MessageInput letter(std::string_view body) {
    MessageInput input;
    input.conversation_id = std::string(64, 'c');
    input.body = base::to_bytes(body);
    return input;
  }

  fs::path root_;
  fs::path dir_;
};

// The line feed is part of the record: a last line without it counts as torn and is dropped on
// open.
std::string line(const Event& event) { return encode_event(event) + "\n"; }

// A failed ASSERT returns from this helper only; the calling test carries on.
void expect_error(const Result<void>& result, const OutboxError& error) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), error) << display(result.error());
}

TEST_F(OutboxTest, FirstEnqueueCreatesTheDirectoryAndAnOwnerOnlyJournal) {
  dir_ = root_ / "a" / "b";
  Outbox outbox = open();
  EXPECT_TRUE(fs::is_directory(dir_));
  // Opening makes the directory but no journal; the first event written creates the file.
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(outbox.pending().empty());

  Entry entry = MUST(outbox.enqueue(letter("hi")));
  EXPECT_EQ(entry, (Entry{compute_cid(letter("hi")), std::string(64, 'c')}));
  EXPECT_EQ(entry.state, S::Queued);
  struct stat st {};
  ASSERT_EQ(::stat(journal().c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_journal(), line(Enqueued{entry.cid, entry.conversation_id}));
}

TEST_F(OutboxTest, EnqueueingTheSameLetterTwiceWritesOneLine) {
  Outbox outbox = open();
  Entry first = MUST(outbox.enqueue(letter("x")));
  MUST(outbox.transition(first.cid, S::Encrypting));
  std::string before = read_journal();
  // The same content gives the same id, so the existing entry comes back in its present state.
  // Resetting it to Queued would lose the move to Encrypting.
  Entry second = MUST(outbox.enqueue(letter("x")));
  EXPECT_EQ(second, *outbox.get(first.cid));
  EXPECT_EQ(second.state, S::Encrypting);
  EXPECT_EQ(read_journal(), before);
  EXPECT_EQ(outbox.pending(), std::vector<std::string>{first.cid});
}

TEST_F(OutboxTest, QuorumCountsDistinctRelays) {
  Outbox outbox = open(4);
  std::string cid = MUST(outbox.enqueue(letter("q"))).cid;
  MUST(outbox.transition(cid, S::Encrypting));
  MUST(outbox.transition(cid, S::Sending));
  // The first receipt moves a letter from Sending to AcceptedByRelay by itself, without a
  // transition call.
  MUST(outbox.record_relay_receipt(cid, "r1"));
  EXPECT_EQ(outbox.get(cid)->state, S::AcceptedByRelay);
  // After r1 these four receipts add only r2 and r3, so the count stands at 3 of 4 and the quorum
  // is refused until r4 reports.
  for (const char* relay : {"r2", "r2", "r3", "r1"}) MUST(outbox.record_relay_receipt(cid, relay));
  expect_error(outbox.transition(cid, S::Quorum), OutboxError::quorum_not_reached(3, 4));
  MUST(outbox.record_relay_receipt(cid, "r4"));
  MUST(outbox.transition(cid, S::Quorum));
  // Delivered cannot be claimed from Quorum by a transition; recording the acknowledgement is what
  // moves the letter there.
  expect_error(outbox.transition(cid, S::Delivered), OutboxError::missing_evidence(S::Delivered));
  MUST(outbox.record_recipient_ack(cid));

  Entry expected{cid, std::string(64, 'c'), {"r1", "r2", "r3", "r4"}, true, false, S::Delivered};
  EXPECT_EQ(*outbox.get(cid), expected);
  EXPECT_EQ(outbox.pending(), std::vector<std::string>{cid});
  // The replay rebuilds the same entry.
  EXPECT_EQ(*open(4).get(cid), expected);
}

TEST_F(OutboxTest, AcknowledgementBeforeQuorumEndsInDelivered) {
  Outbox outbox = open(1);
  std::string cid = MUST(outbox.enqueue(letter("a"))).cid;
  MUST(outbox.transition(cid, S::Encrypting));
  MUST(outbox.transition(cid, S::Sending));
  MUST(outbox.record_relay_receipt(cid, "r1"));
  MUST(outbox.transition(cid, S::AcceptedByRelay));  // again, now that a relay is listed
  MUST(outbox.record_recipient_ack(cid));
  EXPECT_EQ(outbox.get(cid)->state, S::AcceptedByRelay);
  EXPECT_TRUE(outbox.get(cid)->recipient_acked);
  // The acknowledgement that came early was kept as a flag without changing the state. Reaching
  // Quorum now carries the letter straight on to Delivered, and a replay must end in the same
  // place.
  MUST(outbox.transition(cid, S::Quorum));
  EXPECT_EQ(outbox.get(cid)->state, S::Delivered);
  EXPECT_EQ(open(1).get(cid)->state, S::Delivered);
}

TEST_F(OutboxTest, QuorumZeroIsOne) {
  Outbox outbox = open(0);
  EXPECT_EQ(outbox.quorum(), 1u);
  std::string cid = MUST(outbox.enqueue(letter("z"))).cid;
  MUST(outbox.transition(cid, S::Encrypting));
  MUST(outbox.transition(cid, S::Sending));
  // The state is judged before the evidence: from Sending this is an illegal move, not a quorum of
  // 0/1.
  expect_error(outbox.transition(cid, S::Quorum), OutboxError::illegal(S::Sending, S::Quorum));
  MUST(outbox.record_relay_receipt(cid, "only"));
  MUST(outbox.transition(cid, S::Quorum));
}

// Puts one letter in `from` through a replayed journal (replay trusts its moves).
struct LetterState {
  S from;
  // The defaults supply enough evidence for a quorum of 2 and for Read, so in the main table the
  // pair of states alone decides the outcome.
  int relays = 2;
  bool read = true;
};
constexpr std::string_view kCid = "cid-1";

// The transition goes last so that the state it names stands, whatever the receipts before it did
// to the entry.
std::string journal_in_state(const LetterState& setup) {
  std::string text = line(Enqueued{std::string(kCid), "conv"});
  for (int i = 0; i < setup.relays; ++i)
    text += line(RelayReceipt{std::string(kCid), "relay" + std::to_string(i)});
  if (setup.read) text += line(ReadReceipt{std::string(kCid)});
  return text + line(Transition{std::string(kCid), setup.from});
}

TEST_F(OutboxTest, TransitionTable) {
  // All 13 states are paired with each other, 169 moves in total. Draft and AcceptedByDevice have
  // no row among the allowed moves, so leaving them is always illegal.
  constexpr S kAll[] = {
      S::Draft,  S::Queued,           S::Encrypting, S::Sending, S::AcceptedByRelay,
      S::Quorum, S::AcceptedByDevice, S::Delivered,  S::Read,    S::Retrying,
      S::Failed, S::Cancelled,        S::Expired};
  struct Allowed {
    S from;
    std::vector<S> to;
  };
  const Allowed allowed[] = {
      {S::Queued, {S::Encrypting, S::Retrying, S::Failed, S::Expired}},
      {S::Encrypting, {S::Sending, S::Retrying, S::Failed, S::Expired}},
      {S::Sending, {S::AcceptedByRelay, S::Retrying, S::Failed, S::Expired}},
      {S::AcceptedByRelay, {S::AcceptedByRelay, S::Quorum, S::Retrying, S::Failed, S::Expired}},
      {S::Quorum, {S::Retrying, S::Failed, S::Expired}},
      {S::Delivered, {S::Read}},
      {S::Retrying, {S::Sending}},
  };
  // The order of the tests matters. A finished state answers Terminal for every target, so Read ->
  // Read is terminal and not illegal. Pairs in none of the groups are illegal, such as Delivered
  // -> Failed.
  auto expected = [&](S from, S to) -> std::optional<OutboxError> {
    if (from == S::Read || from == S::Failed || from == S::Cancelled || from == S::Expired)
      return OutboxError::terminal(from, to);
    // The replayed letter has a read receipt but no acknowledgement, so this also shows that the
    // former does not stand in for the latter.
    if (from == S::Quorum && to == S::Delivered) return OutboxError::missing_evidence(to);
    for (const auto& a : allowed) {
      if (a.from == from && std::find(a.to.begin(), a.to.end(), to) != a.to.end())
        return std::nullopt;
    }
    return OutboxError::illegal(from, to);
  };

  for (S from : kAll) {
    for (S to : kAll) {
      SCOPED_TRACE(std::string(core_protocol::types::name(from)) + " -> " +
                   std::string(core_protocol::types::name(to)));
      // Rewritten for every pair, because an accepted move appends to the journal and would change
      // the start of the next one.
      write_journal(journal_in_state({from}));
      Outbox outbox = open(2);
      auto result = outbox.transition(kCid, to);
      auto error = expected(from, to);
      if (!error) {
        ASSERT_TRUE(result.has_value()) << display(result.error());
        EXPECT_EQ(outbox.get(kCid)->state, to);
        // An accepted move adds exactly one line; a refused one, below, leaves both the file and
        // the entry unchanged.
        EXPECT_EQ(read_journal(),
                  journal_in_state({from}) + line(Transition{std::string(kCid), to}));
      } else {
        expect_error(result, *error);
        EXPECT_EQ(outbox.get(kCid)->state, from);
        EXPECT_EQ(read_journal(), journal_in_state({from}));
      }
    }
  }

  struct Evidence {
    LetterState setup;
    S to;
    OutboxError error;
  };
  // Moves whose states are allowed but whose evidence is short. Repeating AcceptedByRelay with no
  // relay listed is illegal, Quorum reports how many of 2 relays it has, and Read needs a read
  // receipt.
  const Evidence refusals[] = {
      {{S::AcceptedByRelay, 0},
       S::AcceptedByRelay,
       OutboxError::illegal(S::AcceptedByRelay, S::AcceptedByRelay)},
      {{S::AcceptedByRelay, 0}, S::Quorum, OutboxError::quorum_not_reached(0, 2)},
      {{S::AcceptedByRelay, 1}, S::Quorum, OutboxError::quorum_not_reached(1, 2)},
      {{S::Delivered, 2, false}, S::Read, OutboxError::missing_evidence(S::Read)},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(std::string(core_protocol::types::name(r.setup.from)) + " -> " +
                 std::string(core_protocol::types::name(r.to)));
    write_journal(journal_in_state(r.setup));
    Outbox outbox = open(2);
    expect_error(outbox.transition(kCid, r.to), r.error);
    EXPECT_EQ(read_journal(), journal_in_state(r.setup));
  }

  std::string before = read_journal();
  Outbox outbox = open(2);
  // An unknown id is refused before anything is written, so the journal must stay byte for byte
  // the same.
  expect_error(outbox.transition("no-such-cid", S::Failed), OutboxError::cid_not_found());
  expect_error(outbox.record_relay_receipt("no-such-cid", "r"), OutboxError::cid_not_found());
  expect_error(outbox.record_recipient_ack("no-such-cid"), OutboxError::cid_not_found());
  EXPECT_EQ(read_journal(), before);
}

TEST_F(OutboxTest, PendingSkipsFinalStatesInEnqueueOrder) {
  // Ids chosen so that their byte order differs from the enqueue order.
  const std::pair<std::string, S> letters[] = {
      {"z-delivered", S::Delivered}, {"y-read", S::Read},           {"x-failed", S::Failed},
      {"w-queued", S::Queued},       {"v-cancelled", S::Cancelled}, {"u-expired", S::Expired},
      {"t-retrying", S::Retrying},
  };
  std::string text;
  for (const auto& [cid, state] : letters) {
    // Adds an empty line and one of only spaces and a tab after each enqueue; the replay must skip
    // complete blank lines.
    text += line(Enqueued{cid, "conv"}) + "\n   \t\n";
    if (state != S::Queued) text += line(Transition{cid, state});
  }
  write_journal(text);
  // Delivered still counts as pending because it can move on to Read. Sorting by id would have put
  // t-retrying first.
  EXPECT_EQ(open().pending(), (std::vector<std::string>{"z-delivered", "w-queued", "t-retrying"}));
}

TEST_F(OutboxTest, DamagedJournalsFailToOpen) {
  std::string good = line(Enqueued{"c1", "conv"});
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string message_start;
  };
  // Each text ends in a line feed, so even a bad last line counts as complete and is refused
  // instead of dropped as torn. In the final case the id is enqueued later in the file, but the
  // replay works in order and does not yet know it.
  const Case cases[] = {
      {"not an event", good + "{\"Sent\":{\"cid\":\"c1\"}}\n" + good, Kind::Io,
       "corrupt journal line: "},
      {"bad last line", good + "{\"Enqueued\":{\"cid\":\"c2\"}}\n", Kind::Io,
       "corrupt journal line: Enqueued: missing field `conversation_id`"},
      {"not UTF-8", good + "{\"RecipientAck\":{\"cid\":\"c\xff\"}}\n", Kind::Io,
       "corrupt journal line: "},
      {"unknown id", good + line(Transition{"c2", S::Failed}), Kind::CidNotFound, ""},
      {"receipt for an unknown id", line(RelayReceipt{"c1", "r"}) + good, Kind::CidNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_journal(c.text);
    auto outbox = Outbox::open(dir_, 4);
    ASSERT_FALSE(outbox.has_value());
    EXPECT_EQ(outbox.error().kind, c.kind);
    // Only the start of the message is compared; the rest comes from the decoder. An empty start
    // matches any message.
    EXPECT_EQ(outbox.error().message.substr(0, c.message_start.size()), c.message_start);
    EXPECT_EQ(read_journal(), c.text);  // nothing is repaired
  }
}

TEST_F(OutboxTest, TornLastLineIsDroppedAndTheJournalKeepsWorking) {
  std::string good = line(Enqueued{"c1", "conv"}) + line(Transition{"c1", S::Encrypting});
  // The second tail is a whole, valid event that lacks only its line feed. It is dropped too, so
  // the letter stays in Encrypting and not Sending.
  const std::pair<const char*, std::string> tails[] = {
      {"cut in a string", "{\"Transition\":{\"cid\":\"c"},
      {"cut before the line feed", encode_event(Transition{"c1", S::Sending})},
      {"cut in a UTF-8 sequence", "{\"RelayReceipt\":{\"cid\":\"c1\",\"relay\":\"\xe2\x82"},
      {"one brace", "{"},
      {"white space", "  "},
  };
  for (const auto& [name, tail] : tails) {
    SCOPED_TRACE(name);
    write_journal(good + tail);
    Outbox outbox = open();
    EXPECT_EQ(outbox.get("c1")->state, S::Encrypting);
    // Open itself cuts the file back to its last line feed. Otherwise the next event would be
    // joined to the torn tail, and the two together would make a corrupt line.
    EXPECT_EQ(read_journal(), good);
    MUST(outbox.transition("c1", S::Sending));
    EXPECT_EQ(open().get("c1")->state, S::Sending);
  }

  // A journal holding nothing but a torn line.
  write_journal("{\"Enqueued\":{\"cid\":");
  // With no line feed anywhere nothing is left to replay, and the outbox opens empty instead of
  // failing.
  Outbox outbox = open();
  EXPECT_TRUE(outbox.pending().empty());
  std::string cid = MUST(outbox.enqueue(letter("after"))).cid;
  EXPECT_EQ(open().pending(), std::vector<std::string>{cid});
}

TEST_F(OutboxTest, FileSystemErrorsLeaveMemoryAsItWas) {
  // The profile directory cannot be made under a regular file.
  std::ofstream(root_ / "file") << "x";
  auto blocked = Outbox::open(root_ / "file" / "profile", 4);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, Kind::Io);

  Outbox outbox = open();
  std::string cid = MUST(outbox.enqueue(letter("kept"))).cid;
  // A directory where the journal should be: every append fails.
  fs::remove(journal());
  // A directory at this path makes opening for writing fail for every user, while permission bits
  // would not stop a test run as root.
  fs::create_directory(journal());
  auto enqueued = outbox.enqueue(letter("lost"));
  ASSERT_FALSE(enqueued.has_value());
  EXPECT_EQ(enqueued.error(), OutboxError::io("Is a directory"));
  // A failed append must leave no entry behind; otherwise memory would hold a letter that a
  // restart could not rebuild.
  EXPECT_FALSE(outbox.get(compute_cid(letter("lost"))).has_value());
  expect_error(outbox.transition(cid, S::Encrypting), OutboxError::io("Is a directory"));
  expect_error(outbox.record_recipient_ack(cid), OutboxError::io("Is a directory"));
  // Neither the refused move nor the refused acknowledgement may show: the entry equals a freshly
  // queued one.
  EXPECT_EQ(*outbox.get(cid), (Entry{cid, std::string(64, 'c')}));
  EXPECT_EQ(outbox.pending(), std::vector<std::string>{cid});

  // Reading fails as well, and open must report that and not treat the journal as empty.
  auto unreadable = Outbox::open(dir_, 4);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, Kind::Io);
}

TEST_F(OutboxTest, ABatchIsWrittenWholeAtItsCommit) {
  Outbox outbox = open(1);
  // From here to the commit, events change memory at once but are held back from the file.
  outbox.begin_batch();
  std::string cid = MUST(outbox.enqueue(letter("b"))).cid;
  MUST(outbox.transition(cid, S::Encrypting));
  MUST(outbox.transition(cid, S::Sending));
  MUST(outbox.record_relay_receipt(cid, "r1"));
  EXPECT_EQ(outbox.get(cid)->state, S::AcceptedByRelay) << "memory moves with the batch";
  EXPECT_FALSE(fs::exists(journal())) << "nothing before the commit";
  MUST(outbox.commit_batch());
  // Four lines in call order. The move to AcceptedByRelay has no line of its own, because the
  // replay derives it from the receipt.
  EXPECT_EQ(read_journal(), line(Enqueued{cid, std::string(64, 'c')}) +
                                line(Transition{cid, S::Encrypting}) +
                                line(Transition{cid, S::Sending}) + line(RelayReceipt{cid, "r1"}));
  EXPECT_EQ(*open(1).get(cid), *outbox.get(cid));

  // After the commit every event is written on its own again.
  MUST(outbox.transition(cid, S::Quorum));
  // Read through a second open, so it shows that the event reached the disk without another
  // commit.
  EXPECT_EQ(open(1).get(cid)->state, S::Quorum);
}

TEST_F(OutboxTest, AValueIsCurrentWhileNoOtherWriterTouchedItsJournal) {
  Outbox outbox = open();
  EXPECT_TRUE(outbox.current()) << "no journal yet, none on disk";
  std::string cid = MUST(outbox.enqueue(letter("c"))).cid;
  EXPECT_TRUE(outbox.current());
  EXPECT_TRUE(open().current());

  Outbox other = open();
  // `other` replayed the same journal and then appended to it. It knows its own write, while
  // `outbox` now holds a state older than the file.
  MUST(other.transition(cid, S::Encrypting));
  EXPECT_FALSE(outbox.current()) << "another value appended";
  EXPECT_TRUE(other.current());
  fs::remove(journal());
  EXPECT_FALSE(other.current()) << "the journal is gone";
  // Opened after the removal, the new value read no journal and finds none, so it is current where
  // `other` is not.
  EXPECT_TRUE(open().current());
}

TEST(OutboxError, Display) {
  EXPECT_EQ(display(OutboxError::illegal(S::Queued, S::Sending)),
            "illegal transition Queued -> Sending");
  // The first argument is the number of relays recorded, the second the number required.
  EXPECT_EQ(display(OutboxError::quorum_not_reached(3, 4)), "quorum not reached: 3/4");
  EXPECT_EQ(display(OutboxError::missing_evidence(S::Read)), "missing evidence for Read");
  EXPECT_EQ(display(OutboxError::terminal(S::Failed, S::Queued)),
            "terminal state Failed cannot move to Queued");
  EXPECT_EQ(display(OutboxError::cid_not_found()), "cid not found");
  EXPECT_EQ(display(OutboxError::io("No space left on device")),
            "outbox i/o: No space left on device");
}

}  // namespace
}  // namespace messenger_outbox
