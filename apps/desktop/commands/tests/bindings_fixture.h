// Commands called through the dispatcher with JSON as the page calls them, over a real state
// root whose AppState the headless application manages, and walks of (command, arguments,
// answer) steps. The session stops with the fixture, as the application fixture's does.
// Single-threaded test use.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "app_lib/app_state.h"
#include "app_lib/shell/page_call.h"
#include "backend_test_support.h"
#include "call_support.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/wallet.h"

namespace app_lib::commands::testing {

// Its bodies live in bindings_fixture.cpp: every bindings test derives from it, and compiling
// the dispatcher's and the call's machinery in each of them cost about a second apiece.
class BindingsFixture : public app_lib::testing::AppFixture {
 protected:
  BindingsFixture();
  // Over recording unlock steps of the test's own, which must outlive the fixture.
  explicit BindingsFixture(app_lib::testing::RecordingUnlockSteps& in_use);

  // Opens a profile of `kind` at the state root, as an unlock would leave it.
  void unlock(std::string kind);

  std::pair<bool, std::string> run(const std::string& name, const std::string& args);

  // The families of the session the commands run with, taken under the AppState lock.
  messenger_app::face::Wallet& wallet();
  messenger_app::face::Devices& devices();
  messenger_app::face::Relays& relays();
  messenger_app::face::Registration& registration();

  struct Step {
    const char* name;
    std::string args;
    std::pair<bool, std::string> answer;
  };
  void walk(std::initializer_list<Step> steps);

  PageCallHandler dispatcher_;
};

}  // namespace app_lib::commands::testing
