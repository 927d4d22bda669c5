// Commands called through the dispatcher with JSON as the page calls them, over a real state
// root whose AppState the headless application manages, and walks of (command, arguments,
// answer) steps. The session stops with the fixture, as the application fixture's does.
// Single-threaded test use.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "app_lib/app_state.h"
#include "app_lib/commands/dispatcher.h"
#include "backend_test_support.h"
#include "call_support.h"

namespace app_lib::commands::testing {

class BindingsFixture : public app_lib::testing::AppFixture {
 protected:
  BindingsFixture() = default;
  // Over other session services than the recording ones, which must outlive the fixture.
  explicit BindingsFixture(SessionServices& in_use) : AppFixture(in_use) {}

  // Opens a profile of `kind` at the state root, as an unlock would leave it.
  void unlock(std::string kind) {
    auto made = make_profile(root(), kind, app_lib::testing::seed_of(1));
    state->lock()->db.emplace(std::move(made.db));
  }

  std::pair<bool, std::string> run(const std::string& name, const std::string& args) {
    auto answer = call(dispatcher_, name, args).wait();
    if (!answer) return {false, "(no answer)"};
    return {answer->ok, answer->text};
  }

  struct Step {
    const char* name;
    std::string args;
    std::pair<bool, std::string> answer;
  };
  void walk(std::initializer_list<Step> steps) {
    for (const auto& step : steps)
      EXPECT_EQ(run(step.name, step.args), step.answer) << step.name << " " << step.args;
  }

  PageCallHandler dispatcher_ = command_dispatcher(app);
};

}  // namespace app_lib::commands::testing
