/*
 * Drives commands by name through one dispatcher built over the fixture's application. walk()
 * feeds each step to run(), which turns the reply into a comparable pair, while unlock() and the
 * accessors reach the state those commands use.
 */
#include "bindings_fixture.h"

#include <gtest/gtest.h>

#include "app_lib/commands/dispatcher.h"
#include "app_lib/unlock_steps.h"

namespace app_lib::commands::testing {

BindingsFixture::BindingsFixture() : dispatcher_(command_dispatcher(app)) {}

BindingsFixture::BindingsFixture(app_lib::testing::RecordingUnlockSteps& in_use)
    : AppFixture(in_use), dispatcher_(command_dispatcher(app)) {}

void BindingsFixture::unlock(std::string kind) {
  // Only the store is kept: the keys in `made` are dropped and no worker starts, so a command that
  // needs a worker still answers "locked".
  auto made = make_profile(root(), kind, app_lib::testing::seed_of(1));
  state->lock()->db.emplace(std::move(made.db));
}

std::pair<bool, std::string> BindingsFixture::run(const std::string& name,
                                                  const std::string& args) {
  auto answer = call(dispatcher_, name, args).wait();
  if (!answer) return {false, "(no answer)"};
  return {answer->ok, answer->text};
}

// The lock ends with the return statement, so the caller holds the reference without it.
messenger_app::face::Wallet& BindingsFixture::wallet() { return state->lock()->face().wallet(); }

messenger_app::face::Devices& BindingsFixture::devices() { return state->lock()->face().devices(); }

messenger_app::face::Relays& BindingsFixture::relays() { return state->lock()->face().relays(); }

messenger_app::face::Registration& BindingsFixture::registration() {
  return state->lock()->face().registration();
}

void BindingsFixture::walk(std::initializer_list<Step> steps) {
  for (const auto& step : steps)
    EXPECT_EQ(run(step.name, step.args), step.answer) << step.name << " " << step.args;
}

}  // namespace app_lib::commands::testing
