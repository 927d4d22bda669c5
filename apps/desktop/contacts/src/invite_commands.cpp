/*
 * Issues one-time codes for the own contact card and turns a received code back into the card's
 * text. Both directions hold a network lease to the end, take the AppState lock in short blocks to
 * copy what they need, and talk to the relays with no lock held. The storage id derived from a
 * code picks the swarm, so issuing and resolving arrive at relays by the same rule. The invite_
 * commands run these bodies on the blocking pool.
 */
#include "app_lib/contacts/invite_commands.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/contacts/contact_links.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// Negative counts become 0 instead of wrapping to a huge number: -1 gives 0, 30 gives 30.
uint64_t unsigned_of(int64_t value) { return value < 0 ? 0 : uint64_t(value); }

}  // namespace

base::Result<IssuedInvite, std::string> issue_invite(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  std::string link;
  RelayTarget target;
  // Set under the lock but used after it is released, for minting and publishing.
  face::Contacts* contacts = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    auto& db = *backend->db;
    contacts = &backend->face().contacts();
    auto mailbox = backend->face().devices().account_request_mailbox(db);
    if (!mailbox) return refuse(mailbox.error());
    auto identity = contacts->ensure_request_identity_header(db);
    if (!identity) return refuse(identity.error());
    // The code's card writes to the request channel and names the account behind it, so that
    // whoever redeems it files it under the contact they may already have for this account.
    face::InviteAccount account{.mailbox = backend->my_mailbox()};
    // The account's identity is optional: if it cannot be made, the card still names the account
    // by its mailbox. The request identity above is required, and its failure ends the command.
    if (auto own = contacts->ensure_device_identity(db)) account.identity = std::move(own).value();
    // Copied so that the card, the choice of relays and the publishing use the same target even if
    // the settings change between the two locked blocks.
    target = backend->relay_target();
    link = contact_card_for(*contacts, db, *mailbox, "", *identity, target.relay, &account);
  }
  const face::MintedInvite minted = contacts->mint_invite(base::as_bytes(link));
  std::vector<std::string> relays;
  {
    // The storage id exists only after minting, so the swarm needs a second locked block. The
    // store may have been closed in between, hence the new check; without it the configured relay
    // is used.
    auto backend = state.lock();
    relays = swarm_or_relay(backend->face().relays(), backend->db ? &*backend->db : nullptr,
                            minted.storage_id, target);
  }
  if (relays.empty()) return base::fail(std::string(kInviteNeedsRelay));
  auto stored = contacts->publish_invite_swarm(minted, relays, target.transport);
  if (!stored) return refuse(stored.error());
  IssuedInvite issued{.code = minted.code,
                      .ttl_secs = unsigned_of(stored->ttl_secs),
                      .uses_left = unsigned_of(stored->uses_left)};
  // Without an expiry from the relays, expires_at keeps its default.
  if (stored->expires_at) issued.expires_at = unsigned_of(*stored->expires_at);
  return issued;
}

// Answers the bare code and drops the lifetime and use count that invite_issue returns.
base::Result<std::string, std::string> invite_create(const AppHandle& app) {
  auto issued = TRY(on_blocking_pool(app, "invite_create", issue_invite));
  return std::move(issued.code);
}

base::Result<IssuedInvite, std::string> invite_issue(const AppHandle& app) {
  return on_blocking_pool(app, "invite_issue", issue_invite);
}

base::Result<std::string, std::string> resolve_invite(AppState& state, std::string_view code) {
  auto lease = TRY(begin_network_operation(state));
  // The lock taken here ends with this statement; only the pointer is kept.
  face::Contacts* contacts = &state.lock()->face().contacts();
  // The storage id names the swarm to ask; derived without the lock.
  const std::optional<std::string> storage_id = contacts->invite_storage_id(code);
  RelayTarget target;
  std::vector<std::string> relays;
  {
    auto backend = state.lock();
    target = backend->relay_target();
    // Without a storage id there is no swarm to look up, so db is passed as null and only the
    // configured relay remains.
    messenger_app::face::Profile* db = backend->db && storage_id ? &*backend->db : nullptr;
    relays = swarm_or_relay(backend->face().relays(), db, storage_id.value_or(""), target);
  }
  if (relays.empty()) return base::fail(std::string(kInviteResolveNeedsRelay));
  auto payload = contacts->resolve_invite_swarm(code, relays, target.transport);
  if (!payload) return refuse(payload.error());
  std::string text(base::as_text(*payload));
  // The payload is raw bytes from a relay, so it is checked before it goes on to the page as text.
  if (!base::valid_utf8(text)) return base::fail(std::string(kInviteNotUtf8));
  return text;
}

base::Result<std::string, std::string> invite_resolve(const AppHandle& app, std::string_view code) {
  return on_blocking_pool(app, "invite_resolve",
                          [code](AppState& state) { return resolve_invite(state, code); });
}

}  // namespace app_lib
