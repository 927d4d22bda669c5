// Pair roots on real profile databases: the race rule run by both sides over random identity
// keys, the records an adoption leaves (and leaves untouched when a write fails), the loser's
// epoch limit, the pair mailbox set with owner tags against b3sum, the mailbox plans and the
// registration marks.
#include "messenger_app/messaging/pair_root.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "base/encoding.h"
#include "core_crypto/random.h"
#include "filled_root.h"
#include "messenger_app/messaging/create_once.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::messaging;
using namespace messenger_app::testing;
namespace mp = messenger_registration::mailbox_pair;
using Key = std::array<uint8_t, 32>;

Key key_of(uint8_t fill) {
  Key key;
  key.fill(fill);
  return key;
}
std::string hex(const PairRoot& root) { return base::to_hex(root.view()); }

class PairRoots : public ::testing::Test {
 protected:
  PairRoots() : db_(scratch_db(dir_)) {}

  std::optional<base::Bytes> blob(const std::string& key) {
    return messenger_store::get_blob(db_, key);
  }
  // Keeps the order of live_pair_roots, the current root before the loser, because the tests
  // compare whole lists.
  std::vector<std::string> live(uint64_t height, std::string_view contact = "bob") {
    std::vector<std::string> out;
    for (const auto& root : live_pair_roots(db_, contact, height)) out.push_back(hex(root));
    return out;
  }
  // The mailboxes of `root` at those epochs, as pair_mailbox names them.
  static std::vector<std::string> mailboxes(const PairRoot& root, std::vector<uint64_t> epochs) {
    // Builds the expected ids straight from the root and a given list of epochs, so the tests
    // spell out which epochs belong to a set and in what order.
    const mp::PairKey key = mp::pair_key(root.view());
    std::vector<std::string> out;
    for (uint64_t epoch : epochs) out.push_back(mp::pair_mailbox(key, epoch));
    return out;
  }
  std::vector<std::string> set_ids(uint64_t height) {
    std::vector<std::string> out;
    for (const auto& entry : pair_mailbox_set(db_, "bob", height)) out.push_back(entry.mailbox_id);
    return out;
  }

  // Built before db_, which opens inside it, and destroyed after it.
  TempDir dir_;
  messenger_store::EncryptedDb db_;
};

