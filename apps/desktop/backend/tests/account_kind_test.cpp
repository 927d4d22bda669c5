#include "app_lib/account_kind.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/testing/stored_keys.h"
#include "backend_test_support.h"
#include "base/encoding.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using app_lib::testing::kGhostReauthKey;

using messenger_app::testing::put;

TEST(AccountKind, DescriptorInputs) {
  struct Row {
    std::string_view kind;
    uint8_t root_source, kind_tag, mode_tag;
  } rows[] = {{"max", 2, 2, 1},   {"ghost", 1, 2, 2},   {"open", 1, 1, 1},
              {" MAX ", 1, 2, 2}, {"private", 2, 1, 1}, {"demo", 1, 1, 1}};
  for (const Row& row : rows) {
    auto inputs = descriptor_inputs_for(messenger_app::face::core_session().profiles(), row.kind,
                                        row.root_source);
    EXPECT_EQ(inputs.account_kind, row.kind);
    EXPECT_EQ(inputs.kind_tag, row.kind_tag) << row.kind;
    EXPECT_EQ(inputs.mode_tag, row.mode_tag) << row.kind;
    EXPECT_EQ(inputs.root_source_tag, row.root_source);
    EXPECT_FALSE(inputs.legacy_import);
    EXPECT_EQ(inputs.custody_tag, 1);
  }
}

class KindCommands : public testing::StateRootFixture {
 protected:
  KindCommands()
      : state(root(), root(), std::vector<std::filesystem::path>{}, keystore, services.session(),
              services) {}
  void open(std::string kind) {
    auto made = make_profile(root(), kind, testing::seed_of(1));
    state.lock()->db.emplace(std::move(made.db));
  }
  messenger_app::face::Profile& db() { return *state.lock()->db; }
  AppState state;
};

TEST_F(KindCommands, KindIsSealedOnceSet) {
  EXPECT_EQ(account_kind(state), "private");
  EXPECT_EQ(set_account_kind(state, "open").error(), "locked");
  open("open");
  EXPECT_EQ(account_kind(state), "open");
  EXPECT_EQ(set_account_kind(state, "private").error(), kAccountKindSealed);
  EXPECT_EQ(set_account_kind(state, "max").error(), kAccountKindSealed);
  ASSERT_TRUE(set_account_kind(state, "v1").has_value());
  EXPECT_EQ(messenger_store::get_blob(store_of(db()), "account_kind"), base::to_bytes("open"));

  // The page reads the kind the core enforces: whatever keeps the identity in the enforced room
  // (a kind it does not recognise, bytes that are no text) reads as the onion-only one.
  struct Row {
    base::Bytes stored;
    const char* read;
  } rows[] = {{base::to_bytes(""), "private"},
              {base::to_bytes("  "), "private"},
              {base::to_bytes(" GHOST "), "max"},
              {base::to_bytes("private-max"), "max"},
              {base::Bytes{0xff}, "max"},
              {base::Bytes{0x6d, 0xe1, 0x78}, "max"},
              {base::to_bytes("banana"), "max"},
              {base::to_bytes("v4"), "max"},
              {base::to_bytes("demo"), "open"},
              {base::to_bytes("V1"), "open"},
              {base::to_bytes("personal"), "private"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(base::to_hex(row.stored));
    put(store_of(db()), "account_kind", row.stored);
    EXPECT_EQ(account_kind(state), row.read);
    EXPECT_EQ(account_kind(state) == "max", state.session().profiles().enforced_room(db()));
  }
  // A blank kind is not a sealed one.
  put(store_of(db()), "account_kind", base::to_bytes("  "));
  ASSERT_TRUE(set_account_kind(state, "Open").has_value());
  EXPECT_EQ(messenger_store::get_blob(store_of(db()), "account_kind"), base::to_bytes("open"));
}

// Bytes stored as the kind that are no text read as no kind, yet they put the identity in the
// enforced room: the page may not write an ordinary kind over them and so take it out.
TEST_F(KindCommands, AKindStoredAsNoTextIsNeverReplaced) {
  open("private");
  const base::Bytes garbled{0x6d, 0xe1, 0x78};
  put(store_of(db()), "account_kind", garbled);
  ASSERT_TRUE(state.session().profiles().enforced_room(db()));
  for (const char* kind : {"open", "private", "max"}) {
    SCOPED_TRACE(kind);
    auto refused = set_account_kind(state, kind);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kAccountKindSealed);
    EXPECT_EQ(messenger_store::get_blob(store_of(db()), "account_kind"), garbled);
  }
  EXPECT_TRUE(state.session().profiles().enforced_room(db()));
}

