/*
 * Keeps in the key-value store the relay each contact is reached at, the relay each contact was
 * told of, and the relay this profile has left. Sending goes through contact_swarm_pairs, which
 * uses a contact's remembered relay only when swarm resolution finds no relay source. A change of
 * the own relay enters through note_own_relay_move, which ties contacts to the previous relay and
 * records that relay as left; note_left_relay_round later decides when the record ends. Results of
 * writes are dropped, so a failed write shows only as a missing or older entry on the next read.
 */
#include "messenger_app/delivery/contact_relay.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/pair_mailbox_marks.h"
#include "messenger_app/messaging/primary_device.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
namespace rc = messenger_relay_client;
namespace routing = messenger_app::swarm_routing;

namespace {

constexpr std::string_view kLeftRelayKey = "relay_left_v1";
constexpr std::string_view kRelayTellTriedPrefix = "relay_tell_tried:";
constexpr std::string_view kLeftRelaySinceKey = "relay_left_since_v1";

std::string keyed(std::string_view prefix, std::string_view id) {
  return std::string(prefix).append(id);
}

// The stored text of `key` when it is UTF-8 and not blank after trimming.
std::optional<std::string> text_at(store::EncryptedDb& db, std::string_view key) {
  auto value = store::get_blob(db, key);
  if (!value) return std::nullopt;
  const std::string_view text = base::as_text(*value);
  // Blank text counts as no entry, and forget_left_relay relies on this: it ends a record by
  // writing empty values.
  if (!base::valid_utf8(text) || base::blank(text)) return std::nullopt;
  return std::string(base::trim(text));
}

bool no_relay_source(store::EncryptedDb& db, std::string_view mailbox, bool onion) {
  return std::holds_alternative<routing::SwarmResolveMembers::NoSource>(
      routing::resolve_swarm_members_at(db, mailbox, onion, int64_t(unix_now_secs())).value);
}

// A contact this profile may write to, and has written with: trusted, with a session.
bool can_be_told(store::EncryptedDb& db, const store::CryptoContactListItem& contact) {
  if (contact.trust_state != store::kTrustUnverified &&
      contact.trust_state != store::kTrustVerified)
    return false;
  // A failed read counts as no session, so contacts_not_told_of_moves then lists the contact.
  auto session = store::get_crypto_session(db, contact.contact_id, kPrimaryDevice);
  return session && *session;
}

// How long the left relay keeps what it was sent: its term as last asked, however long ago (the
// relay is not asked again for it), else the longest lifetime any relay grants.
uint64_t left_relay_term(store::EncryptedDb& db, const LeftRelay& left,
                         const rc::TransportConfig& transport) {
  // The client is built only because the cache key covers its pin and proxy flag; nothing is sent
  // with it.
  auto client = routing::relay_client(left.base, transport);
  if (!client.has_value()) return relay_term_cache::kMaxTermSecs;
  // Only the term is used, not the fresh flag, so the time given here need not be the real one.
  const auto cached = relay_term_cache::read(db, relay_term_cache::cache_key(left.base, *client),
                                             std::numeric_limits<uint64_t>::max());
  if (cached.term == 0) return relay_term_cache::kMaxTermSecs;
  return std::min<uint64_t>(cached.term, relay_term_cache::kMaxTermSecs);
}

// left_relay needs both entries, so the record is gone as soon as one of these two writes
// succeeds.
void forget_left_relay(store::EncryptedDb& db) {
  (void)store::put_blob(db, kLeftRelayKey, {});
  (void)store::put_blob(db, kLeftRelaySinceKey, {});
}

}  // namespace

std::optional<std::string> contact_relay(store::EncryptedDb& db, std::string_view contact_id) {
  return text_at(db, keyed(kContactRelayPrefix, contact_id));
}

void remember_contact_relay(store::EncryptedDb& db, std::string_view contact_id,
                            std::string_view base) {
  // text_at would read such a base as none, so storing it would lose the relay remembered before.
  if (base::blank(base) || !base::valid_utf8(base)) return;
  (void)store::put_blob(db, keyed(kContactRelayPrefix, contact_id),
                        base::as_bytes(base::trim(base)));
}

std::optional<std::string> own_reach_relay(store::EncryptedDb& db, std::string_view own_mailbox) {
  // With a relay source, contacts find this profile through its swarm and there is no single relay
  // to tell them of.
  if (!no_relay_source(db, own_mailbox, false)) return std::nullopt;
  return relay_bootstrap::self_host_relay(db);
}

bool relay_untold(store::EncryptedDb& db, std::string_view contact_id, std::string_view reach) {
  // A contact never told has no entry, and none differs from every `reach`. Stored text is trimmed
  // on reading, so `reach` must come trimmed to compare equal.
  return text_at(db, keyed(kRelayToldPrefix, contact_id)) != std::optional<std::string>(reach);
}

void note_relay_told(store::EncryptedDb& db, std::string_view contact_id, std::string_view reach) {
  (void)store::put_blob(db, keyed(kRelayToldPrefix, contact_id), base::as_bytes(reach));
}

