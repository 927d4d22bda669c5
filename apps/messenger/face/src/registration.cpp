// The core's own registration and TavID (the identity's record on chain, its lookups and rotation).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreRegistration final : public Registration {};

}  // namespace

Registration& core_registration() {
  static CoreRegistration family;
  return family;
}

}  // namespace messenger_app::face
