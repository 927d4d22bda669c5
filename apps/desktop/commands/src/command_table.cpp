#include "app_lib/commands/command_table.h"

#include <array>
#include <cstddef>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/app_status.h"
#include "app_lib/backup_commands.h"
#include "app_lib/cloud_backup.h"
#include "app_lib/commands/dispatcher_commands.h"
#include "app_lib/commands/mobile_only.h"
#include "app_lib/commands/network_arguments.h"
#include "app_lib/commands/session_arguments.h"
#include "app_lib/contacts/contact_links.h"
#include "app_lib/contacts/contact_list.h"
#include "app_lib/contacts/invite_commands.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/contacts/own_profile.h"
#include "app_lib/contacts/short_card_commands.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/attachments.h"
#include "app_lib/conversations/channels.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/group_creation.h"
#include "app_lib/conversations/group_membership.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/group_relay_slot.h"
#include "app_lib/conversations/history.h"
#include "app_lib/conversations/mail_sync.h"
#include "app_lib/conversations/message_deletion.h"
#include "app_lib/conversations/mls_groups.h"
#include "app_lib/conversations/search.h"
#include "app_lib/conversations/send_files.h"
#include "app_lib/conversations/send_text.h"
#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/helpers/tor_daemon.h"
#include "app_lib/identity_switch.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan_commands/lan_config_commands.h"
#include "app_lib/lan_commands/mailbox_commands.h"
#include "app_lib/lan_commands/network_status_commands.h"
#include "app_lib/network/call_commands.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network/ice_config.h"
#include "app_lib/network/network_relays.h"
#include "app_lib/network/relay_enrolment.h"
#include "app_lib/network/relay_health.h"
#include "app_lib/network/relay_settings.h"
#include "app_lib/network/token_acquisition.h"
#include "app_lib/network/token_commands.h"
#include "app_lib/network/transport_commands.h"
#include "app_lib/notifications/notify.h"
#include "app_lib/pairing.h"
#include "app_lib/privacy_prefs.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_list.h"
#include "app_lib/profile_switch.h"
#include "app_lib/registration/device_commands.h"
#include "app_lib/registration/discovery_commands.h"
#include "app_lib/registration/identity_rotation.h"
#include "app_lib/registration/payment_address.h"
#include "app_lib/registration/payment_history_audit.h"
#include "app_lib/registration/payment_link.h"
#include "app_lib/registration/payment_requests.h"
#include "app_lib/registration/registration_commands.h"
#include "app_lib/registration/registration_price.h"
#include "app_lib/registration/relay_stake_commands.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "app_lib/registration/wallet_app.h"
#include "app_lib/registration/wallet_income_command.h"
#include "app_lib/registration/wallet_overview.h"
#include "app_lib/registration/wallet_send.h"
#include "app_lib/rooms.h"
#include "app_lib/unlock.h"
#include "app_lib/vazovo.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

