/*
 * Creates groups, builds invite links, and lists, accepts and declines invites. create_group
 * stores the group and prepares its relay slot envelope under the AppState lock, publishes the
 * envelope after that lock is released, then locks again to rekey. Once a group or an acceptance
 * is in the store, a failed publish or a failed worker job is only logged and the command still
 * succeeds.
 */
#include "app_lib/conversations/group_creation.h"

#include <iostream>
#include <optional>

#include "app_lib/app_state.h"
#include "app_lib/conversations/group_membership.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/group_relay_slot.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "blocking_pool.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/groups.h"
#include "refusal.h"

namespace app_lib {
namespace {

constexpr size_t kIdHashDigits = 8;
constexpr std::string_view kSlotStaysOpen =
    ". Гонка за первую запись слота ОТКРЫТА до явной привязки через настройки группы";

// The body of a group invite link, its keys in this order.
struct GroupLinkBody {
  static constexpr std::string_view kJsonName = "GroupLinkBody";
  std::string from;
  std::string gid;
  std::string name;

  template <class V>
  void fields(V& v) {
    v("from", from);
    v("gid", gid);
    v("name", name);
  }
};

// The slot content for a new group on the profile's relay, or why there is none.
struct SlotClaim {
  // Relay and envelope are held by value, because claim_slot uses them after the lock on the
  // backend is gone.
  RelayTarget relay;
  std::optional<GroupSlotEnvelope> envelope;
  messenger_app::face::Groups* groups = nullptr;  // set with the envelope
};

// Needs an open db, and runs after create_owned_group because the envelope is built from the store
// by group id. An empty envelope has two causes, no relay or a failed build; claim_slot tells them
// apart by the relay.
SlotClaim prepare_slot(Backend& backend, std::string_view group_id) {
  SlotClaim claim{.relay = backend.relay_target()};
  if (claim.relay.relay.empty()) return claim;
  const auto key = group_relay_pubkey_for(claim.relay.relay);
  claim.groups = &backend.face().groups();
  auto envelope =
      build_group_slot_envelope_v2(backend.face(), *backend.db, group_id, key, {claim.relay.relay});
  if (envelope)
    claim.envelope = std::move(*envelope);
  else
    std::cerr << "[group-slot] конверт для " << group_id << " НЕ СОБРАН (" << envelope.error()
              << ") — слот останется пустым\n";
  return claim;
}

void claim_slot(const SlotClaim& claim, std::string_view group_id) {
  if (!claim.envelope) {
    // Only the missing relay is reported here, since prepare_slot has already logged a failed
    // build.
    if (claim.relay.relay.empty())
      std::cerr << "[group-slot] СЛОТ НЕ ЗАНЯТ при создании " << group_id << ": реле не настроено"
                << kSlotStaysOpen << "\n";
    return;
  }
  auto published = claim.groups->publish_relay(claim.envelope->json, group_id, claim.relay.relay,
                                               claim.relay.transport);
  if (published)
    std::cerr << "[group-slot] создание " << group_id
              << ": слот занят конвертом v2 seq=" << claim.envelope->seq << " -> "
              << claim.relay.relay << "\n";
  else
    std::cerr << "[group-slot] СЛОТ НЕ ЗАНЯТ при создании " << group_id
              << ": публикация не прошла (" << page_refusal(published.error()) << ")"
              << kSlotStaysOpen << "\n";
}

}  // namespace

// The id is eight hex digits of the trimmed name's hash, a dash and the creation time: created at
// 1700000000000 it has 8 + 1 + 13 = 22 characters. " Team " and "Team" hash alike, so groups of
// the same name are told apart by the millisecond alone.
std::string new_group_id(std::string_view name, uint64_t created_millis) {
  const auto digest = blake3::hash(base::as_bytes(base::trim(name)));
  return base::to_hex(digest).substr(0, kIdHashDigits) + "-" + std::to_string(created_millis);
}

// Reads comma-separated entries, each an id or "id:mailbox". From "ann, bob:box1,,:x" come ann,
// with a mailbox looked up in the contacts, and bob with box1; the empty entry and the one without
// an id are dropped silently. Repeated ids are kept. The db must be open.
std::vector<ListedMember> parse_group_member_list(Backend& backend, std::string_view text) {
  auto& contacts = backend.face().contacts();
  auto& db = *backend.db;
  std::vector<ListedMember> members;
  // Read once, at the first bare contact id.
  std::optional<messenger_app::face::MailboxOwners> owners;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // At the last entry comma is npos, and substr clips the huge count to the end of the text.
    // After a trailing comma start equals the size, which substr still accepts and answers with an
    // empty entry.
    const std::string_view entry = base::trim(text.substr(start, comma - start));
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      if (!entry.empty()) {
        if (!owners) owners = contacts.mailbox_owners(db, true);
        members.push_back({std::string(entry), contacts.group_mailbox(db, entry, *owners)});
      }
    } else {
      const std::string_view id = base::trim(entry.substr(0, colon));
      // Only the first colon separates, so "bob:x:y" gives the mailbox "x:y".
      const std::string_view mailbox = base::trim(entry.substr(colon + 1));
      if (!id.empty() && !mailbox.empty())
        members.push_back({std::string(id), std::string(mailbox)});
    }
    // Tested after the entry is handled, so the text behind the last comma is not lost.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return members;
}

