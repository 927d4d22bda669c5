// An open profile for the group command tests: the conversation profile with this device's
// identity, an own mailbox, an account identity for signing, the standard privacy regime and a
// recording worker; helpers that write group rows and read the recorded jobs. Single-threaded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_lib/conversations/group_membership.h"
#include "app_lib/unlock_steps.h"
#include "conversation_profile.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/group_seeds.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/groups.h"

namespace app_lib::testing {

inline constexpr std::string_view kMine = "mb-me";

class GroupProfile : public ConversationProfile {
 protected:
  GroupProfile() {
    MUST(messenger_app::face::core_session().contacts().ensure_device_identity(db()));
    blob("my_mailbox", kMine);
    blob("account_kind", "open");
    MUST(messenger_store::put_blob(store_of(db()), "reg_compartment_root_v2",
                                   base::Bytes(32, 0x33)));
    // Jobs go to this relay of the own mailbox's swarm; the profile's own relay setting is unset.
    services.relays.swarm = std::vector<std::string>{"https://swarm.example"};
    backend().worker =
        start_worker(backend(), root.path(), messenger_app::testing::test_key(7), history_key());
  }

  // A contact with a pinned identity key, whose mailbox is `mailbox` when one is given.
  void keyed_contact(std::string_view id, std::string_view mailbox = {}) {
    contact(id, "Trusted",
            wire_json::to_json(messenger_crypto::DeviceIdentity::create().public_key()));
    if (!mailbox.empty()) blob("mb:" + std::string(id), mailbox);
  }
  // A group owned by `owner` (mailbox) with rows of "id mailbox role" each.
  void group(std::string_view id, std::string_view owner,
             std::vector<std::array<std::string_view, 3>> rows) {
    MUST(messenger_store::create_group(store_of(db()), id, "Группа", owner, 1));
    for (const auto& [member, mailbox, role] : rows)
      MUST(messenger_store::add_group_member(store_of(db()), id, member, mailbox, role));
  }
  // The owner's change went out to every member.
  void sent(std::string_view id) {
    MUST(messenger_app::face::testing::roster_change_sent(db(), id));
  }
  // "id mailbox role" per member, in the store's order.
  std::string rows(std::string_view id) {
    std::string out;
    for (const auto& row : MUST(messenger_store::list_group_members(store_of(db()), id)))
      out += row.member_id + " " + row.member_mailbox + " " + row.role + "\n";
    return out;
  }
  // The kinds of the jobs recorded so far, then forgets them.
  std::vector<std::string> take_jobs() {
    std::vector<std::string> kinds;
    for (const auto& job : services.workers.jobs) kinds.push_back(job.job);
    services.workers.jobs.clear();
    return kinds;
  }
};

// The interface's text for a refusal of the group core: the rule's own sentence.
inline std::string group_refusal(std::string_view text) { return std::string(text); }

}  // namespace app_lib::testing
