// Settling a profile's signed bootstrap file for the network its LAN record names, and the unlock
// hook that applies the record's CA file and settles the file. Each reaches the core through the
// session given. Synchronous, on the caller's database handle and thread.
#pragma once

#include <string>

#include "app_lib/lan/lan_config.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

using messenger_app::face::BootstrapState;

// The network the document must describe: the record's trimmed network, else the build hint's.
std::string network_label_hint(const LanConfig& record);

// The program's settlement of the bootstrap file for the profile, for the network of the
// record (FirstContact::settle_bootstrap_file): what an accepted file leads to, and the
// developer network's gateway, are the core's.
BootstrapState settle_bootstrap_file(messenger_app::face::Session& session,
                                     messenger_app::face::Profile& db, const LanConfig& record);

// At unlock, and for every standby identity prepared: applies the stored record's CA file and
// settles the bootstrap file, under the timing phase "apply_ca_local".
void prepare_on_unlock(messenger_app::face::Session& session, messenger_app::face::Profile& db);

}  // namespace app_lib::lan