// One row per command, sorted by name. A row's binder is `&not_available` until the function
// behind it is part of the build; its family then swaps in `bind<function, parameters...>`.
constexpr CommandRow kRows[] = {
    {"accept_changed_key", Async, Contacts, bind<&accept_changed_key, App, Text<"contactId">>},
    {"accept_contact", Sync, Contacts, bind<&accept_contact, State, Text<"contactId">>},
    {"accept_group_invite", Sync, GroupInvites,
     bind<&accept_group_invite, State, Text<"groupId">>},
    {"account_kind", Sync, Session, bind<&account_kind, State>},
    {"acknowledge_identity_keys_revoked", Inline, Dispatcher,
     bind<&acknowledge_identity_keys_revoked, State>},
    {"acknowledge_identity_number_understated", Inline, Dispatcher,
     bind<&acknowledge_identity_number_understated, State>},
    {"acquire_anti_spam_tokens", Async, AntiSpam,
     bind<&acquire_anti_spam_tokens, State, Arg<uint64_t, "count">>},
    {"active_transport", Async, Network, bind<&active_transport, State>},
    {"add_contact_from_invite", Sync, Contacts,
     bind<&add_contact_from_invite, State, Text<"token">>},
    {"anti_spam_token_count", Sync, Network, bind<&anti_spam_token_count, State>},
    {"app_status", Async, Session, bind<&app_status, App>},
    {"block_contact", Sync, Contacts,
     bind<&block_contact, State, Text<"contactId">, Flag<"block">>},
    {"call_policy", Sync, Network, bind<&call_policy, State>},
    {"call_send", Sync, Network, bind<&call_send, State, Text<"chatId">, Text<"payload">>},
    {"channel_invite_link", Sync, Channels,
     bind<&channel_invite_link, State, Text<"channelId">>},
    {"channel_post", Sync, Channels,
     bind<&channel_post, State, Text<"channelId">, Text<"text">>},
    {"channel_post_file", Sync, Channels,
     bind<&channel_post_file, State, Text<"channelId">, Text<"path">>},
    {"channel_sync", Sync, Channels, bind<&channel_sync, State, Text<"channelId">>},
    {"cloud_backup_download_to_temp", Async, Session,
     bind<&cloud_backup_download_to_temp, App, Text<"password">, Text<"relayUrl">>},
    {"cloud_backup_upload", Async, Session,
     bind<&cloud_backup_upload_as_asked, App, Text<"password">, OptFlag<"wallet">,
          OptFlag<"messages">, OptFlag<"contacts">, OptFlag<"groups">, OptFlag<"media">>},
    {"contact_address", Sync, Contacts, bind<&contact_address, State, Text<"contactId">>},
    {"contact_card_short", Async, Contacts, bind<&contact_card_short, App>},
    {"contact_token", Sync, Contacts, bind<&contact_token, State>},
    {"cover_ping", Sync, Network, bind<&cover_ping, State>},
    {"create_backup", Sync, Session,
     bind<&create_backup_as_asked, State, Text<"path">, Text<"password">, OptFlag<"wallet">,
          OptFlag<"messages">, OptFlag<"contacts">, OptFlag<"groups">, OptFlag<"media">>},
    {"create_channel", Sync, Channels, bind<&create_channel, State, Text<"name">>},
    {"create_group", Async, GroupInvites,
     bind<&create_group, State, Text<"name">, Text<"members">>},
    {"create_profile", Sync, Session,
     bind<&create_profile, State, Text<"mnemonic">, OptText<"password">, Text<"network">,
          OptText<"mode">>},
    {"current_profile_id", Sync, Session, bind<&current_profile_id, State>},
    {"decline_contact", Sync, Contacts, bind<&decline_contact, State, Text<"contactId">>},
    {"decline_group_invite", Sync, GroupInvites,
     bind<&decline_group_invite, State, Text<"groupId">>},
    {"delete_message", Sync, Deletion, bind<&delete_message, State, Text<"messageId">>},
    {"delete_profile", Sync, Session, bind<&delete_profile, State, Text<"id">>},
    {"discover_by_handle", Async, Contacts, bind<&discover_by_handle, App, Text<"handle">>},
    {"discover_registration_card", Async, Contacts,
     bind<&discover_registration_card, App, Flag<"byCommitment">, Text<"key">>},
    {"enroll_relay", Sync, Network, bind<&enroll_relay, State, Text<"invite">>},
    {"ensure_mailbox", Sync, Contacts, bind<&ensure_mailbox, State>},
    {"expire_copied_clipboard", Async, Session,
     bind<&expire_copied_clipboard, App, Text<"copied">>},
    {"generate_mnemonic", Sync, Dispatcher, bind<&generate_mnemonic>},
    {"get_contact_profile", Sync, Contacts, bind<&get_contact_profile, State, Text<"chatId">>},
    {"get_cover_traffic", Async, Network, bind<&get_cover_traffic, App>},
    {"get_ice_config", Sync, Network, bind<&get_ice_config, State>},
    {"get_profile", Sync, Contacts, bind<&get_profile, State>},
    {"get_thread_ttl", Sync, Deletion, bind<&get_thread_ttl, State, Text<"chatId">>},
    {"ghost_begin", Sync, Session,
     bind<&ghost_begin_at, State, Arg<std::vector<uint64_t>, "confirmPositions">>},
    {"ghost_cancel", Sync, Session, bind<&ghost_cancel, State>},
    {"ghost_confirm", Sync, Session,
     bind<&ghost_confirm, State, Arg<std::vector<std::string>, "supplied">, OptText<"password">,
          OptText<"network">>},
    {"ghost_reauth_on_switch", Sync, Session, bind<&ghost_reauth_on_switch, State>},
    {"group_add_contact", Sync, Groups,
     bind<&group_add_contact, State, Text<"groupId">, Text<"contactId">>},
    {"group_add_member", Sync, Groups,
     bind<&group_add_member, State, Text<"groupId">, Text<"memberId">, Text<"mailbox">>},
    {"group_invite_link", Sync, GroupInvites,
     bind<&group_invite_link, State, Text<"groupId">>},
    {"group_members", Sync, Groups, bind<&group_members, State, Text<"groupId">>},
    {"group_relay", Sync, GroupMessaging, bind<&group_relay, State, Text<"groupId">>},
    {"group_remove_member", Sync, Groups,
     bind<&group_remove_member, State, Text<"groupId">, Text<"memberId">>},
    {"group_send", Sync, GroupMessaging,
     bind<&group_send, State, Text<"groupId">, Text<"text">>},
    {"group_send_file", Sync, GroupMessaging,
     bind<&group_send_file, State, Text<"groupId">, Text<"path">>},
    {"group_set_role", Sync, Groups,
     bind<&group_set_role, State, Text<"groupId">, Text<"memberId">, Text<"role">>},
    {"group_sync", Async, GroupMessaging, bind<&group_sync, App>},
    {"invite_create", Async, Contacts, bind<&invite_create, App>},
    {"invite_issue", Async, Contacts, bind<&invite_issue, App>},
    {"invite_resolve", Async, Contacts, bind<&invite_resolve, App, Text<"code">>},
    {"ios_backup_export_path", Sync, Session, bind<&ios_backup_export_path, App, Text<"name">>},
    {"ios_screen_capture_state", Async, Session, bind<&ios_screen_capture_state, App>},
    {"ios_stage_picked_backup", Sync, Session, bind<&ios_stage_picked_backup, Text<"picked">>},
    {"kdf_strengthen_tick", Sync, Dispatcher, bind<&kdf_strengthen_tick>},
    {"lan_bootstrap_defaults", Async, Lan, bind<&lan_bootstrap_defaults, App>},
    {"lan_chain_note", Sync, Lan, bind<&lan_chain_note, Text<"chain">>},
    {"lan_configure", Async, Lan,
     bind<&lan_configure, App, Text<"registryUrl">, Text<"rootPubkeyHex">, Text<"caPath">,
          Text<"network">, OptText<"password">>},
    {"lan_diagnostics", Async, Lan, bind<&lan_diagnostics, App>},
    {"lan_get_config", Sync, Lan, bind<&lan_get_config, State>},
    {"lan_publish", Async, Lan, bind<&lan_publish, App, Text<"mailbox">, Text<"owner">>},
    {"lan_recv", Async, Lan, bind<&lan_recv, App, Text<"mailbox">, Text<"owner">>},
    {"lan_reset", Sync, Lan, bind<&lan_reset, State>},
    {"lan_send", Async, Lan, bind<&lan_send, App, Text<"mailbox">, Text<"text">>},
    {"lan_status", Async, Lan, bind<&lan_status, App>},
    {"lan_suggested_anchors", Inline, Dispatcher, bind<&lan::build_suggested_anchors>},
    {"lan_sync", Async, Lan, bind<&lan_sync, App>},
    {"leave_group", Sync, Groups, bind<&leave_group, State, Text<"groupId">>},
    {"list_channels", Sync, Channels, bind<&list_channels, State>},
    {"list_chats", Async, ChatList, bind<&list_chats, App>},
    {"list_contacts", Async, Contacts, bind<&list_contacts, App>},
    {"list_devices", Sync, Registration, bind<&list_devices, State>},
    {"list_group_invites", Async, GroupInvites, bind<&list_group_invites, App>},
    {"list_groups", Async, Groups, bind<&list_groups, App>},
    {"list_messages", Async, History,
     bind<&list_messages, App, Text<"chatId">, Opt<uint64_t, "limit">, OptText<"before">>},
    {"list_mls_groups", Sync, Mls, bind<&list_mls_groups, State>},
    {"list_profiles", Async, Session, bind<&list_profiles, App>},
    {"list_rooms", Sync, Session, bind<&list_rooms, State>},
    {"lock", Sync, Session, bind<&app_lib::lock, State>},
    {"lock_for_onboarding", Sync, Session, bind<&lock_for_onboarding, State>},
    {"mark_read", Async, ChatList, bind<&mark_read, App, Text<"chatId">>},
    {"mark_verified", Sync, Contacts, bind<&mark_verified, State, Text<"contactId">>},
    {"md_register", Sync, Registration, bind<&md_register, State>},
    {"md_status", Sync, Registration, bind<&md_status, State>},
    {"md_sync", Inline, Dispatcher, bind<&md_sync, State>},
    {"mls_create_group", Sync, Mls,
     bind<&mls_create_group, State, Text<"name">, Text<"members">>},
    {"mls_remove_member", Sync, Mls,
     bind<&mls_remove_member, State, Text<"gid">, Text<"memberMailbox">>},
    {"mls_send", Sync, Mls, bind<&mls_send, State, Text<"gid">, Text<"text">>},
    {"my_mailbox", Sync, Contacts, bind<&my_mailbox, State>},
    {"my_relay_status", Async, Registration, bind<&my_relay_status, State>},
    {"network_relays", Async, Network, bind<&network_relays, State>},
    {"next_poll_delay_ms", Sync, Dispatcher, bind<&next_poll_delay_ms>},
    {"notify", Sync, Session, bind<&notify, State, Text<"title">, Text<"body">>},
    {"onion_engine_status", Sync, Network, bind<&onion_engine_status, State>},
    {"onion_route", Async, Network, bind<&onion_route, State>},
    {"open_chat", Sync, ChatList,
     bind<&open_chat, State, Text<"contactId">, OptText<"mailbox">>},
    {"open_wallet_app", Sync, Dispatcher, bind<&open_wallet_app>},
    {"pairing_begin", Sync, Session, bind<&pairing_begin, State>},
    {"pairing_complete", Sync, Session,
     bind<&pairing_complete, State, Text<"password">, Text<"network">>},
    {"pairing_finish", Sync, Session, bind<&pairing_finish, State, Text<"response">>},
    {"pairing_old_respond", Sync, Session, bind<&pairing_old_respond, State, Text<"code">>},
    {"parse_payment_link", Sync, Registration, bind<&parse_payment_link, State, Text<"text">>},
    {"payment_address", Sync, Registration, bind<&payment_address, State>},
    {"payment_history_audit", Async, Payments,
     bind<&payment_history_audit, State, Opt<uint32_t, "limit">>},
    {"personal_relay_invite", Async, Network, bind<&personal_relay_invite, State, Text<"url">>},
    {"personal_relay_invites", Async, Network, bind<&personal_relay_invites, State>},
    {"personal_relay_onion", Sync, Network, bind<&personal_relay_onion, State>},
    {"personal_relay_revoke", Async, Network, bind<&personal_relay_revoke, State, Text<"token">>},
    {"personal_relay_status", Sync, Network, bind<&personal_relay_status, State>},
    {"picked_file_name", Sync, SendFiles, bind<&picked_file_name, Text<"path">>},
    {"poll_events", Async, MailSync, bind<&poll_events, App>},
    {"privacy_prefs", Sync, Session, bind<&privacy_prefs, State>},
    {"profile_info", Sync, Session, bind<&profile_info, State>},
    {"provision_ghost_from_phrase", Inline, Dispatcher,
     bind<&provision_ghost_from_phrase, State, Text<"mnemonic">, OptText<"password">,
          Text<"network">>},
    {"provision_rooms", Sync, Session,
     bind<&provision_rooms_as_asked, State, Text<"mnemonic">, OptText<"password">, Text<"network">,
          OptText<"mode">, Opt<std::vector<std::string>, "kinds">, OptFlag<"recoverRotation">>},
    {"publish_mailbox", Sync, Contacts, bind<&publish_mailbox, State, Text<"mailbox">>},
    {"purge_expired", Sync, Deletion, bind<&purge_expired, State, Text<"chatId">>},
    {"read_attachment_data_url", Async, Attachments,
     bind<&read_attachment_data_url, App, Text<"path">>},
    {"read_image_data_url", Sync, Attachments, bind<&read_image_data_url, Text<"path">>},
    {"recover_identity_rotation", Async, Registration, bind<&recover_identity_rotation, App>},
    {"register", Sync, Registration,
     bind<&register_layer, State, Text<"layer">, Text<"network">, OptText<"password">>},
    {"registration_confirm_again", Sync, Registration,
     bind<&registration_confirm_again, State, Text<"txid">>},
    {"registration_price", Sync, Dispatcher, bind<&registration_price>},
    {"registration_price_live", Async, Registration, bind<&registration_price_live, State>},
    {"registration_status", Sync, Registration, bind<&registration_status, State>},
    {"relay_bind_code", Sync, Network, bind<&relay_bind_code, State, Text<"code">>},
    {"relay_dereg_send", Sync, Registration,
     bind<&relay_dereg_send, State, OptText<"password">>},
    {"relay_health", Async, Network, bind<&relay_health, State>},
    {"relay_service_address_bind", Sync, Network,
     bind<&relay_service_address_bind, State, Text<"address">>},
    {"relay_service_key", Sync, Network, bind<&relay_service_key, State>},
    {"relay_settings", Sync, Network, bind<&relay_settings, State>},
    {"relay_stake_prepare", Async, Registration, bind<&relay_stake_prepare, State>},
    {"relay_stake_send", Sync, Registration,
     bind<&relay_stake_send, State, OptText<"password">>},
    {"remove_device", Sync, Registration, bind<&remove_device, State, Text<"pubkey">>},
    {"rename_group", Sync, Groups,
     bind<&rename_group, State, Text<"groupId">, Text<"name">>},
    {"rename_profile", Sync, Session, bind<&rename_profile, State, Text<"id">, Text<"label">>},
    {"republish_devices", Sync, Registration, bind<&republish_devices, State>},
    {"request_payment_balance", Sync, Registration, bind<&request_payment_balance, State>},
    {"request_payment_history", Sync, Registration, bind<&request_payment_history, State>},
    {"request_registration_history", Inline, Dispatcher,
     bind<&request_registration_history, State>},
    {"resolve_contact_card", Async, Contacts,
     bind<&resolve_contact_card, App, Text<"link">>},
    {"resolve_registration", Sync, Registration,
     bind<&resolve_registration, State, Flag<"byCommitment">, Text<"key">>},
    {"restore_profile", Sync, Session,
     bind<&restore_profile, State, Text<"backupPath">, Text<"password">, Text<"network">>},
    {"retry_deactivation", Sync, Registration,
     bind<&retry_deactivation, State, OptText<"password">>},
    {"rotate_identity", Sync, Registration,
     bind<&rotate_identity, State, Text<"network">, OptText<"password">>},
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
    {"set_account_kind", Sync, Session, bind<&set_account_kind, State, Text<"kind">>},
    {"set_contact_alias", Sync, Contacts,
     bind<&set_contact_alias, State, Text<"chatId">, Text<"alias">>},
    {"set_contact_profile", Sync, Contacts,
     bind<&set_contact_profile, State, Text<"chatId">, Text<"name">, Text<"img">>},
    {"set_cover_traffic", Sync, Network, bind<&set_cover_traffic, State, Flag<"on">>},
    {"set_gateway", Sync, Network,
     bind<&set_gateway, State, Text<"url">, Text<"network">, OptText<"backup">>},
    {"set_ghost_reauth_on_switch", Sync, Session,
     bind<&set_ghost_reauth_on_switch, State, Flag<"enabled">>},
    {"set_group_relay", Async, GroupMessaging,
     bind<&set_group_relay, State, Text<"groupId">, Text<"relayUrl">>},
    {"set_ice_config", Sync, Network, bind<&set_ice_config, State, Arg<IceConfig, "config">>},
    {"set_privacy_prefs", Sync, Session,
     bind<&set_privacy_prefs, State, Arg<core_policy::privacy::PrivacyPrefs, "prefs">>},
    {"set_profile", Sync, Contacts,
     bind<&set_profile, State, Text<"name">, Text<"avatar">, Text<"avatarImg">,
          Text<"visibility">>},
    {"set_relay_settings", Sync, Network,
     bind<&set_relay_settings_as_asked, App, Text<"relayUrl">, Flag<"useProxy">, Text<"socks5Url">,
          Flag<"proxyRequired">>},
    {"set_require_token", Async, Network, bind<&set_require_token, State, Flag<"require">>},
    {"set_room_registered", Sync, Session,
     bind<&set_room_registered, State, Text<"id">, Flag<"registered">>},
    {"set_thread_ttl", Async, Deletion,
     bind<&set_thread_ttl, App, Text<"chatId">, Arg<int64_t, "seconds">>},
    {"start_onion_engine", Async, Network, bind<&start_onion_engine, App>},
    {"start_personal_relay", Sync, Network,
     bind<&start_personal_relay, State, Arg<uint16_t, "port">, Flag<"allowFiles">, Flag<"onion">>},
    {"start_tor", Sync, Network, bind<&start_tor, State>},
    {"stop_personal_relay", Sync, Network, bind<&stop_personal_relay, State>},
    {"stop_tor", Sync, Network, bind<&stop_tor, State>},
    {"subscribe_channel", Sync, Channels,
     bind<&subscribe_channel, State, Text<"invite">>},
    {"swarm_status", Async, Lan, bind<&swarm_status, App>},
    {"switch_identity", Async, Session, bind<&switch_identity, App, Text<"id">>},
    {"switch_profile", Async, Session,
     bind<&switch_profile, App, Text<"id">, OptText<"password">, Reply>},
    {"sync_all", Async, MailSync, bind<&sync_all, App>},
    {"sync_chat", Sync, MailSync, bind<&sync_chat, State, Text<"chatId">>},
    {"tavid_commit_name", Async, Registration,
     bind<&tavid_commit_name, App, Text<"name">, OptText<"password">>},
    {"tavid_find_name", Async, Registration, bind<&tavid_find_name, App, Text<"name">>},
    {"tavid_lookup_name", Async, Registration, bind<&tavid_lookup_name, App, Text<"name">>},
    {"tavid_quote_name", Async, Registration, bind<&tavid_quote_name, App, Text<"name">>},
    {"tavid_resolve_name", Async, Registration,
     bind<&tavid_resolve_name, App, Text<"name">, Text<"revealScriptHex">>},
    {"tavid_reveal_name", Async, Registration,
     bind<&tavid_reveal_name, App, Text<"commitmentHex">, OptText<"password">,
          Arg<uint64_t, "confirmedPriceAtoms">>},
    {"tor_status", Sync, Dispatcher, bind<&tor_status>},
    {"transport_options", Sync, Network, bind<&transport_options, State>},
    {"unlock", Async, Session, bind<&unlock, App, OptText<"password">>},
    {"wallet_income", Async, Registration,
     bind<&wallet_income, State, Opt<uint32_t, "limit">>},
    {"wallet_overview", Async, Registration, bind<&wallet_overview, State>},
    {"wallet_send", Async, Registration,
     bind<&wallet_send, State, Text<"recipient">, Arg<uint64_t, "amountSat">,
          Arg<uint64_t, "feeSat">, OptText<"password">>},
    {"wipe_data", Async, Session,
     bind<&wipe_data_as_asked, App, Flag<"messages">, Flag<"contacts">, Flag<"groups">,
          Flag<"wallet">, OptText<"password">>},
};

