// The core's own profiles (their stores, keys, backups and restores).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreProfiles final : public Profiles {};

}  // namespace

Profiles& core_profiles() {
  static CoreProfiles family;
  return family;
}

}  // namespace messenger_app::face
