// The commands of contacts and one-to-one conversations: one row per command, sorted by name.
#include "app_lib/commands/text_sends.h"
#include "app_lib/contacts/contact_links.h"
#include "app_lib/contacts/contact_list.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/invite_commands.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/contacts/own_profile.h"
#include "app_lib/contacts/short_card_commands.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/attachments.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/history.h"
#include "app_lib/conversations/mail_sync.h"
#include "app_lib/conversations/message_deletion.h"
#include "app_lib/conversations/search.h"
#include "app_lib/conversations/send_files.h"
#include "app_lib/registration/discovery_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

constexpr CommandRow kContactRows[] = {
    row("accept_changed_key", bind<&accept_changed_key, App, Text<"contactId">>),
    row("accept_contact", bind<&accept_contact, State, Text<"contactId">>),
    row("add_contact_from_invite", bind<&add_contact_from_invite, State, Text<"token">>),
    row("block_contact", bind<&block_contact, State, Text<"contactId">, Flag<"block">>),
    row("contact_address", bind<&contact_address, State, Text<"contactId">>),
    row("contact_card_short", bind<&contact_card_short, App>),
    row("contact_token", bind<&contact_token, State>),
    row("decline_contact", bind<&decline_contact, State, Text<"contactId">>),
    row("delete_message", bind<&delete_message, Core, Open, Text<"messageId">>),
    row("discover_by_handle", bind<&discover_by_handle, App, Text<"handle">>),
    row("discover_registration_card",
        bind<&discover_registration_card, App, Flag<"byCommitment">, Text<"key">>),
    row("ensure_mailbox", bind<&ensure_mailbox, State>),
    row("get_contact_profile", bind<&get_contact_profile, State, Text<"chatId">>),
    row("get_profile", bind<&get_profile, State>),
    row("get_thread_ttl", bind<&get_thread_ttl, State, Text<"chatId">>),
    row("invite_create", bind<&invite_create, App>),
    row("invite_issue", bind<&invite_issue, App>),
    row("invite_resolve", bind<&invite_resolve, App, Text<"code">>),
    row("list_chats", bind<&list_chats, App>),
    row("list_contacts", bind<&list_contacts, App>),
    row("list_messages",
        bind<&list_messages, App, Text<"chatId">, Opt<uint64_t, "limit">, OptText<"before">>),
    row("mark_read", bind<&mark_read, App, Text<"chatId">>),
    row("mark_verified", bind<&mark_verified, State, Text<"contactId">>),
    row("my_mailbox", bind<&my_mailbox, State>),
    row("open_chat", bind<&open_chat, State, Text<"contactId">, OptText<"mailbox">>),
    row("picked_file_name", bind<&picked_file_name, Text<"path">>),
    row("poll_events", bind<&poll_events, App>),
    row("publish_mailbox", bind<&publish_mailbox, State, Text<"mailbox">>),
    row("purge_expired", bind<&purge_expired, State, Text<"chatId">>),
    row("read_attachment_data_url", bind<&read_attachment_data_url, App, Text<"path">>),
    row("read_image_data_url", bind<&read_image_data_url, State, Text<"path">>),
    row("resend_file", bind<&resend_file, State, Text<"chatId">, Text<"messageId">>),
    row("resolve_contact_card", bind<&resolve_contact_card, App, Text<"link">>),
    row("retry_message", bind<&retry_message, Core, Open, Text<"chatId">, Text<"messageId">>),
    row("safety_number", bind<&safety_number, State, Text<"contactId">>),
    row("save_attachment_as", bind<&save_attachment_as, State, Text<"src">, Text<"dest">>),
    row("save_voice", bind<&save_voice, State, Text<"b64">, Text<"ext">>),
    row("search_messages", bind<&search_messages, App, Text<"query">>),
    row("send_file", bind<&send_file, State, Text<"chatId">, Text<"path">, OptFlag<"retry">>),
    row("send_message", bind<&send_message, Core, Open, Text<"chatId">, Text<"text">>),
    row("send_voice", bind<&send_voice, State, Text<"chatId">, Arg<base::Bytes, "bytes">,
                           Text<"ext">, OptFlag<"retry">>),
    row("set_contact_alias", bind<&set_contact_alias, State, Text<"chatId">, Text<"alias">>),
    row("set_contact_profile",
        bind<&set_contact_profile, State, Text<"chatId">, Text<"name">, Text<"img">>),
    row("set_profile", bind<&set_profile, State, Text<"name">, Text<"avatar">, Text<"avatarImg">,
                            Text<"visibility">>),
    row("set_thread_ttl", bind<&set_thread_ttl, App, Text<"chatId">, Arg<int64_t, "seconds">>),
    row("sync_all", bind<&sync_all, App>),
    row("sync_chat", bind<&sync_chat, State, Text<"chatId">>),
};
static_assert(sorted_and_well_formed(kContactRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> contact_rows() { return kContactRows; }

}  // namespace app_lib::commands