base::Result<std::string, std::string> create_group(AppState& state, std::string_view name,
                                                    std::string_view members) {
  // The lease is held until the function returns, so it covers the publish and the rekey too. If
  // it is refused, nothing has been written yet.
  auto lease = TRY(begin_network_operation(state));
  std::string group_id;
  SlotClaim claim;
  {
    // Released at the end of this block, so that the relay publish in claim_slot does not keep
    // other commands waiting for the state.
    auto backend = state.lock();
    if (!backend->db) return refusal("locked");
    const std::string own_mailbox = backend->my_mailbox();
    if (own_mailbox.empty()) return refusal(kPublishMailboxBeforeCreating);
    // Read once, so the time inside the group id and the creation time in the store are the same.
    const uint64_t created = base::unix_millis();
    group_id = new_group_id(name, created);
    std::vector<messenger_app::face::GroupMemberAddress> listed;
    for (auto& member : parse_group_member_list(*backend, members))
      listed.push_back({.member_id = std::move(member.member_id),
                        .mailbox = std::move(member.mailbox)});
    // A failure returns here, before a slot envelope is built for a group that does not exist.
    TRY(worded(backend->face().groups().create_owned_group(
        *backend->db, group_id, base::trim(name), own_mailbox, created, listed)));
    claim = prepare_slot(*backend, group_id);
  }
  claim_slot(claim, group_id);
  // The temporary guard lives until the end of the full expression, so the lock is held for the
  // whole call.
  group_rekey_now(*state.lock(), group_id);
  return group_id;
}

base::Result<std::string, std::string> group_invite_link(AppState& state,
                                                         std::string_view group_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  auto listed = backend->face().groups().group_list(*backend->db);
  if (!listed) return refuse(listed.error());
  // The name starts out as the id, so a group not found in the list still gets a link, with its id
  // as the name.
  GroupLinkBody body{
      .from = backend->my_mailbox(), .gid = std::string(group_id), .name = std::string(group_id)};
  for (const auto& group : *listed) {
    if (group.group_id != group_id) continue;
    body.name = group.name;
    break;
  }
  // The URL alphabet without padding lets the body stand in a link with no further escaping.
  return std::string(kGroupLinkPrefix) +
         base::to_base64(base::as_bytes(wire_json::to_json(body)), base::Base64::UrlUnpadded);
}

base::Result<std::vector<GroupInvite>, std::string> list_group_invites_local(Backend& backend) {
  if (!backend.db) return refusal("locked");
  std::vector<GroupInvite> rows;
  // Only the number of members goes into the row, not their addresses.
  for (auto& invite : backend.face().groups().pending_invites(*backend.db))
    rows.push_back({.group_id = std::move(invite.group_id),
                    .name = std::move(invite.name),
                    .members = invite.members.size()});
  return rows;
}

base::Result<std::vector<GroupInvite>, std::string> list_group_invites(const AppHandle& app) {
  return locked_on_blocking_pool(
      app, [](Backend& backend) { return list_group_invites_local(backend); });
}

base::Result<void, std::string> accept_group_invite(AppState& state, std::string_view group_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  std::string own_mailbox = backend->my_mailbox();
  if (own_mailbox.empty()) return refusal(kPublishMailboxFirst);
  const std::string_view id = base::trim(group_id);
  auto accepted = backend->face().groups().accept_invite(*backend->db, id, own_mailbox);
  if (!accepted) return refuse(accepted.error());
  // The call itself worked but accepted nothing: that is an unknown invite, kept apart from the
  // store error above.
  if (!*accepted) return refusal(kInviteNotFound);
  // The acceptance is already stored, so without a worker the command succeeds and just queues no
  // distribution.
  if (!backend->worker) return base::ok();
  if (auto queued = backend->face().groups().distribute(*backend->db, *backend->worker,
                                                        backend->onion_proxy(), id);
      !queued)
    std::cerr << "[group] задание воркеру НЕ поставлено: " << page_refusal(queued.error()) << "\n";
  return base::ok();
}

base::Result<void, std::string> decline_group_invite(AppState& state, std::string_view group_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  // Unlike accepting, this needs no own mailbox and queues nothing for the worker.
  if (auto declined = backend->face().groups().decline_invite(*backend->db, base::trim(group_id));
      !declined)
    return refuse(declined.error());
  return base::ok();
}

}  // namespace app_lib