TEST(PairRootRace, BothSidesKeepTheRootOfTheSmallerKey) {
  TempDir dir;
  TempDir other_dir;
  messenger_store::EncryptedDb a = scratch_db(dir);
  // The second side has its own directory and database key, so the two share nothing but what the
  // test passes between them.
  messenger_store::EncryptedDb b =
      MUST(messenger_store::EncryptedDb::open(other_dir.path() / "b.db", test_key(8)));
  for (int round = 0; round < 48; ++round) {
    Key key_a;
    Key key_b;
    core_crypto::random::generate_random_bytes(key_a);
    core_crypto::random::generate_random_bytes(key_b);
    // Rounds 0, 8, 16 and so on use equal keys, which random bytes would practically never
    // produce.
    if (round % 8 == 0) key_b = key_a;              // equal keys
    if (round % 8 == 1) key_b[31] = key_a[31] ^ 1;  // differing in the last byte only
    // A contact name per round, so the roots of an earlier round play no part in the next.
    const std::string contact = "c" + std::to_string(round);
    PairRoot root_a = MUST(pair_root_for_sending(a, contact));
    PairRoot root_b = MUST(pair_root_for_sending(b, contact));

    // Each side passes its own key first, then the contact's key and root. Both calls thus see the
    // same race from opposite ends and have to agree without another message.
    PairRootAdoption at_a = MUST(adopt_peer_pair_root(a, contact, key_a, key_b, root_b, 30'000));
    PairRootAdoption at_b = MUST(adopt_peer_pair_root(b, contact, key_b, key_a, root_a, 30'000));
    // memcmp compares unsigned bytes from the first one on, which is the order that decides the
    // race.
    const int order = std::memcmp(key_a.data(), key_b.data(), 32);
    SCOPED_TRACE(round);
    if (order == 0) {
      // Each keeps its own: the roots stay apart, and each holds the other's as the loser.
      EXPECT_EQ(at_a, PairRootAdoption::KeptOwn);
      EXPECT_EQ(at_b, PairRootAdoption::KeptOwn);
      // With equal keys there is no common winner, so the checks below would not hold.
      continue;
    }
    const PairRoot& winner = order < 0 ? root_a : root_b;
    const PairRoot& loser = order < 0 ? root_b : root_a;
    EXPECT_EQ(at_a, order < 0 ? PairRootAdoption::KeptOwn : PairRootAdoption::TookPeer);
    EXPECT_EQ(at_b, order < 0 ? PairRootAdoption::TookPeer : PairRootAdoption::KeptOwn);
    for (messenger_store::EncryptedDb* db : {&a, &b}) {
      // Both sides end with the same current root and the same loser, whichever of them had to
      // change.
      EXPECT_EQ(hex(*stored_pair_root(*db, contact)), hex(winner));
      EXPECT_EQ(messenger_store::get_blob(*db, pair_root_loser_key(contact)),
                base::Bytes(loser.view().begin(), loser.view().end()));
      // Epoch 2 at height 30000: live through epoch 3.
      EXPECT_EQ(messenger_store::get_blob(*db, pair_root_loser_until_key(contact)),
                (base::Bytes{0, 0, 0, 0, 0, 0, 0, 3}));
    }
  }
}

TEST_F(PairRoots, AdoptionWithoutARaceWritesOnlyTheRoot) {
  // No own root: adopted, no loser.
  EXPECT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), root_of(0x22), 100)),
            PairRootAdoption::Adopted);
  EXPECT_EQ(hex(*stored_pair_root(db_, "bob")), hex(root_of(0x22)));
  // Without an own root there was no race, so there is no loser to keep and no limit to set.
  EXPECT_FALSE(blob(pair_root_loser_key("bob")));
  EXPECT_FALSE(blob(pair_root_loser_until_key("bob")));
  // Sending takes the adopted root and does not create another one, which would start a race with
  // the contact.
  EXPECT_EQ(hex(MUST(pair_root_for_sending(db_, "bob"))), hex(root_of(0x22)));

  // The same root again after a race: nothing is written, the loser record stays.
  ASSERT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), root_of(0x33), 100)),
            PairRootAdoption::KeptOwn);
  // A marker that a rewrite would destroy: a real limit has eight bytes, and at height 50000, in
  // epoch 4, it would be 5.
  put(db_, pair_root_loser_until_key("bob"), base::Bytes{9});
  EXPECT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), root_of(0x22), 50'000)),
            PairRootAdoption::AlreadyShared);
  EXPECT_EQ(blob(pair_root_loser_key("bob")), base::Bytes(32, 0x33));
  EXPECT_EQ(blob(pair_root_loser_until_key("bob")), base::Bytes{9});
}

TEST_F(PairRoots, AFailedLimitWriteLeavesTheRecordsAsTheyWere) {
  PairRoot own = MUST(pair_root_for_sending(db_, "bob"));
  // Lets the write of the limit alone fail, so the adoption breaks off part way through its
  // records.
  refuse_kv_writes(db_, "pair_root_loser_until:%");
  // The own key is larger: the contact's root would win, the own would lose.
  auto adopted = adopt_peer_pair_root(db_, "bob", key_of(9), key_of(1), root_of(0x44), 100);
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error(), MessagingError::Kind::Store);
  // The root and the loser belong to one transaction, so a refused limit undoes both. Half an
  // adoption would lose the own root while the contact may still use it.
  EXPECT_EQ(hex(*stored_pair_root(db_, "bob")), hex(own));
  EXPECT_FALSE(blob(pair_root_loser_key("bob")));

  // Inside the caller's transaction the failure is the caller's to roll back.
  {
    // No transaction was open, so this one is owned, and leaving the block without a commit rolls
    // it back.
    auto tx = MUST(JoinedTransaction::begin(db_));
    ASSERT_TRUE(tx.owned());
    EXPECT_FALSE(adopt_peer_pair_root(db_, "bob", key_of(9), key_of(1), root_of(0x44), 100));
  }
  EXPECT_EQ(hex(*stored_pair_root(db_, "bob")), hex(own));
  EXPECT_FALSE(blob(pair_root_loser_key("bob")));

  // The same call now succeeds, which shows that the trigger was the only obstacle.
  ASSERT_TRUE(db_.connection().execute("DROP TRIGGER refuse_write").has_value());
  ASSERT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(9), key_of(1), root_of(0x44), 100)),
            PairRootAdoption::TookPeer);
  // The contact's root is current and the own one follows as the loser, which is live at height
  // 100 because epoch 0 gives a limit of epoch 1.
  EXPECT_EQ(live(100), (std::vector<std::string>{hex(root_of(0x44)), hex(own)}));
}

