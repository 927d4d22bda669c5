#include "messenger_app/face/testing/fake_groups.h"

#include "families.h"

namespace messenger_app::face::testing {

base::Result<std::vector<GroupListing>, Error> FakeGroups::group_list(Profile& profile) {
  return core_groups().group_list(profile);
}

base::Result<std::vector<GroupRosterRow>, Error> FakeGroups::group_roster(
    Profile& profile, std::string_view group_id) {
  return core_groups().group_roster(profile, group_id);
}

}  // namespace messenger_app::face::testing
