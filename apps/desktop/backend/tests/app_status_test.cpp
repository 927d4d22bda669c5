/*
 * Checks what app_status answers for a real state root in three situations: nothing on disk, a
 * profile on disk that is not open, and a profile whose database the state holds. The fixture
 * registers an AppState with a headless handle and asks through that handle. Tests change the
 * files or the shared state between calls, and each later answer has to reflect the change.
 */
#include "app_lib/app_status.h"

#include <gtest/gtest.h>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "backend_test_support.h"
#include "base/testing/text_patterns.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/testing/profile_store.h"

namespace app_lib {
namespace {

using messenger_app::testing::put;

class Status : public testing::StateRootFixture {
 protected:
  // The keystore and services belong to the base class, so they exist before the state is built
  // from them and outlive the members declared here.
  Status() : app(AppHandle::headless()) {
    state = std::make_shared<AppState>(root(), root(), std::vector<std::filesystem::path>{},
                                       keystore, services.session(), services);
    app.manage(state);
  }
  AppStatus status() { return MUST(app_status(app)); }

  AppHandle app;
  std::shared_ptr<AppState> state;
};

TEST_F(Status, FreshStateRoot) {
  AppStatus s = status();
  EXPECT_FALSE(s.profile_exists || s.unlocked);
  // With no profile to ask about, the answer is still "protected".
  EXPECT_TRUE(s.password_protected);
  EXPECT_FALSE(s.identity_rotation_pending || s.identity_keys_revoked ||
               s.identity_number_understated);
  EXPECT_EQ(s.version, "0.1.0-dev-alpha.4");
  EXPECT_EQ(s.platform, "linux");
  EXPECT_EQ(s.release_version, "0.3.0");
  EXPECT_TRUE(base::testing::matches(s.build_id, "[0-9a-f]{12}")) << s.build_id;

  std::string json = wire_json::to_json(s);
  // Only quoted names followed by a colon match, so string values are skipped; the comparison pins
  // the order of the keys as well as their names.
  const auto keys = base::testing::all_matches(json, R"re("([a-z_]+)":)re", 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"identity_rotation_pending", "identity_keys_revoked",
                                            "identity_number_understated", "profile_exists",
                                            "unlocked", "password_protected", "version", "platform",
                                            "release_version", "build_id"}));
}

TEST_F(Status, LockedProfilesAndTheirPasswordRule) {
  auto made = make_profile(root(), "private", testing::seed_of(1));
  put(store_of(made.db), "reg_rotation_recovery_pending.v1", base::Bytes{1});
  AppStatus s = status();
  EXPECT_TRUE(s.profile_exists);
  EXPECT_FALSE(s.unlocked);
  EXPECT_FALSE(s.password_protected);
  EXPECT_FALSE(s.identity_rotation_pending);  // locked: never read

  // Only the JSON boolean true lifts the protection: the string "true", the number 1 and a
  // truncated file all leave it on.
  struct Row {
    const char* meta;
    bool protected_;
  } rows[] = {{R"({"password_skipped":"true"})", true},
              {R"({"password_skipped":1})", true},
              {R"({"password_skipped":false})", true},
              {"{", true},
              {R"({"password_skipped":true})", false}};
  auto dir = root() / "profiles" / "meta-only";
  state->lock()->profile_dir = dir;
  for (const Row& row : rows) {
    testing::write_text(dir / "profile.meta.json", row.meta);
    AppStatus only_meta = status();
    EXPECT_EQ(only_meta.password_protected, row.protected_) << row.meta;
    EXPECT_FALSE(only_meta.profile_exists) << "no messenger.db";
  }
}

TEST_F(Status, RotationMarksOfTheOpenProfile) {
  auto made = make_profile(root(), "private", testing::seed_of(1));
  put(store_of(made.db), "reg_rotation_recovery_pending.v1", base::Bytes{0});
  // Read as big-endian numbers, the hint is 5, the index 2 and the seen mark 4. The hint is above
  // both, so the understated flag is expected; raising the seen mark to 5 below clears it.
  put(store_of(made.db), "reg_rotation_backup_hint.v1", base::Bytes{0, 0, 0, 5});
  put(store_of(made.db), "reg_rotation_index", base::Bytes{0, 0, 0, 2});
  put(store_of(made.db), "reg_rotation_understated_seen.v1", base::Bytes{0, 0, 0, 4});
  put(store_of(made.db), "reg_rotation_keys_revoked.v1", base::Bytes{1});
  // Handing over the database is what makes the profile count as unlocked. made.db is moved from
  // here, so later writes go through the state's copy.
  state->lock()->db.emplace(std::move(made.db));

  AppStatus s = status();
  EXPECT_TRUE(s.unlocked && s.profile_exists);
  EXPECT_FALSE(s.identity_rotation_pending);
  EXPECT_TRUE(s.identity_keys_revoked);
  EXPECT_TRUE(s.identity_number_understated);

  put(store_of(*state->lock()->db), "reg_rotation_understated_seen.v1", base::Bytes{0, 0, 0, 5});
  EXPECT_FALSE(status().identity_number_understated);
  // Two zero bytes count as pending although the single zero byte above did not.
  put(store_of(*state->lock()->db), "reg_rotation_recovery_pending.v1", base::Bytes{0, 0});
  s = status();
  EXPECT_TRUE(s.identity_rotation_pending);
  EXPECT_FALSE(s.identity_number_understated);
}

}  // namespace
}  // namespace app_lib
