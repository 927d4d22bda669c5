// The commands of contacts and one-to-one conversations: one row per command, sorted by name.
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
#include "app_lib/conversations/send_text.h"
#include "app_lib/registration/discovery_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kContactRows[] = {
    {"accept_changed_key", Async, Contacts, bind<&accept_changed_key, App, Text<"contactId">>},
    {"accept_contact", Sync, Contacts, bind<&accept_contact, State, Text<"contactId">>},
    {"add_contact_from_invite", Sync, Contacts,
     bind<&add_contact_from_invite, State, Text<"token">>},
    {"block_contact", Sync, Contacts,
     bind<&block_contact, State, Text<"contactId">, Flag<"block">>},
    {"contact_address", Sync, Contacts, bind<&contact_address, State, Text<"contactId">>},
    {"contact_card_short", Async, Contacts, bind<&contact_card_short, App>},
    {"contact_token", Sync, Contacts, bind<&contact_token, State>},
    {"decline_contact", Sync, Contacts, bind<&decline_contact, State, Text<"contactId">>},
    {"delete_message", Sync, Deletion, bind<&delete_message, State, Text<"messageId">>},
    {"discover_by_handle", Async, Contacts, bind<&discover_by_handle, App, Text<"handle">>},
    {"discover_registration_card", Async, Contacts,
     bind<&discover_registration_card, App, Flag<"byCommitment">, Text<"key">>},
    {"ensure_mailbox", Sync, Contacts, bind<&ensure_mailbox, State>},
    {"get_contact_profile", Sync, Contacts, bind<&get_contact_profile, State, Text<"chatId">>},
    {"get_profile", Sync, Contacts, bind<&get_profile, State>},
    {"get_thread_ttl", Sync, Deletion, bind<&get_thread_ttl, State, Text<"chatId">>},
    {"invite_create", Async, Contacts, bind<&invite_create, App>},
    {"invite_issue", Async, Contacts, bind<&invite_issue, App>},
    {"invite_resolve", Async, Contacts, bind<&invite_resolve, App, Text<"code">>},
    {"list_chats", Async, ChatList, bind<&list_chats, App>},
    {"list_contacts", Async, Contacts, bind<&list_contacts, App>},
    {"list_messages", Async, History,
     bind<&list_messages, App, Text<"chatId">, Opt<uint64_t, "limit">, OptText<"before">>},
    {"mark_read", Async, ChatList, bind<&mark_read, App, Text<"chatId">>},
    {"mark_verified", Sync, Contacts, bind<&mark_verified, State, Text<"contactId">>},
    {"my_mailbox", Sync, Contacts, bind<&my_mailbox, State>},
    {"open_chat", Sync, ChatList, bind<&open_chat, State, Text<"contactId">, OptText<"mailbox">>},
    {"picked_file_name", Sync, SendFiles, bind<&picked_file_name, Text<"path">>},
    {"poll_events", Async, MailSync, bind<&poll_events, App>},
    {"publish_mailbox", Sync, Contacts, bind<&publish_mailbox, State, Text<"mailbox">>},
    {"purge_expired", Sync, Deletion, bind<&purge_expired, State, Text<"chatId">>},
    {"read_attachment_data_url", Async, Attachments,
     bind<&read_attachment_data_url, App, Text<"path">>},
    {"read_image_data_url", Sync, Attachments, bind<&read_image_data_url, State, Text<"path">>},
    {"resend_file", Sync, SendFiles,
     bind<&resend_file, State, Text<"chatId">, Text<"messageId">>},
    {"resolve_contact_card", Async, Contacts, bind<&resolve_contact_card, App, Text<"link">>},
    {"retry_message", Sync, SendText,
     bind<&retry_message, State, Text<"chatId">, Text<"messageId">>},
    {"safety_number", Sync, Contacts, bind<&safety_number, State, Text<"contactId">>},
    {"save_attachment_as", Sync, Attachments,
     bind<&save_attachment_as, State, Text<"src">, Text<"dest">>},
    {"save_voice", Sync, SendFiles, bind<&save_voice, State, Text<"b64">, Text<"ext">>},
    {"search_messages", Async, Search, bind<&search_messages, App, Text<"query">>},
    {"send_file", Sync, SendFiles,
     bind<&send_file, State, Text<"chatId">, Text<"path">, OptFlag<"retry">>},
    {"send_message", Sync, SendText, bind<&send_message, State, Text<"chatId">, Text<"text">>},
    {"send_voice", Sync, SendFiles,
     bind<&send_voice, State, Text<"chatId">, Arg<base::Bytes, "bytes">, Text<"ext">,
          OptFlag<"retry">>},
    {"set_contact_alias", Sync, Contacts,
     bind<&set_contact_alias, State, Text<"chatId">, Text<"alias">>},
    {"set_contact_profile", Sync, Contacts,
     bind<&set_contact_profile, State, Text<"chatId">, Text<"name">, Text<"img">>},
    {"set_profile", Sync, Contacts,
     bind<&set_profile, State, Text<"name">, Text<"avatar">, Text<"avatarImg">,
          Text<"visibility">>},
    {"set_thread_ttl", Async, Deletion,
     bind<&set_thread_ttl, App, Text<"chatId">, Arg<int64_t, "seconds">>},
    {"sync_all", Async, MailSync, bind<&sync_all, App>},
    {"sync_chat", Sync, MailSync, bind<&sync_chat, State, Text<"chatId">>},
};
static_assert(sorted_and_well_formed(kContactRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> contact_rows() { return kContactRows; }

}  // namespace app_lib::commands