// More than a question: a true answer also stores `now` as the last try, so a second call within
// the pause says false. Ask only when about to tell the contact.
bool relay_tell_due(store::EncryptedDb& db, std::string_view contact_id, int64_t now) {
  const std::string key = keyed(kRelayTellTriedPrefix, contact_id);
  if (auto tried = text_at(db, key)) {
    auto at = base::parse_signed_decimal(*tried);
    // With a try at 1000, the answer is false up to 1000 + kRelayTellPauseSecs - 1 and true from
    // the next second. A stored time later than `now` (a clock set back) or one that is not a
    // number does not hold the next try off.
    if (at && now >= *at && now - *at < kRelayTellPauseSecs) return false;
  }
  (void)store::put_blob(db, key, base::as_bytes(std::to_string(now)));
  return true;
}

std::vector<SwarmPair> contact_swarm_pairs(store::EncryptedDb& db, std::string_view contact_id,
                                           std::string_view mailbox,
                                           const rc::TransportConfig& transport) {
  return contact_swarm_pairs_from(
      db, contact_id,
      routing::resolve_swarm_members_at(db, mailbox, transport.use_proxy, int64_t(unix_now_secs())),
      transport);
}

std::vector<SwarmPair> contact_swarm_pairs_from(store::EncryptedDb& db, std::string_view contact_id,
                                                const routing::SwarmResolveMembers& resolved,
                                                const rc::TransportConfig& transport) {
  // A remembered relay is then the only choice: if its client is refused the list is empty, rather
  // than falling through to this profile's own self-hosted relay. The pair has no relay key, so it
  // adds no expected signer.
  if (std::holds_alternative<routing::SwarmResolveMembers::NoSource>(resolved.value)) {
    if (auto relay = contact_relay(db, contact_id)) {
      std::vector<SwarmPair> pairs;
      if (auto client = routing::relay_client(*relay, transport); client.has_value())
        pairs.push_back({std::move(*client), std::nullopt});
      return pairs;
    }
  }
  return swarm_clients_paired_from(db, resolved, transport);
}

SwarmClients contact_swarm_clients(store::EncryptedDb& db, std::string_view contact_id,
                                   std::string_view mailbox, const rc::TransportConfig& transport) {
  return swarm_clients_of(contact_swarm_pairs(db, contact_id, mailbox, transport));
}

std::optional<LeftRelay> left_relay(store::EncryptedDb& db) {
  auto base = text_at(db, kLeftRelayKey);
  auto since = text_at(db, kLeftRelaySinceKey);
  // Half a record is no record: without a readable time its age could not be told.
  if (!base || !since) return std::nullopt;
  auto at = base::parse_signed_decimal(*since);
  if (!at) return std::nullopt;
  return LeftRelay{std::move(*base), *at};
}

void note_left_relay_round(store::EncryptedDb& db, bool held, int64_t now,
                           const rc::TransportConfig& transport) {
  auto left = left_relay(db);
  if (!left) return;
  const int64_t age = now - left->since;
  // The record ends after the grace period once a round reports nothing held, and at the relay's
  // term whatever is held, as the relay keeps nothing longer. With the default term of 14 days, a
  // record aged 1209600 seconds goes even when `held` is true. The term is looked up only when the
  // first test fails.
  if ((!held && age >= kLeftRelayGraceSecs) || age >= int64_t(left_relay_term(db, *left, transport)))
    forget_left_relay(db);
}

// Does nothing unless both bases are non-blank and differ after trimming. On a real move the
// entries under kPairMailboxRegisteredPrefix are deleted last, whether or not the move leads back
// to the left relay.
void note_own_relay_move(store::EncryptedDb& db, std::string_view previous, std::string_view next,
                         int64_t now) {
  previous = base::trim(previous);
  next = base::trim(next);
  if (previous.empty() || next.empty() || previous == next) return;
  // A contact without an entry has so far been written to at the own relay, which stands in when
  // there is no source. Tying it to `previous` before the move keeps it from silently following to
  // `next`; contacts with an entry keep theirs. If the list cannot be read, the move is still
  // recorded.
  if (auto contacts = store::list_crypto_contacts(db)) {
    for (const auto& contact : *contacts)
      if (!contact_relay(db, contact.contact_id))
        remember_contact_relay(db, contact.contact_id, previous);
  }
  // Only one left relay is kept. Moving from A to B records A; going on to C replaces it with B,
  // while going from B back to A clears the record, since A is in use again.
  auto left = left_relay(db);
  if (left && left->base == next) {
    forget_left_relay(db);
  } else {
    (void)store::put_blob(db, kLeftRelayKey, base::as_bytes(previous));
    (void)store::put_blob(db, kLeftRelaySinceKey, base::as_bytes(std::to_string(now)));
  }
  (void)store::delete_blobs_with_prefix(db, store::kPairMailboxRegisteredPrefix);
}

std::vector<std::string> contacts_not_told_of_moves(store::EncryptedDb& db,
                                                    std::string_view own_mailbox) {
  std::vector<std::string> untold;
  if (!own_reach_relay(db, own_mailbox)) return untold;
  auto contacts = store::list_crypto_contacts(db);
  // An empty list can also mean that the contacts could not be read, not only that each of them
  // can be told.
  if (!contacts) return untold;
  for (const auto& contact : *contacts)
    if (!can_be_told(db, contact)) untold.push_back(contact.contact_id);
  return untold;
}

}  // namespace messenger_app::messaging