constexpr size_t kCommands = std::size(kRows);
constexpr size_t kLongestName = 39;

constexpr bool well_formed(std::string_view name) {
  if (name.size() < 4 || name.size() > kLongestName) return false;
  if (name.front() == '_' || name.back() == '_') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

constexpr bool sorted_and_well_formed() {
  for (size_t i = 0; i < kCommands; ++i) {
    if (!well_formed(kRows[i].name)) return false;
    if (i > 0 && !(kRows[i - 1].name < kRows[i].name)) return false;
  }
  return true;
}
static_assert(kCommands == 200);
static_assert(sorted_and_well_formed(), "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

// The rows grouped by the length of their names: the rows of length n are
// order[start[n]] .. order[start[n + 1] - 1].
struct LengthGroups {
  std::array<uint8_t, kCommands> order{};
  std::array<uint8_t, kLongestName + 2> start{};
};

constexpr LengthGroups group_by_length() {
  LengthGroups groups;
  std::array<size_t, kLongestName + 2> count{};
  for (const auto& row : kRows) ++count[row.name.size() + 1];
  for (size_t n = 1; n < count.size(); ++n) count[n] += count[n - 1];
  for (size_t n = 0; n < count.size(); ++n) groups.start[n] = uint8_t(count[n]);
  for (size_t i = 0; i < kCommands; ++i) groups.order[count[kRows[i].name.size()]++] = uint8_t(i);
  return groups;
}
constexpr LengthGroups kGroups = group_by_length();

}  // namespace

std::span<const CommandRow> command_table() { return kRows; }

const CommandRow* find_command(std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  for (size_t i = kGroups.start[name.size()]; i < kGroups.start[name.size() + 1]; ++i) {
    const CommandRow& row = kRows[kGroups.order[i]];
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string_view display(CommandKind kind) {
  switch (kind) {
    case Sync:
      return "sync";
    case Inline:
      return "inline";
    case Async:
      return "async";
  }
  return "?";
}

std::string_view display(Family family) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "dispatcher", "anti_spam", "session",     "contacts",       "registration",
      "network",    "lan",       "payments",    "chat_list",      "history",
      "search",     "deletion",  "send_text",   "send_files",     "attachments",
      "mail_sync",  "groups",    "group_messaging", "group_invites", "channels",
      "mls"};
  return kNames[static_cast<size_t>(family)];
}

}  // namespace app_lib::commands
