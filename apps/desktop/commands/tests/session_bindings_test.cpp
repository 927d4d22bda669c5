// The session commands bound so far, called through the dispatcher with JSON as the page calls
// them, over a real state root and a real SQLCipher profile.
#include <gtest/gtest.h>

#include <memory>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/commands/dispatcher.h"
#include "app_lib/profile_registry.h"
#include "app_lib/rooms.h"
#include "backend_test_support.h"
#include "call_support.h"
#include "messenger_store/kv.h"

namespace app_lib::commands {
namespace {

class SessionBindings : public app_lib::testing::StateRootFixture {
 protected:
  SessionBindings() {
    state_ = std::make_shared<AppState>(root(), root(), std::vector<std::filesystem::path>{},
                                        keystore, services);
    app_.manage(state_);
  }

  // Opens a profile of `kind` at the state root, as an unlock would leave it.
  void unlock(std::string kind) {
    auto made = make_profile(root(), kind, app_lib::testing::seed_of(1));
    state_->lock()->db.emplace(std::move(made.db));
  }

  std::pair<bool, std::string> run(const std::string& name, const std::string& args) {
    auto answer = testing::call(dispatcher_, name, args).wait();
    if (!answer) return {false, "(no answer)"};
    return {answer->ok, answer->text};
  }

  struct Step {
    const char* name;
    const char* args;
    std::pair<bool, std::string> answer;
  };
  void walk(std::initializer_list<Step> steps) {
    for (const auto& step : steps)
      EXPECT_EQ(run(step.name, step.args), step.answer) << step.name << " " << step.args;
  }

  std::shared_ptr<AppState> state_;
  AppHandle app_ = AppHandle::headless();
  PageCallHandler dispatcher_ = command_dispatcher(app_);
};

const std::pair<bool, std::string> kNull{true, "null"};
const std::pair<bool, std::string> kLocked{false, "locked"};

TEST_F(SessionBindings, EachRowAnswersThroughItsFunctionWhileLocked) {
  walk({
      {"lock", "{}", kNull},
      {"account_kind", "{}", {true, R"("private")"}},
      {"set_account_kind", R"({"kind":"open"})", kLocked},
      {"ghost_reauth_on_switch", "{}", {true, "false"}},
      {"set_ghost_reauth_on_switch", R"({"enabled":true})", kLocked},
      {"list_rooms", "{}", {true, "[]"}},
      {"set_room_registered", R"({"id":"aa","registered":true})",
       {false, std::string(kRoomNotFound)}},
      {"ios_stage_picked_backup", R"({"picked":"/tmp/x.tavbak"})", kNull},
      {"ios_backup_export_path", R"({"name":""})", kNull},
  });
}

TEST_F(SessionBindings, EachRowAnswersThroughItsFunctionWhileUnlocked) {
  ASSERT_TRUE(
      register_room(keystore, root(), "default", "Основной", "testnet", "open", "").has_value());
  unlock("open");
  walk({
      {"account_kind", "{}", {true, R"("open")"}},
      {"set_account_kind", R"({"kind":"v1"})", kNull},
      {"set_account_kind", R"({"kind":"max"})", {false, std::string(kAccountKindSealed)}},
      {"ghost_reauth_on_switch", "{}", {true, "true"}},
      {"set_ghost_reauth_on_switch", R"({"enabled":false})", kNull},
      {"ghost_reauth_on_switch", "{}", {true, "false"}},
      {"set_room_registered", R"({"id":"default","registered":true})", kNull},
      {"list_rooms", "{}",
       {true, R"([{"id":"default","account_kind":"open","label":"Основной","network":"testnet",)"
              R"("active":true,"password_protected":false,"registered":true,"locked":false}])"}},
      {"lock", "{}", kNull},
      {"account_kind", "{}", {true, R"("private")"}},
  });
  EXPECT_TRUE(state_->lock()->locked());
}

// A required argument missing, null or of another type is refused with the argument error, and
// the command function is not called: nothing it would store is stored.
TEST_F(SessionBindings, RequiredArgumentsMissingNullOrMistypedAreRefusedBeforeTheFunction) {
  ASSERT_TRUE(
      register_room(keystore, root(), "default", "Основной", "testnet", "private", "").has_value());
  unlock("");
  auto stored = [&] {
    auto& db = *state_->lock()->db;
    return std::pair{messenger_store::get_blob(db, "account_kind"),
                     messenger_store::get_blob(db, kGhostReauthKey)};
  };
  const auto before = stored();
  auto refused = [](std::string key, std::string command, std::string reason) {
    return std::pair<bool, std::string>{
        false, "invalid args `" + key + "` for command `" + command + "`: " + reason};
  };
  auto missing = [&](std::string key, std::string command) {
    return refused(key, command, "command " + command + " missing required key " + key);
  };
  walk({
      {"set_account_kind", "{}", missing("kind", "set_account_kind")},
      {"set_account_kind", R"({"kind":null})",
       refused("kind", "set_account_kind", "expected a string, found null (at byte 0)")},
      {"set_account_kind", R"({"kind":["open"]})",
       refused("kind", "set_account_kind", "expected a string, found an array (at byte 0)")},
      {"set_ghost_reauth_on_switch", R"({"enabled":"false"})",
       refused("enabled", "set_ghost_reauth_on_switch",
               "expected a boolean, found a string (at byte 0)")},
      {"set_ghost_reauth_on_switch", R"({"enabled":0})",
       refused("enabled", "set_ghost_reauth_on_switch",
               "expected a boolean, found a number (at byte 0)")},
      {"set_room_registered", R"({"registered":true})", missing("id", "set_room_registered")},
      {"set_room_registered", R"({"id":"default"})", missing("registered", "set_room_registered")},
      {"set_room_registered", R"({"id":"default","registered":"true"})",
       refused("registered", "set_room_registered",
               "expected a boolean, found a string (at byte 0)")},
      {"ios_stage_picked_backup", "{}", missing("picked", "ios_stage_picked_backup")},
      {"ios_backup_export_path", R"({"name":7})",
       refused("name", "ios_backup_export_path", "expected a string, found a number (at byte 0)")},
  });
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(read_registry(keystore, root()).profiles.at(0).registered);
}

}  // namespace
}  // namespace app_lib::commands
