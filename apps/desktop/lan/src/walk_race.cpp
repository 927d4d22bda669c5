#include "app_lib/lan/walk_race.h"

#include <chrono>
#include <stop_token>
#include <thread>

#include "app_lib/lan/chain_first_contact.h"
#include "base/stoppable_pause.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopPoll = 100ms;

}  // namespace

bool run_until_stopped(const StopCheck& stop, const std::function<void(std::stop_token)>& work) {
  if (stop()) return false;
  std::stop_source abandon;
  {
    std::jthread watcher([&](std::stop_token finished) {
      while (base::pause_unless_stopped(kStopPoll, finished)) {
        if (stop()) {
          abandon.request_stop();
          return;
        }
      }
    });
    work(abandon.get_token());
  }
  return !abandon.stop_requested();
}

std::optional<RootlessAnswer> ask_rootless_walk(const RootlessWalk& walk, const StopCheck& stop) {
  std::optional<RootlessAnswer> answer;
  if (!run_until_stopped(stop,
                         [&](std::stop_token token) { answer = chain_first_contact(walk, token); }))
    return std::nullopt;
  return answer;
}

void ask_checkpoint_walk(const RootlessWalk& walk, const StopCheck& stop) {
  auto audit = walk.session->first_contact().checkpoint_audit(walk);
  if (audit) run_until_stopped(stop, audit);
}

}  // namespace app_lib::lan
