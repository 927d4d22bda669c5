// The core's first contact on a test's own terms, for the desktop's tests: the bootstrap document
// settled for a profile under a test's verification context (its release key), embedded document
// and developer network gateway, as FirstContact::settle_bootstrap_file settles the program's
// own; and the adoption of the best of several copies of the signed relay list all at once, as the
// asking of sources that gave them in that order would adopt. On the test's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/first_contact/relay_list_adoption.h"
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"

namespace messenger_app::face::testing {

BootstrapState settle_bootstrap_file_under(
    Profile& profile, const relay_bootstrap::VerificationContext& context,
    std::optional<relay_bootstrap::SignedDocument> embedded, std::string_view network_hint,
    std::optional<std::string> devnet_gateway = std::nullopt);

first_contact::ListAdoption adopt_best_of(Profile& profile, std::span<const base::Bytes> bodies,
                                          std::string_view network, int64_t now);

}  // namespace messenger_app::face::testing
