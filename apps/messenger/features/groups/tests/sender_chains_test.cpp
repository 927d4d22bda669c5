// This device's own sender chain on a real profile: kept while it and its binding are whole,
// replaced with a new generation otherwise, never replaced because a read failed; and the
// author-key marks of the message list with the contacts' real vouching test, read in one
// batch however many messages are shown.
#include "messenger_app/groups/sender_chains.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "group_trust_fixture.h"
#include "messenger_app/groups/author_marks.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups::v2 {
namespace {

namespace t = messenger_app::testing;
using messaging::MessagingError;
using testing::GroupTrust;
using testing::kMe;

class OwnSenderChain : public GroupTrust {
 protected:
  std::optional<std::string> rekey_mark() { return me_.blob_text(keys::rekey_pending("g")); }
  ChainBinding own_binding() { return MUST(binding(db(), "g", kMe)).value(); }
  base::Bytes key_bytes(const core_crypto::group_sender_key::SenderChain& chain) {
    return base::Bytes(chain.chain_key.view().begin(), chain.chain_key.view().end());
  }
};

TEST_F(OwnSenderChain, AWholePairIsKeptAndAnythingElseReplaced) {
  auto made = MUST(ensure_my_send_chain(db(), "g", kMe));
  EXPECT_EQ(made.iteration, 0u);
  EXPECT_EQ(rekey_mark(), "1");
  EXPECT_EQ(own_binding().identity, own_);

  // A whole pair comes back as stored, and nothing is written.
  MUST(messenger_store::put_group_sender_chain(db(), "g", kMe, key_bytes(made), 41));
  me_.blob(keys::rekey_pending("g"), "0");
  const ChainBinding kept = own_binding();
  auto again = MUST(ensure_my_send_chain(db(), "g", kMe));
  EXPECT_EQ(again.iteration, 41u);
  EXPECT_EQ(key_bytes(again), key_bytes(made));
  EXPECT_EQ(own_binding(), kept);
  EXPECT_EQ(rekey_mark(), "0");

  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"a 31-byte key",
       [&] {
         MUST(messenger_store::put_group_sender_chain(db(), "g", kMe, base::Bytes(31, 1), 9));
       }},
      {"a chain without binding",
       [&] { me_.execute("DELETE FROM security_state WHERE key LIKE 'group_v2:%'"); }},
      {"a binding without chain",
       [&] { MUST(messenger_store::delete_group_sender_chain(db(), "g", kMe)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MUST(ensure_my_send_chain(db(), "g", kMe));
    const auto before = MUST(messenger_store::read_group_sender_chain(db(), "g", kMe));
    auto previous = MUST(binding(db(), "g", kMe));
    me_.blob(keys::rekey_pending("g"), "0");
    c.damage();
    auto fresh = MUST(ensure_my_send_chain(db(), "g", kMe));
    EXPECT_EQ(fresh.iteration, 0u);
    EXPECT_EQ(rekey_mark(), "1");
    if (previous) {
      EXPECT_NE(own_binding().generation, previous->generation);
    }
    if (before) {
      EXPECT_NE(key_bytes(fresh),
                base::Bytes(before->chain_key.view().begin(), before->chain_key.view().end()));
    }
  }
}

TEST_F(OwnSenderChain, EveryRekeyIsANewGenerationAndKey) {
  MUST(rekey_self(db(), "g", kMe));
  const ChainBinding first = own_binding();
  const auto first_chain = MUST(ensure_my_send_chain(db(), "g", kMe));
  MUST(rekey_self(db(), "g", kMe));
  EXPECT_NE(own_binding().generation, first.generation);
  EXPECT_NE(key_bytes(MUST(ensure_my_send_chain(db(), "g", kMe))), key_bytes(first_chain));
}

// An owner who met this account through its request mailbox knows the request account's key
// only, and lists the own mailbox under it: that group's chain is bound to, and signed by, the
// request account; a group that lists this device's own key, or has no list yet, gets its own.
TEST_F(OwnSenderChain, AGroupThatKnowsOnlyTheRequestKeyGetsAChainBoundToIt) {
  MUST(messaging::ensure_request_identity_header(db()));
  const auto row = MUST(messenger_store::get_crypto_identity(db(), messaging::kRequestSlot));
  const IdentityPublicKey request =
      MUST(messenger_crypto::DeviceIdentity::deserialize(row->private_blob.view())).public_key();
  MUST(authorize_roster(db(), "g", 1, {{std::string(kMe), {request}}}));
  MUST(authorize_roster(db(), "both", 1, {{std::string(kMe), {request, own_}}}));
  const struct {
    const char* group;
    IdentityPublicKey bound;
  } cases[] = {{"g", request}, {"both", own_}, {"unlisted", own_}};
  for (const auto& c : cases) {
    MUST(rekey_self(db(), c.group, kMe));
    const ChainBinding made = MUST(binding(db(), c.group, kMe)).value();
    EXPECT_EQ(made.identity, c.bound) << c.group;
    EXPECT_EQ(MUST(own_identity_bound(db(), made.identity)).public_key(), c.bound) << c.group;
  }
  EXPECT_EQ(own_identity_bound(db(), carol_key_).error().kind, MessagingError::Kind::Crypto);
}

TEST_F(OwnSenderChain, AReadOrWriteThatFailsNeverLeavesAFreshChain) {
  auto made = MUST(ensure_my_send_chain(db(), "g", kMe));
  const ChainBinding kept = own_binding();
  {
    t::FailingReads failing(db());
    EXPECT_EQ(ensure_my_send_chain(db(), "g", kMe).error(), MessagingError::Kind::Store);
  }
  // A row the store cannot trust is an error too, not "no chain".
  me_.execute("UPDATE group_sender_chains SET iteration = 4294967296");
  EXPECT_EQ(ensure_my_send_chain(db(), "g", kMe).error(), MessagingError::Kind::Store);
  EXPECT_EQ(own_binding(), kept);
  MUST(messenger_store::put_group_sender_chain(db(), "g", kMe, key_bytes(made), 3));

  // The last write of a rekey fails: the whole rekey is rolled back.
  MUST(messenger_store::delete_group_sender_chain(db(), "g", kMe));
  me_.blob(keys::rekey_pending("g"), "0");
  t::refuse_kv_writes(db(), "group_rekey_pending:%");
  EXPECT_EQ(ensure_my_send_chain(db(), "g", kMe).error(), MessagingError::Kind::Store);
  EXPECT_EQ(own_binding(), kept);
  EXPECT_FALSE(MUST(messenger_store::read_group_sender_chain(db(), "g", kMe)));
  EXPECT_EQ(rekey_mark(), "0");
}

// Counts the statements run on a connection while it lives.
class StatementCount {
 public:
  explicit StatementCount(messenger_store::EncryptedDb& db) : handle_(db.connection().handle()) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementCount::on_statement, this);
  }
  ~StatementCount() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  int count() const { return count_; }

