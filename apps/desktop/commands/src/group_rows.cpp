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

constexpr CommandRow kGroupRows[] = {
    row("accept_group_invite", bind<&accept_group_invite, State, Text<"groupId">>),
    row("channel_invite_link", bind<&channel_invite_link, State, Text<"channelId">>),
    row("channel_post", bind<&channel_post, State, Text<"channelId">, Text<"text">>),
    row("channel_post_file", bind<&channel_post_file, State, Text<"channelId">, Text<"path">>),
    row("channel_sync", bind<&channel_sync, State, Text<"channelId">>),
    row("create_channel", bind<&create_channel, State, Text<"name">>),
    row("create_group", bind<&create_group, State, Text<"name">, Text<"members">>),
    row("decline_group_invite", bind<&decline_group_invite, State, Text<"groupId">>),
    row("group_add_contact", bind<&group_add_contact, State, Text<"groupId">, Text<"contactId">>),
    row("group_add_member",
        bind<&group_add_member, State, Text<"groupId">, Text<"memberId">, Text<"mailbox">>),
    row("group_invite_link", bind<&group_invite_link, State, Text<"groupId">>),
    row("group_members", bind<&group_members, State, Text<"groupId">>),
    row("group_relay", bind<&group_relay, State, Text<"groupId">>),
    row("group_remove_member",
        bind<&group_remove_member, State, Text<"groupId">, Text<"memberId">>),
    row("group_send", bind<&group_send, Core, Open, Text<"groupId">, Text<"text">>),
    row("group_send_file", bind<&group_send_file, State, Text<"groupId">, Text<"path">>),
    row("group_set_role",
        bind<&group_set_role, State, Text<"groupId">, Text<"memberId">, Text<"role">>),
    row("group_sync", bind<&group_sync, App>),
    row("leave_group", bind<&leave_group, State, Text<"groupId">>),
    row("list_channels", bind<&list_channels, State>),
    row("list_group_invites", bind<&list_group_invites, App>),
    row("list_groups", bind<&list_groups, App>),
    row("list_mls_groups", bind<&list_mls_groups, State>),
    row("mls_create_group", bind<&mls_create_group, State, Text<"name">, Text<"members">>),
    row("mls_remove_member", bind<&mls_remove_member, State, Text<"gid">, Text<"memberMailbox">>),
    row("mls_send", bind<&mls_send, Core, Open, Text<"gid">, Text<"text">>),
    row("rename_group", bind<&rename_group, State, Text<"groupId">, Text<"name">>),
    row("set_group_relay", bind<&set_group_relay, State, Text<"groupId">, Text<"relayUrl">>),
    row("subscribe_channel", bind<&subscribe_channel, State, Text<"invite">>),
};
static_assert(sorted_and_well_formed(kGroupRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> group_rows() { return kGroupRows; }

}  // namespace app_lib::commands
