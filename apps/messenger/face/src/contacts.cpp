// The core's own contacts (requests, trust, changed keys, invites and cards).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreContacts final : public Contacts {};

}  // namespace

Contacts& core_contacts() {
  static CoreContacts family;
  return family;
}

}  // namespace messenger_app::face
