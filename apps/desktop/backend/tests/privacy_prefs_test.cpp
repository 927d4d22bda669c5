/*
 * Checks the stored privacy record, the view made from it and the separate answer on whether
 * notifications may show their contents. Tests open a profile in `state`, write the record through
 * `set_privacy_prefs` or as raw bytes, and compare the user's choice, what is in force and whether
 * it is forced. A record that does not decode gives the view its defaults, while the notification
 * answer turns to no. Failing reads and writes are produced with SQL inside the store itself.
 */
#include "app_lib/privacy_prefs.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/testing/stored_keys.h"
#include "backend_test_support.h"
#include "json/codec.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using app_lib::testing::kPrivacyPrefsKey;
using core_policy::privacy::PrivacyPrefs;
using messenger_app::testing::put;

class PrivacyPrefsCommands : public testing::StateRootFixture {
 protected:
  PrivacyPrefsCommands()
      : state(root(), root(), std::vector<std::filesystem::path>{}, keystore, services.session(),
              services) {}
  // Each id gets a directory of its own under the root, so a test can open several profiles in
  // turn without one's records showing up in another. Opening replaces the store held before.
  void open(std::string kind, const std::string& id = "default") {
    auto made = make_profile(root() / id, kind, testing::seed_of(1));
    state.lock()->db.emplace(std::move(made.db));
  }
  // A profile must be open, because the optional is dereferenced unchecked.
  messenger_app::face::Profile& db() { return *state.lock()->db; }
  // Reads the raw record past the commands, so a test can tell "no record" from a record that
  // equals the defaults.
  std::optional<std::string> stored() {
    auto value = messenger_store::get_blob(store_of(db()), kPrivacyPrefsKey);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  // Reads of `key` fail from now on while writes still reach the table: the table is put
  // behind a view whose value for that key overflows.
  void make_unreadable(std::string_view key) {
    // The smallest 64-bit integer has no positive counterpart, the largest being
    // 9223372036854775807, so SQLite's `abs` raises an error when a row with that key is read.
    // Other keys take the ELSE branch and read normally. A view does not accept inserts by itself,
    // which is why the trigger passes them to the renamed table.
    std::string sql = R"sql(
      ALTER TABLE security_state RENAME TO security_state_kept;
      CREATE VIEW security_state AS
        SELECT key, CASE WHEN key = ')sql" + std::string(key) + R"sql('
        THEN abs(-9223372036854775808) ELSE value END AS value FROM security_state_kept;
      CREATE TRIGGER security_state_insert INSTEAD OF INSERT ON security_state BEGIN
        INSERT OR REPLACE INTO security_state_kept(key, value) VALUES (NEW.key, NEW.value);
      END;)sql";
    ASSERT_TRUE(store_of(db()).connection().execute(sql).has_value());
  }
  AppState state;
};

// The flags are positional, in field order. The last is `app_lock`, the one that stays on in
// `kOnlyAppLock`, which is what a forced identity has in force when everything is chosen.
constexpr PrivacyPrefs kAllOn{true, true, true, true, true, true, true, true};
constexpr PrivacyPrefs kOnlyAppLock{false, false, false, false, false, false, false, true};

