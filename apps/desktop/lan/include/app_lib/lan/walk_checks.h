// What a chain-first walk checks the chain with, and how a due test settles the bootstrap file:
// the program's own unless a test walks a generated chain. Values set up once and read by the
// walks' threads; the settlement runs on the caller's database handle and thread.
#pragma once

#include <functional>

#include "messenger_app/face/chain_walk.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"

namespace app_lib::lan {

// What a walk's chain checks are made of: the program's own, unless a test walks a generated
// chain with its own proof-of-work check and network table.
using WalkChecks = messenger_app::face::ChainChecks;

// How a due test settles the bootstrap file; the program's settle_bootstrap_file by default.
using SettleBootstrap = std::function<messenger_app::face::BootstrapState(
    messenger_app::face::Profile&, const messenger_app::face::LanConfig&)>;

}  // namespace app_lib::lan
