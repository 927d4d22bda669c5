// The program's part of an open identity's fetch cycle, which the core runs on that identity's
// messaging worker's clock (messenger_app::face::FetchCycle): whether each round goes, with the
// onion proxy the program runs, and the chain walks a round's mail fetch occasions. Both
// are asked on the worker's thread and answered on the blocking pool under the AppState lock, so
// that the worker's thread never holds the application nor waits on its lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "messenger_app/face/worker.h"

namespace app_lib {

class AppHandle;
struct Backend;
struct BackgroundWalks;

// With the AppState lock held: the pass of a round for the worker of `profile_dir` (the program's
// onion proxy), or nothing when that is no longer the active identity's worker (a standby
// identity, a lock, a switch).
std::optional<messenger_app::face::FetchRoundPass> fetch_round_pass(
    Backend& backend, const std::filesystem::path& profile_dir);

// With the AppState lock held: the chain walks a mail fetch of the open identity occasions: the
// checkpoint audit when one is due, and when the fetch found no relay for the own mailbox, the
// chain-first entry when due and its gate allows it. The walks only start here, each on a thread
// of its own with its own lease; their failures reach no answer.
void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found);
void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found,
                       const BackgroundWalks& walks);

// What the program sets as Backend::fetch_cycle_of: for the worker of a profile directory, its
// pass and its walks posted to the blocking pool while the application lives, without keeping
// it alive. The worker's wait for a pass ends when the worker is told to stop or after
// kFetchPassWait, the round skipped.
inline constexpr std::chrono::seconds kFetchPassWait{30};
std::function<messenger_app::face::FetchCycle(const std::filesystem::path&)> program_fetch_cycles(
    const AppHandle& app);

}  // namespace app_lib
