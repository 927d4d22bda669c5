/*
 * Derives the transport settings for rotation recovery from the caller's settings and the
 * profile's compartment, working on a copy so that the caller's own stay unchanged.
 */
#include "messenger_app/registration/rotation_profile.h"

#include "messenger_app/registration/identity_root.h"

namespace messenger_app::registration {

messenger_relay_client::TransportConfig rotation_recovery_transport(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& config) {
  messenger_relay_client::TransportConfig copy = config;
  // In the Ghost compartment these two values replace whatever the caller set; other compartments
  // keep the settings as given.
  if (current_compartment(db) == Compartment::Ghost) {
    copy.proxy_required = true;
    copy.require_tls_hops = false;
  }
  return copy;
}

base::Result<messenger_relay_client::TransportConfig, std::string> checked_recovery_transport(
    RotationProfile& profile, const messenger_relay_client::TransportConfig& config) {
  auto lent = TRY(profile.with_db(
      [&](messenger_store::EncryptedDb& db)
          -> base::Result<messenger_relay_client::TransportConfig, std::string> {
        // Only success matters here, the value is dropped: a profile whose commitment at rotation
        // 0 cannot be obtained gets the error and no transport.
        TRY(open_commitment_at(db, 0));
        return rotation_recovery_transport(db, config);
      }));
  return lent;
}

}  // namespace messenger_app::registration
