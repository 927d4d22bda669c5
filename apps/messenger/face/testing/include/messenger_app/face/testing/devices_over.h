// Another session's devices (the core's own by default) whose lift of a legacy account backup
// key a test may watch and refuse: each lift appends "lift-legacy-key" to `log` when one is set,
// and answers `lift_refusal` when that is set, lifting nothing; otherwise the other devices lift.
// Every other operation is the other devices'. Used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/forwarding_families.h"

namespace messenger_app::face::testing {

class DevicesOver : public ForwardingDevices {
 public:
  explicit DevicesOver(Devices& under = core_session().devices())
      : ForwardingDevices([&under]() -> Devices& { return under; }) {}

  std::vector<std::string>* log = nullptr;
  std::optional<Error> lift_refusal;

  base::Result<bool, Error> lift_legacy_account_backup_key(
      Profile& profile) override {
    if (log) log->push_back("lift-legacy-key");
    if (lift_refusal) return base::fail(*lift_refusal);
    return ForwardingDevices::lift_legacy_account_backup_key(profile);
  }
};

}  // namespace messenger_app::face::testing
