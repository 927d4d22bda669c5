/*
 * Passes group listing, roster reading and owned-group creation straight to the core's groups, on
 * the caller's profile. Nothing is recorded or altered on the way, so results and errors are the
 * core's own, and a created group goes through the same code as outside a test.
 */
#include "messenger_app/face/testing/fake_groups.h"

#include "messenger_app/core/families.h"

namespace messenger_app::face::testing {

base::Result<std::vector<GroupListing>, Error> FakeGroups::group_list(Profile& profile) {
  return core_groups().group_list(profile);
}

base::Result<std::vector<GroupRosterRow>, Error> FakeGroups::group_roster(
    Profile& profile, std::string_view group_id) {
  return core_groups().group_roster(profile, group_id);
}

base::Result<void, Error> FakeGroups::create_owned_group(
    Profile& profile, std::string_view group_id, std::string_view name,
    std::string_view own_mailbox, uint64_t created_millis,
    std::span<const GroupMemberAddress> members) {
  return core_groups().create_owned_group(profile, group_id, name, own_mailbox, created_millis,
                                          members);
}

}  // namespace messenger_app::face::testing
