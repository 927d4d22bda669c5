#include "app_lib/conversations/fetch_cycle.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/state_root.h"
#include "app_lib/swarm_setup/background_walks.h"

namespace app_lib {
namespace {

using RoundPass = std::optional<messenger_app::face::FetchRoundPass>;

// A round's pass as the blocking pool answers it to the worker's thread.
struct PassAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;  // under mutex
  RoundPass pass;     // under mutex
};

bool worker_of(Backend& backend, const std::filesystem::path& profile_dir) {
  return backend.worker && same_profile_dir(backend.worker->profile_dir(), profile_dir);
}

RoundPass asked_pass(const WeakAppHandle& weak, const std::filesystem::path& profile_dir,
                     const messenger_app::face::StopFlag& flags) {
  auto answer = std::make_shared<PassAnswer>();
  bool posted = weak.post_blocking([answer, profile_dir](const AppHandle& app) {
    RoundPass pass;
    {
      auto backend = app.state<AppState>()->lock();
      pass = fetch_round_pass(*backend, profile_dir);
    }
    std::lock_guard lock(answer->mutex);
    answer->pass = std::move(pass);
    answer->done = true;
    answer->answered.notify_all();
  });
  if (!posted) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + kFetchPassWait;
  std::unique_lock lock(answer->mutex);
  while (!answer->done && !flags.stop_raised() && std::chrono::steady_clock::now() < until)
    answer->answered.wait_for(lock, std::chrono::milliseconds(20));
  return answer->done ? std::move(answer->pass) : std::nullopt;
}

}  // namespace

std::optional<messenger_app::face::FetchRoundPass> fetch_round_pass(
    Backend& backend, const std::filesystem::path& profile_dir) {
  if (!backend.db || !worker_of(backend, profile_dir)) return std::nullopt;
  return messenger_app::face::FetchRoundPass{backend.onion_proxy()};
}

void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found) {
  start_fetch_walks(app, backend, relay_found, BackgroundWalks{});
}

void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found,
                       const BackgroundWalks& walks) {
  (void)start_checkpoint_audit(app, backend, walks);
  // No relay for the own mailbox: the chain-first entry may find some for the next fetch.
  if (!relay_found) (void)start_rootless_entry(app, backend, walks);
}

std::function<messenger_app::face::FetchCycle(const std::filesystem::path&)> program_fetch_cycles(
    const AppHandle& app) {
  return [weak = WeakAppHandle(app)](const std::filesystem::path& profile_dir) {
    return messenger_app::face::FetchCycle{
        .gate =
            [weak, profile_dir](messenger_app::face::Profile&,
                                const messenger_app::face::StopFlag& flags) {
              return asked_pass(weak, profile_dir, flags);
            },
        .mail_fetch_posted =
            [weak, profile_dir](bool relay_found) {
              (void)weak.post_blocking([profile_dir, relay_found](const AppHandle& app) {
                auto backend = app.state<AppState>()->lock();
                if (worker_of(*backend, profile_dir)) start_fetch_walks(app, *backend, relay_found);
              });
            },
        .next_delay = {}};
  };
}

}  // namespace app_lib
