/*
 * Works in three steps. A first loop sets aside the mailboxes already registered and makes the
 * others pending, publishing on the spot over onion routes or else only picking relay clients. A
 * windowed run then publishes the entries that have clients, and a last loop writes the marks and
 * fills the result. The middle step leaves the store alone, so the reads and marks stay with the
 * calling thread. An entry's index in pending ties it to its slot in failures.
 */
#include "messenger_app/pair_mailboxes/pair_mailbox_registration.h"

#include <optional>
#include <string>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/publication/prekey_delivery.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/runtime/windowed.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

// The reason of a failed publication.
std::string refusal_reason(const MessagingError& error, bool over_onion) {
  // The same error from a direct publication keeps the general relay: form.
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
  const bool over_onion = transport.require_tls_hops;
  // A mailbox that is not registered yet: why it is refused, or the relays it goes to directly.
  struct Pending {
    // Points into the caller's entries, which must stay in place until the function returns.
    const PairMailboxEntry* entry = nullptr;
    std::optional<std::string> reason;
    std::vector<messenger_relay_client::RelayClient> clients;
  };
  std::vector<Pending> pending;
  for (const PairMailboxEntry& entry : entries) {
    if (stop.stop_requested()) break;
    const std::string& id = entry.mailbox_id;
    if (pair_mailbox_registered(db, id)) {
      out.already_registered.push_back(id);
      continue;
    }
    // Added before anything is published, so that a stop can take it back with pop_back. The
    // reference holds only until the next entry is added, since the vector may then move its
    // elements.
    Pending& next = pending.emplace_back(Pending{.entry = &entry});
    if (entry.owner_tag.empty()) {
      next.reason = std::string(kEmptyOwnerToken);
    } else if (over_onion) {
      // Each along routes of its own, one mailbox after another.
      const Result<void> published = publish_record_over_onion(
          entry.owner_tag, id, db, transport, pair_mailbox_record(id), stop);
      // The mailbox in flight when the stop came gets no record.
      if (stop.stop_requested()) {
        pending.pop_back();
        break;
      }
      if (!published) next.reason = refusal_reason(published.error(), over_onion);
    } else if (next.clients = swarm_clients_or_fallback(db, id, transport); next.clients.empty()) {
      next.reason = std::string(kNoSwarmForMailbox);
    }
  }
  // The direct publications side by side: a relay cut off costs the pass one hedge, not one for
  // every mailbox.
  std::vector<std::optional<MessagingError>> failures(pending.size());
  runtime::run_windowed<std::optional<MessagingError>>(
      pending.size(), pending.size(),
      [&](size_t i, std::stop_token publish_stop) -> std::optional<MessagingError> {
        // No clients means that the first loop settled the entry: it was refused, or its onion
        // publication has already ended. Nothing is reported here, so the reason set there decides
        // alone.
        if (pending[i].clients.empty()) return std::nullopt;
        const std::string& id = pending[i].entry->mailbox_id;
        auto published = publish_record_to_any(pending[i].clients, pending[i].entry->owner_tag,
                                               pair_mailbox_record(id), publish_stop);
        if (published) return std::nullopt;
        return published.error();
      },
      [&](size_t i, std::optional<MessagingError> failure) {
        failures[i] = std::move(failure);
        return true;
      },
      stop);
  // Read once, so that a stop raised during the loop below cannot leave out part of the finished
  // mailboxes.
  const bool stopped = stop.stop_requested();
  for (size_t i = 0; i < pending.size(); ++i) {
    // After a stop, entries with clients are passed over even if their publication succeeded; they
    // stay unmarked, and a later pass publishes them again. Refusals from the first loop and
    // finished onion publications are still recorded.
    Pending& done = pending[i];
    // The mailboxes in flight when the stop came get no record.
    if (stopped && !done.clients.empty()) continue;
    const std::string& id = done.entry->mailbox_id;
    if (!done.reason && failures[i]) done.reason = refusal_reason(*failures[i], over_onion);
    if (!done.reason) {
      (void)messenger_store::put_blob(db, pair_mailbox_registered_key(id),
                                      base::as_bytes(std::string_view("1")));
      (void)messenger_store::put_blob(db, pair_mailbox_refusal_key(id), {});
      out.registered.push_back(id);
    } else {
      (void)messenger_store::put_blob(db, pair_mailbox_refusal_key(id),
                                      base::as_bytes(*done.reason));
      // The reason is moved out only here, after its bytes went to the store.
      out.refused.emplace_back(id, std::move(*done.reason));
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