TEST_F(PrivacyPrefsCommands, StoredRecordAndItsView) {
  // Starts from the defaults and switches one flag off. A record that names only that key must
  // decode to this, with the missing keys keeping their defaults.
  PrivacyPrefs notif_off;
  notif_off.notif_content = false;
  struct Row {
    const char* name;
    const char* kind;
    std::optional<std::string> stored;  // nothing: no record
    // A record that fails to decode falls back as a whole. With the duplicate key both values say
    // false, yet the expected choice is `{}` and not `notif_off`.
    PrivacyPrefs user;
    PrivacyPrefs effective;
    bool forced;
  } rows[] = {
      {"nothing stored", "private", std::nullopt, {}, {}, false},
      {"nothing stored, open identity", "open", std::nullopt, {}, {}, false},
      {"only notif_content", "private", R"({"notif_content":false})", notif_off, notif_off, false},
      {"an unknown key is skipped", "private", R"({"notif_content":false,"x":1})", notif_off,
       notif_off, false},
      {"not JSON", "private", "not json", {}, {}, false},
      {"not an object", "private", "[true]", {}, {}, false},
      {"a duplicate key", "private", R"({"notif_content":false,"notif_content":false})", {}, {},
       false},
      {"a forced Vazovo identity", "max", wire_json::to_json(kAllOn), kAllOn, kOnlyAppLock, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row's store is closed before the next is opened in a directory named after the
    // row.
    state.lock()->db.reset();
    open(row.kind, row.name);
    if (row.stored) put(store_of(db()), kPrivacyPrefsKey, base::as_bytes(*row.stored));
    EXPECT_EQ(privacy_prefs(state),
              (PrivacyPrefsView{.user = row.user, .effective = row.effective, .forced = row.forced}));
  }
}

TEST_F(PrivacyPrefsCommands, LockedAnswersDefaultsAndStoresNothing) {
  EXPECT_EQ(privacy_prefs(state), PrivacyPrefsView{});
  EXPECT_EQ(set_privacy_prefs(state, kAllOn).error(), "locked");
  // Opened only after the refused call, to show that the choice was dropped and not kept for the
  // next unlock.
  open("private");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(PrivacyPrefsCommands, SettingStoresTheChoiceEvenWhenForced) {
  open("max");
  auto view = set_privacy_prefs(state, kAllOn);
  ASSERT_TRUE(view.has_value()) << view.error();
  // The choice is stored in full and only the effective part is cut down, so nothing the user
  // picked is lost while the identity is forced.
  EXPECT_EQ(*view, (PrivacyPrefsView{.user = kAllOn, .effective = kOnlyAppLock, .forced = true}));
  EXPECT_EQ(stored(), R"({"read_receipts":true,"typing_indicators":true,"link_previews":true,)"
                      R"("notif_content":true,"calls_enabled":true,"channels_enabled":true,)"
                      R"("multidevice_sync":true,"app_lock":true})");
  EXPECT_EQ(privacy_prefs(state), *view);

  // Switching the kind changes only what is in force.
  put(store_of(db()), "account_kind", base::as_bytes("private"));
  EXPECT_EQ(privacy_prefs(state), (PrivacyPrefsView{.user = kAllOn, .effective = kAllOn}));

  // The default record replaces the stored one.
  ASSERT_TRUE(set_privacy_prefs(state, PrivacyPrefs{}).has_value());
  EXPECT_EQ(privacy_prefs(state), PrivacyPrefsView{});
}

TEST_F(PrivacyPrefsCommands, NotificationContentsFailClosed) {
  EXPECT_FALSE(notification_contents_allowed(*state.lock()));  // locked
  open("private");
  EXPECT_TRUE(notification_contents_allowed(*state.lock()));  // nothing stored: the defaults
  // The last three rows do not decode. The view would show its defaults for them, with contents
  // allowed; this answer must be no, because the user may have switched them off.
  struct Row {
    const char* name;
    std::string stored;
    bool allowed;
  } rows[] = {
      {"notif_content on", R"({"notif_content":true})", true},
      {"notif_content off", R"({"notif_content":false})", false},
      {"not JSON", "{", false},
      {"a duplicate key", R"({"notif_content":true,"notif_content":true})", false},
      {"not UTF-8", "\xff", false},
  };
  for (const Row& row : rows) {
    put(store_of(db()), kPrivacyPrefsKey, base::as_bytes(row.stored));
    EXPECT_EQ(notification_contents_allowed(*state.lock()), row.allowed) << row.name;
  }
  // The last row left bytes that do not decode. A record that allows contents is put back, so that
  // the refusal below is owed to the account kind.
  put(store_of(db()), kPrivacyPrefsKey, base::as_bytes(R"({"notif_content":true})"));
  put(store_of(db()), "account_kind", base::as_bytes("max"));
  EXPECT_FALSE(notification_contents_allowed(*state.lock())) << "enforced room";
  // Back to a kind that allows contents, which leaves the unreadable record as the one reason for
  // the last refusal.
  put(store_of(db()), "account_kind", base::as_bytes("private"));
  make_unreadable(kPrivacyPrefsKey);
  EXPECT_FALSE(notification_contents_allowed(*state.lock())) << "unreadable record";
}

// An account kind that cannot be read may be a Vazovo account's: the enforced room, so contents
// stay hidden whatever the preference says; the record itself still reads as stored.
TEST_F(PrivacyPrefsCommands, UnreadableKindHidesContentsWhateverThePreference) {
  open("private");
  put(store_of(db()), kPrivacyPrefsKey, base::as_bytes(R"({"notif_content":true})"));
  // The kind really stored is "private", so the forced answer can come only from the failed read.
  make_unreadable("account_kind");
  EXPECT_FALSE(notification_contents_allowed(*state.lock()));
  EXPECT_TRUE(privacy_prefs(state).forced);
  EXPECT_TRUE(privacy_prefs(state).user.notif_content);
}

TEST_F(PrivacyPrefsCommands, StoreWriteFailureKeepsThePreviousRecord) {
  open("private");
  PrivacyPrefs notif_off;
  notif_off.notif_content = false;
  ASSERT_TRUE(set_privacy_prefs(state, notif_off).has_value());
  // The trigger is added after the first record is in, or that write would be refused too.
  // `RAISE(ABORT)` undoes the statement that fired it, so the earlier row survives.
  ASSERT_TRUE(store_of(db())
                  .connection()
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON security_state BEGIN "
                           "SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  auto refused = set_privacy_prefs(state, kAllOn);
  ASSERT_FALSE(refused.has_value());
  // The profile is open, so the failure must not be reported as "locked", which would send the
  // caller to unlock it.
  EXPECT_NE(refused.error(), "locked");
  EXPECT_EQ(privacy_prefs(state).user, notif_off);
}

}  // namespace
}  // namespace app_lib