// The kind cannot be read while writes still go through: the store's table is put behind a view
// whose reads of "account_kind" fail and whose inserts reach the table.
TEST_F(KindCommands, UnreadableKindIsNeverReplaced) {
  open("private");
  ASSERT_TRUE(store_of(db())
                  .connection()
                  .execute(R"sql(
      ALTER TABLE security_state RENAME TO security_state_kept;
      CREATE VIEW security_state AS
        SELECT key, CASE WHEN key = 'account_kind' THEN abs(-9223372036854775808) ELSE value END
        AS value FROM security_state_kept;
      CREATE TRIGGER security_state_insert INSTEAD OF INSERT ON security_state BEGIN
        INSERT OR REPLACE INTO security_state_kept(key, value) VALUES (NEW.key, NEW.value);
      END;)sql")
                  .has_value());
  auto refused = set_account_kind(state, "open");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error(), kAccountKindSealed);
  EXPECT_TRUE(set_ghost_reauth_on_switch(state, false).has_value());  // writes still work
  // Unreadable, the kind may be an onion-only one's, which is how the core treats it.
  EXPECT_EQ(account_kind(state), "max");

  auto kept = MUST(store_of(db()).connection().prepare(
      "SELECT value FROM security_state_kept WHERE key = 'account_kind'"));
  ASSERT_TRUE(MUST(kept.step()));
  EXPECT_EQ(kept.column_blob(0), base::to_bytes("private"));
}

TEST_F(KindCommands, GhostReauthValues) {
  EXPECT_FALSE(ghost_reauth_on_switch(state));
  EXPECT_EQ(set_ghost_reauth_on_switch(state, false).error(), "locked");
  open("max");
  EXPECT_TRUE(ghost_reauth_on_switch(state));
  struct Row {
    const char* stored;
    bool reauth;
  } rows[] = {{"0", false}, {"00", true}, {"false", true}, {"1", true}, {"", true}};
  for (const Row& row : rows) {
    put(store_of(db()), kGhostReauthKey, base::as_bytes(row.stored));
    EXPECT_EQ(ghost_reauth_on_switch(state), row.reauth) << row.stored;
  }
}

TEST_F(KindCommands, GhostReauthReachesEveryOpenStandbyIdentity) {
  open("max");
  auto sibling = make_profile(root() / "profiles" / "s1", "max", testing::seed_of(2));
  {
    auto backend = state.lock();
    backend->standby.emplace_back().db.emplace(std::move(sibling.db));
    backend->standby.emplace_back().id = "without-store";
  }
  ASSERT_TRUE(set_ghost_reauth_on_switch(state, false).has_value());
  EXPECT_EQ(messenger_store::get_blob(store_of(db()), kGhostReauthKey), base::to_bytes("0"));
  EXPECT_EQ(messenger_store::get_blob(store_of(*state.lock()->standby[0].db), kGhostReauthKey),
            base::to_bytes("0"));
  ASSERT_TRUE(set_ghost_reauth_on_switch(state, true).has_value());
  EXPECT_EQ(messenger_store::get_blob(store_of(*state.lock()->standby[0].db), kGhostReauthKey),
            base::to_bytes("1"));
}

}  // namespace
}  // namespace app_lib