 private:
  static int on_statement(unsigned, void* self, void*, void*) {
    ++static_cast<StatementCount*>(self)->count_;
    return 0;
  }
  sqlite3* handle_;
  int count_ = 0;
};

class KeyMarks : public GroupTrust {
 protected:
  // `count` messages of Carol's mailbox, each recorded with `key` as unvouched.
  std::vector<std::string> messages(size_t count, const IdentityPublicKey& key) {
    std::vector<std::string> ids;
    auto tx = MUST(db().immediate_tx());
    for (size_t i = 0; i < count; ++i) {
      ids.push_back("m" + std::to_string(i));
      me_.blob(group_author_key(ids.back()), std::string(kCarolMailbox));
      me_.blob(group_author_key_mark(ids.back()), testing::identity_json(key));
    }
    MUST(tx.commit());
    return ids;
  }
  int statements(const std::function<void()>& run) {
    StatementCount counted(db());
    run();
    return counted.count();
  }
};

TEST_F(KeyMarks, AMarkStaysUntilAContactOwningTheMailboxVouchesForTheKey) {
  add_carol();
  const auto ids = messages(3, bob2_key_);
  std::map<std::string, std::string> unconfirmed;
  for (const auto& id : ids) unconfirmed.emplace(id, "unconfirmed");
  EXPECT_EQ(group_message_key_marks(db(), ids), unconfirmed);

  // Carol's key changed to the recorded one and the user accepted it.
  me_.contact("carol", "Trusted", testing::identity_json(bob2_key_));
  EXPECT_TRUE(group_message_key_marks(db(), ids).empty());
  EXPECT_EQ(group_message_authors(db(), ids).size(), 3u);
}

TEST_F(KeyMarks, ThreeHundredMessagesAreReadInOneBatchWithOnePinTest) {
  add_carol();
  const auto few = messages(3, bob2_key_);
  const auto many = messages(300, bob2_key_);
  const int authors_of_few = statements([&] { group_message_authors(db(), few); });
  const int marks_of_few = statements([&] { group_message_key_marks(db(), few); });
  EXPECT_EQ(authors_of_few, 1);
  EXPECT_EQ(statements([&] { EXPECT_EQ(group_message_authors(db(), many).size(), 300u); }),
            authors_of_few);
  EXPECT_EQ(statements([&] { EXPECT_EQ(group_message_key_marks(db(), many).size(), 300u); }),
            marks_of_few);
}

}  // namespace
}  // namespace messenger_app::groups::v2
