// The settle of the signed bootstrap document for a profile under a given verification context
// and embedded document, with what an accepted one seeds (FirstContact::settle_bootstrap_file
// settles under the build's own); the core's first contact and the testing helper that settles
// under a test's release key share it. On the caller's thread, with the profile's store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/face/profile.h"
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"

namespace messenger_app::face {

relay_bootstrap::BootstrapState settle_bootstrap_file_under(
    Profile& profile, const relay_bootstrap::VerificationContext& context,
    std::optional<relay_bootstrap::SignedDocument> embedded, std::string_view network_hint,
    std::optional<std::string> devnet_gateway);

}  // namespace messenger_app::face
