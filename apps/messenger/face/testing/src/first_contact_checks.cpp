/*
 * Opens two core steps of first contact to tests: settling a bootstrap file under a given
 * verification context, and adopting the best of several list bodies.
 */
#include "messenger_app/face/testing/first_contact_checks.h"

#include <utility>

#include "messenger_app/core/bootstrap_settling.h"
#include "messenger_app/face/testing/profile_store.h"

namespace messenger_app::face::testing {

BootstrapState settle_bootstrap_file_under(Profile& profile,
                                           const relay_bootstrap::VerificationContext& context,
                                           std::optional<relay_bootstrap::SignedDocument> embedded,
                                           std::string_view network_hint,
                                           std::optional<std::string> devnet_gateway) {
  // The face:: qualifier picks the core's function; without it this wrapper of the same name would
  // be a candidate too.
  return face::settle_bootstrap_file_under(profile, context, std::move(embedded), network_hint,
                                           std::move(devnet_gateway));
}

first_contact::ListAdoption adopt_best_of(Profile& profile, std::span<const base::Bytes> bodies,
                                          std::string_view network, int64_t now) {
  // The caller passes the time in now, so no clock is read here.
  return first_contact::adopt_best_of(store_of(profile), bodies, network, now);
}

}  // namespace messenger_app::face::testing
