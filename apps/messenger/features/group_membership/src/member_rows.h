// The member rows of a group as the group records hold them, and the role tests the
// membership operations share. Internal to the membership sources.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups {

inline constexpr std::string_view kOwnerRole = "owner";
inline constexpr std::string_view kAdminRole = "admin";

// The rows in the store's order (by member id); Store when the listing fails.
inline messaging::Result<std::vector<Member>> member_rows(messenger_store::EncryptedDb& db,
                                                          std::string_view group_id) {
  std::vector<Member> rows;
  for (auto& item : TRY(messenger_store::list_group_members(db, group_id)))
    rows.push_back(
        {std::move(item.member_id), std::move(item.member_mailbox), std::move(item.role)});
  return rows;
}

// Whether a row of `mailbox` has `role`.
inline bool has_row(std::span<const Member> rows, std::string_view mailbox, std::string_view role) {
  return std::any_of(rows.begin(), rows.end(), [&](const Member& m) {
    return m.member_mailbox == mailbox && m.role == role;
  });
}

}  // namespace messenger_app::groups
