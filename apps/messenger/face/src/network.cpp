// The core's own network settings (relays, their bootstrap and routing, transports, the onion
// proxy).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreNetwork final : public Network {};

}  // namespace

Network& core_network() {
  static CoreNetwork family;
  return family;
}

}  // namespace messenger_app::face
