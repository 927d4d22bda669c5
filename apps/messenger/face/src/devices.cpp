// The core's own devices and linking (the account's devices, their list, linking a new one).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreDevices final : public Devices {};

}  // namespace

Devices& core_devices() {
  static CoreDevices family;
  return family;
}

}  // namespace messenger_app::face
