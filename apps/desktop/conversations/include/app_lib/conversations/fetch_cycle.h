// The program's part of an open identity's fetch cycle, which the core runs on that identity's
// messaging worker's clock (messenger_app::face::FetchCycle): the chain walks a round's mail fetch
// occasions. Whether a round goes and with which onion proxy the worker reads itself from what
// the session shows it (Backend::shown_session). The walks are heard of on the worker's thread
// and started on the blocking pool under the AppState lock, so that the worker's thread never
// holds the application nor waits on its lock.
#pragma once

#include <filesystem>
#include <functional>

#include "messenger_app/face/worker.h"

namespace app_lib {

class AppHandle;
struct Backend;
struct BackgroundWalks;

// With the AppState lock held: the chain walks a mail fetch of the open identity occasions: the
// checkpoint audit when one is due, and when the fetch found no relay for the own mailbox, the
// chain-first entry when due and its gate allows it. The walks only start here, each on a thread
// of its own with its own lease; their failures reach no answer.
void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found);
void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found,
                       const BackgroundWalks& walks);

// What the program sets as Backend::fetch_cycle_of: for the worker of a profile directory, the
// walks of its mail fetches posted to the blocking pool while the application lives (without
// keeping it alive), for as long as that is the active identity's worker.
std::function<messenger_app::face::FetchCycle(const std::filesystem::path&)> program_fetch_cycles(
    const AppHandle& app);

}  // namespace app_lib