TEST_F(PairRoots, ALoserRecordedAt10079IsLiveTo20159) {
  ASSERT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), root_of(0x55), 0)),
            PairRootAdoption::Adopted);
  ASSERT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), root_of(0x66), 10'079)),
            PairRootAdoption::KeptOwn);
  const std::vector<std::string> both = {hex(root_of(0x55)), hex(root_of(0x66))};
  // 10079 is the last height of epoch 0, so the limit is epoch 1, whose last height is 20159. At
  // 20160 epoch 2 begins and the loser drops out.
  EXPECT_EQ(live(10'079), both);
  EXPECT_EQ(live(20'159), both);
  EXPECT_EQ(live(20'160), (std::vector<std::string>{hex(root_of(0x55))}));

  // A wrongly sized limit or loser drops the loser; no current root drops both.
  put(db_, pair_root_loser_until_key("bob"), base::Bytes(7, 0xff));
  EXPECT_EQ(live(100).size(), 1u);
  // The largest possible limit keeps the loser live at any height, so the next check depends on
  // the size of the loser alone.
  put(db_, pair_root_loser_until_key("bob"), base::Bytes(8, 0xff));
  put(db_, pair_root_loser_key("bob"), base::Bytes(31, 1));
  EXPECT_EQ(live(100).size(), 1u);
  put(db_, pair_root_loser_key("bob"), base::Bytes(32, 1));
  // With both records of the right size the loser is back, so the drops above came from the sizes.
  EXPECT_EQ(live(100).size(), 2u);
  // An empty value is no root either, and a loser is not returned without a current root.
  put(db_, pair_root_key("bob"), {});
  EXPECT_TRUE(live(100).empty());
}

TEST_F(PairRoots, WronglySizedRootsAreNoRoot) {
  const Key bob_key = key_of(0x42);
  for (size_t size : {31u, 33u}) {
    put(db_, pair_root_key("bob"), base::Bytes(size, 7));
    EXPECT_FALSE(stored_pair_root(db_, "bob")) << size;
    // A root of the wrong size leads to the same plan as no root at all, the first contact mailbox
    // made from the contact's key.
    EXPECT_EQ(mailbox_plan_for_contact(db_, "bob", bob_key, 30'000),
              mp::MailboxPlan::first_contact(bob_key));
  }
  // Sending replaces the 33 byte value left by the loop with a new root and stores it.
  PairRoot fresh = MUST(pair_root_for_sending(db_, "bob"));
  EXPECT_EQ(blob(pair_root_key("bob")), base::Bytes(fresh.view().begin(), fresh.view().end()));
  EXPECT_EQ(hex(MUST(pair_root_for_sending(db_, "bob"))), hex(fresh));
}

TEST_F(PairRoots, AnUnreadableRootIsNeverReplaced) {
  put(db_, pair_root_key("bob"), base::Bytes(32, 5));
  // Makes the read fail, which is different from finding nothing. Taken for an absent root, the
  // failure would lead to a new root in place of one the contact still uses.
  ASSERT_TRUE(db_.connection().execute("DROP TABLE security_state").has_value());
  auto root = pair_root_for_sending(db_, "bob");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), MessagingError::Kind::Store);
}

TEST_F(PairRoots, MailboxSetOrderAndPlans) {
  const PairRoot current = root_of(0x10);
  const PairRoot loser = root_of(0x20);
  const Key bob_key = key_of(0x42);
  EXPECT_TRUE(pair_mailbox_set(db_, "bob", 5'000).empty());
  ASSERT_TRUE(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), current, 5'000));

  // Height 5000 lies in epoch 0, which has no previous epoch, so the set is the current and the
  // next one.
  EXPECT_EQ(set_ids(5'000), mailboxes(current, {0, 1}));
  // 30000 / 10080 is 2, so the order is the current epoch 2, the previous 1 and the next 3.
  EXPECT_EQ(set_ids(30'000), mailboxes(current, {2, 1, 3}));
  EXPECT_EQ(mailbox_plan_for_contact(db_, "bob", bob_key, 30'000),
            mp::MailboxPlan::for_pair(current.view(), 30'000));

  ASSERT_EQ(MUST(adopt_peer_pair_root(db_, "bob", key_of(1), key_of(2), loser, 30'000)),
            PairRootAdoption::KeptOwn);
  // The loser adds its current and previous epoch after those of the current root, but not the
  // next one.
  auto with_loser = mailboxes(current, {2, 1, 3});
  for (auto& id : mailboxes(loser, {2, 1})) with_loser.push_back(id);
  EXPECT_EQ(set_ids(30'000), with_loser);
  auto early = mailboxes(current, {0, 1});
  // In epoch 0 the loser has no previous epoch, so a single mailbox is left of it.
  early.push_back(mailboxes(loser, {0})[0]);
  EXPECT_EQ(set_ids(5'000), early);
  EXPECT_EQ(mailbox_plan_for_contact(db_, "bob", bob_key, 30'000),
            mp::MailboxPlan::for_pair_during_race(current.view(), loser.view(), 30'000));

  // Every entry carries the tag of the root it comes from.
  auto entries = pair_mailbox_registrations(db_, "bob", 30'000);
  // Three mailboxes of the current root and two of the loser, in the order of the set above. The
  // loop relies on this when it picks the root by index.
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].owner_tag,
              pair_mailbox_owner_tag(i < 3 ? current : loser, entries[i].mailbox_id));
  }
}

TEST(PairMailboxOwnerTag, MatchesB3sum) {
  PairRoot counting;
  // The bytes 1 to 32 all differ, so a root hashed in the wrong order or cut short gives another
  // tag.
  for (size_t i = 0; i < 32; ++i) counting.span()[i] = uint8_t(i + 1);
  const std::string hex_id(64, 'a');
  struct Case {
    // A reference, so both roots have to outlive the table; they are declared before it in the
    // same scope.
    const PairRoot& root;
    std::string mailbox;
    std::string_view tag;  // b3sum over the label, be32 32, root, be32 length, id
  };
  const PairRoot other = root_of(0xee);
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  // The ids have 64 and 9 characters, so the hashed lengths are 00 00 00 40 and 00 00 00 09.
  const Case cases[] = {
      {counting, ab, "d3ae823425e62ad48b0a188d788626aebe5e486e22402f22ff22adfe6c8f5fda"},
      {counting, "mailbox-1", "9ffccf7ea4a6e03170034e2cecb139ca330aa99973ff5262c150166d0143665e"},
      {other, ab, "e631c6aee69466155c49282b0181bfc70ade61c782723ccf540d3c0b017e5f22"},
      {other, "mailbox-1", "afc49e494401390aa183a97f241b28df29bb77f955c3ff5d80da93511e5f256d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::to_hex(pair_mailbox_owner_tag(c.root, c.mailbox)), c.tag) << c.mailbox;
  }
}

TEST_F(PairRoots, RegistrationMarks) {
  const std::string id = "mb-1";
  EXPECT_FALSE(pair_mailbox_registered(db_, id));
  put(db_, pair_mailbox_registered_key(id), base::as_bytes(std::string_view("1")));
  EXPECT_TRUE(pair_mailbox_registered(db_, id));
  // Forgetting empties the mark and keeps its row, so an empty value has to count as not
  // registered. It also records why, under the refusal name of the same mailbox.
  forget_pair_mailbox_registration(db_, id);
  EXPECT_FALSE(pair_mailbox_registered(db_, id));
  EXPECT_EQ(blob("pair_mailbox_registered:mb-1"), base::Bytes{});
  EXPECT_EQ(blob("pair_mailbox_refused:mb-1"),
            base::to_bytes(std::string_view("relay_says_not_found")));
  // The stored name is written out, as a change would orphan the records of existing profiles.
  EXPECT_EQ(pair_root_refusal_key("bob"), "pair_root_refused:bob");
}

}  // namespace
