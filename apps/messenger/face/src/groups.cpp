// The core's own groups (owned groups, their members and invites, MLS groups, channels).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreGroups final : public Groups {};

}  // namespace

Groups& core_groups() {
  static CoreGroups family;
  return family;
}

}  // namespace messenger_app::face
