// The fetch cycle of an open identity as the program runs it: the messaging worker starts it on
// its own clock (messenger_app::face::FetchCycle) and the program does here what the cycle
// takes: the mail sync with the chain walks it occasions, the group sync and, with the switch
// on, one cover envelope. The work runs on the blocking pool under one network lease and one
// hold of the AppState lock.
#pragma once

#include <filesystem>
#include <functional>

namespace app_lib {

class AppHandle;

// One cycle for the worker of `profile_dir`, unless that is no longer the active identity's
// worker (a standby identity, a lock, a switch): sync_all_with, group_sync_local and, when the
// cover traffic is on, cover_ping_on, each step's refusal leaving the next to run. Nothing at all
// while a relay-settings change holds the network.
void run_fetch_cycle(const AppHandle& app, const std::filesystem::path& profile_dir);

// What the program sets as Backend::start_fetch_cycle: posts run_fetch_cycle to the blocking
// pool while the application lives, without keeping it alive.
std::function<void(const std::filesystem::path&)> fetch_cycle_starter(const AppHandle& app);

}  // namespace app_lib
