// The handle through which the rotation-number walk borrows a profile database, and the
// transport check that runs through it before relay settings are handed on. A RotationProfile
// is used on the thread that owns the database it lends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Lends a profile database handle to a piece of work, or refuses when it has none to lend (the
// profile it stands for was locked or is no longer the active one).
class RotationProfile {
 public:
  virtual ~RotationProfile() = default;
  // Runs `work` with the handle; the refusal text, with `work` not run, when it cannot lend one.
  virtual base::Result<void, std::string> with_db_handle(
      const std::function<void(messenger_store::EncryptedDb&)>& work) = 0;

  // Runs `work` with the handle and returns its result unchanged, or the lender's refusal.
  template <class Work>
  auto with_db(Work&& work)
      -> base::Result<decltype(work(std::declval<messenger_store::EncryptedDb&>())), std::string> {
    using Out = decltype(work(std::declval<messenger_store::EncryptedDb&>()));
    std::optional<Out> out;
    TRY(with_db_handle([&](messenger_store::EncryptedDb& db) { out.emplace(work(db)); }));
    return std::move(*out);
  }
};

// The store's own handle: the work gets the handle itself, with no lock and no transaction,
// since the caller already owns it. Never refuses.
class DbRotationProfile final : public RotationProfile {
 public:
  explicit DbRotationProfile(messenger_store::EncryptedDb& db) : db_(db) {}
  base::Result<void, std::string> with_db_handle(
      const std::function<void(messenger_store::EncryptedDb&)>& work) override {
    work(db_);
    return base::ok();
  }

 private:
  messenger_store::EncryptedDb& db_;
};

// A copy of the settings; for a ghost profile the proxy becomes required and the last switch
// (TLS hops for onion routes) is cleared, so that its recovery walk never leaves the proxy.
messenger_relay_client::TransportConfig rotation_recovery_transport(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& config);

// Refuses a profile whose open-layer identity at rotation 0 cannot be derived (the error of
// the commitment) or that the handle cannot lend (its refusal), else the settings adjusted as
// rotation_recovery_transport does. Reads only.
base::Result<messenger_relay_client::TransportConfig, std::string> checked_recovery_transport(
    RotationProfile& profile, const messenger_relay_client::TransportConfig& config);

}  // namespace messenger_app::registration
