// The commands of groups, channels and MLS groups: one row per command, sorted by name.
#include "app_lib/conversations/channels.h"
#include "app_lib/conversations/group_creation.h"
#include "app_lib/conversations/group_membership.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/group_relay_slot.h"
#include "app_lib/conversations/mls_groups.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kGroupRows[] = {
    {"accept_group_invite", Sync, GroupInvites, bind<&accept_group_invite, State, Text<"groupId">>},
    {"channel_invite_link", Sync, Channels, bind<&channel_invite_link, State, Text<"channelId">>},
    {"channel_post", Sync, Channels, bind<&channel_post, State, Text<"channelId">, Text<"text">>},
    {"channel_post_file", Sync, Channels,
     bind<&channel_post_file, State, Text<"channelId">, Text<"path">>},
    {"channel_sync", Sync, Channels, bind<&channel_sync, State, Text<"channelId">>},
    {"create_channel", Sync, Channels, bind<&create_channel, State, Text<"name">>},
    {"create_group", Async, GroupInvites,
     bind<&create_group, State, Text<"name">, Text<"members">>},
    {"decline_group_invite", Sync, GroupInvites,
     bind<&decline_group_invite, State, Text<"groupId">>},
    {"group_add_contact", Sync, Groups,
     bind<&group_add_contact, State, Text<"groupId">, Text<"contactId">>},
    {"group_add_member", Sync, Groups,
     bind<&group_add_member, State, Text<"groupId">, Text<"memberId">, Text<"mailbox">>},
    {"group_invite_link", Sync, GroupInvites, bind<&group_invite_link, State, Text<"groupId">>},
    {"group_members", Sync, Groups, bind<&group_members, State, Text<"groupId">>},
    {"group_relay", Sync, GroupMessaging, bind<&group_relay, State, Text<"groupId">>},
    {"group_remove_member", Sync, Groups,
     bind<&group_remove_member, State, Text<"groupId">, Text<"memberId">>},
    {"group_send", Sync, GroupMessaging, bind<&group_send, State, Text<"groupId">, Text<"text">>},
    {"group_send_file", Sync, GroupMessaging,
     bind<&group_send_file, State, Text<"groupId">, Text<"path">>},
    {"group_set_role", Sync, Groups,
     bind<&group_set_role, State, Text<"groupId">, Text<"memberId">, Text<"role">>},
    {"group_sync", Async, GroupMessaging, bind<&group_sync, App>},
    {"leave_group", Sync, Groups, bind<&leave_group, State, Text<"groupId">>},
    {"list_channels", Sync, Channels, bind<&list_channels, State>},
    {"list_group_invites", Async, GroupInvites, bind<&list_group_invites, App>},
    {"list_groups", Async, Groups, bind<&list_groups, App>},
    {"list_mls_groups", Sync, Mls, bind<&list_mls_groups, State>},
    {"mls_create_group", Sync, Mls, bind<&mls_create_group, State, Text<"name">, Text<"members">>},
    {"mls_remove_member", Sync, Mls,
     bind<&mls_remove_member, State, Text<"gid">, Text<"memberMailbox">>},
    {"mls_send", Sync, Mls, bind<&mls_send, State, Text<"gid">, Text<"text">>},
    {"rename_group", Sync, Groups, bind<&rename_group, State, Text<"groupId">, Text<"name">>},
    {"set_group_relay", Async, GroupMessaging,
     bind<&set_group_relay, State, Text<"groupId">, Text<"relayUrl">>},
    {"subscribe_channel", Sync, Channels, bind<&subscribe_channel, State, Text<"invite">>},
};
static_assert(sorted_and_well_formed(kGroupRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> group_rows() { return kGroupRows; }

}  // namespace app_lib::commands
