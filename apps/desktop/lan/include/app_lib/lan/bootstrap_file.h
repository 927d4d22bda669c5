// Settling a profile's signed bootstrap file against its LAN record, and what an accepted file
// leads to: its gateway pins remembered for the process and the profile's gateways seeded from
// it (gateways set by hand stay). On the developer network, whose loopback servers no bootstrap
// file can describe, its gateway is seeded in the same way when no file is accepted. Also the
// unlock hook that applies the CA file and settles the file. Each reaches the core through the
// session given. Synchronous, on the caller's database handle and thread.
#pragma once

#include <optional>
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

// Settles the override file of TAVRIN_BOOTSTRAP_FILE, else `embedded`, under `context` at the
// current time. A refusal is told on standard error ("[lan] bootstrap file: " and the summary);
// an accepted document's gateway pins are remembered and the profile's gateways seeded from it,
// a failed seeding told as "[lan] bootstrap gateways not seeded: " and its text. Without an
// accepted document, `devnet_gateway` (when given) is seeded as the only gateway, a failure told
// as "[lan] devnet gateway not seeded: " and its text.
BootstrapState settle_bootstrap_file_under(
    messenger_app::face::Session& session, const messenger_app::face::VerificationContext& context,
    std::optional<messenger_app::face::SignedDocument> embedded, messenger_app::face::Profile& db,
    const LanConfig& record, std::optional<std::string> devnet_gateway = std::nullopt);
// The same under this build's release key and chain with the document the build embeds; on the
// developer network with its gateway and without that document, which describes another chain.
BootstrapState settle_bootstrap_file(messenger_app::face::Session& session,
                                     messenger_app::face::Profile& db, const LanConfig& record);

// At unlock, and for every standby identity prepared: applies the stored record's CA file and
// settles the bootstrap file, under the timing phase "apply_ca_local".
void prepare_on_unlock(messenger_app::face::Session& session, messenger_app::face::Profile& db);

}  // namespace app_lib::lan
