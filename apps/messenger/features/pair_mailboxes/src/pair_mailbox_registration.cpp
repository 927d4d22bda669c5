/*
 * Publishes a prekey record for each pair mailbox and notes the result in the profile database.
 * Entries are taken in order, and each one finished lands in the already registered, registered or
 * refused list. A refusal is stored with its reason but does not block a later pass, which skips
 * only mailboxes that count as registered. A stop request ends the pass early and returns what was
 * gathered so far.
 */
#include "messenger_app/pair_mailboxes/pair_mailbox_registration.h"

#include <optional>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/publication/prekey_delivery.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

// The reason of a failed publication.
std::string refusal_reason(const MessagingError& error, bool over_onion) {
  // The fixed reason needs both conditions: the same error on a direct route gets the "relay:"
  // form below.
  if (over_onion && is_proxy_required(error)) {
    return std::string(registration::kGhostOnionRouteMissing);
  }
  return "relay:" + debug(error);
}

}  // namespace

messenger_relay_protocol::PrekeyBundleRecord pair_mailbox_record(std::string_view mailbox_id) {
  messenger_relay_protocol::PrekeyBundleRecord record;
  record.mailbox = std::string(mailbox_id);
  record.bundle_version = 1;
  record.generation = 0;
  record.valid_until_height = 0;
  return record;
}

PairMailboxRegistration register_pair_mailboxes_with(
    messenger_store::EncryptedDb& db, std::span<const PairMailboxEntry> entries,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  PairMailboxRegistration out;
  // Chosen once for the whole pass: it selects the publishing route and the wording of a refusal.
  const bool over_onion = transport.require_tls_hops;
  for (const PairMailboxEntry& entry : entries) {
    if (stop.stop_requested()) break;
    const std::string& id = entry.mailbox_id;
    if (pair_mailbox_registered(db, id)) {
      out.already_registered.push_back(id);
      continue;
    }
    // Stays empty on success; the branches below that cannot publish fill it, and then `published`
    // keeps its initial ok value.
    std::optional<std::string> reason;
    if (entry.owner_tag.empty()) {
      reason = std::string(kEmptyOwnerToken);
    } else {
      const messenger_relay_protocol::PrekeyBundleRecord record = pair_mailbox_record(id);
      Result<void> published = base::ok();
      if (over_onion) {
        published = publish_record_over_onion(entry.owner_tag, id, db, transport, record, stop);
      } else if (auto clients = swarm_clients_or_fallback(db, id, transport); clients.empty()) {
        reason = std::string(kNoSwarmForMailbox);
      } else {
        published = publish_record_to_any(clients, entry.owner_tag, record, stop);
      }
      // The mailbox in flight when the stop came gets no record.
      if (stop.stop_requested()) break;
      // Reads the error only when publishing failed, and keeps a reason set earlier.
      if (!reason && !published) reason = refusal_reason(published.error(), over_onion);
    }
    if (!reason) {
      (void)messenger_store::put_blob(db, pair_mailbox_registered_key(id),
                                      base::as_bytes(std::string_view("1")));
      (void)messenger_store::put_blob(db, pair_mailbox_refusal_key(id), {});
      // By now an empty value has replaced the refusal left by an earlier pass.
      out.registered.push_back(id);
    } else {
      (void)messenger_store::put_blob(db, pair_mailbox_refusal_key(id), base::as_bytes(*reason));
      // The move comes last because the write above still reads the text.
      out.refused.emplace_back(id, std::move(*reason));
    }
  }
  return out;
}

PairMailboxRegistration ensure_pair_mailboxes_registered(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view contact_id, uint64_t height, std::stop_token stop) {
  const std::vector<PairMailboxEntry> entries = pair_mailbox_set(db, contact_id, height);
  return register_pair_mailboxes_with(db, entries, transport, std::move(stop));
}

}  // namespace messenger_app::messaging
