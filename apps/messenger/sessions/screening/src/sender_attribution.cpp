#include "messenger_app/screening/sender_attribution.h"

#include <algorithm>
#include <charconv>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "json/codec.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/changed_identity.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "olm/message.h"

namespace messenger_app::messaging {

namespace {

namespace store = messenger_store;

// The first known contact whose pin names `curve`, in the book's order.
Result<std::optional<std::string>> known_contact_with(store::EncryptedDb& db,
                                                      const SenderBook& book,
                                                      std::string_view curve) {
  for (const std::string& contact : book.contacts) {
    auto blob = TRY(store::get_crypto_contact_identity(db, contact));
    if (!blob) continue;
    auto identity = wire_json::from_json<messenger_crypto::IdentityPublicKey>(*blob);
    if (!identity || identity->curve25519_b64.empty()) continue;
    if (identity->curve25519_b64 == curve) return std::optional<std::string>(contact);
  }
  return std::optional<std::string>();
}

// The first known contact, in the book's order, whose signed device list names `curve` as one
// of its devices' identity keys, with that device's id: a device the contact linked to its
// account.
Result<std::optional<std::pair<std::string, std::string>>> contact_device_with(
    const SenderBook& book, store::EncryptedDb& db, std::string_view curve) {
  for (const std::string& contact : book.contacts) {
    if (auto device = registration::contact_device_of_curve(db, contact, curve))
      return std::optional<std::pair<std::string, std::string>>({contact, std::move(*device)});
  }
  return std::optional<std::pair<std::string, std::string>>();
}

// The Curve25519 key text a pre-key message names for its sender; nothing for anything else.
std::optional<std::string> claimed_sender(base::ByteView message_text) {
  auto message = olm::OlmMessage::from_json_text(base::as_text(message_text));
  if (!message || !message->pre_key()) return std::nullopt;
  return message->pre_key()->keys().identity_key.to_base64();
}

// How the sender of `curve` is known without a question to the relays: as an own device or by a
// contact's pin, only by the cached device list of `contact`, or not at all. A failed read
// counts as known: nothing is asked for a sender whose attribution fails anyway.
struct SenderKnowledge {
  enum class How : uint8_t { Surely, ByCachedList, Not } how;
  std::string contact;  // whose cached list names the sender
};

SenderKnowledge what_names_sender(store::EncryptedDb& db, const SenderBook& book,
                                  std::string_view curve) {
  using How = SenderKnowledge::How;
  if (book.own_device_curves.contains(std::string(curve))) return {How::Surely, {}};
  auto contact = known_contact_with(db, book, curve);
  if (!contact || *contact) return {How::Surely, {}};
  auto device = contact_device_with(book, db, curve);
  if (!device) return {How::Surely, {}};
  if (!*device) return {How::Not, {}};
  return {How::ByCachedList, std::move((*device)->first)};
}

bool known_sender(store::EncryptedDb& db, const SenderBook& book, std::string_view curve) {
  return what_names_sender(db, book, curve).how != SenderKnowledge::How::Not;
}

// Whether the device of `contact` that the cached list names for `curve` is still the contact's
// once the list is asked for again (registration::reconfirm_contact_device_list_at, which the
// cached list's hour does not hold back): a device the contact removed from its account since
// is a stranger now (and the accepted list took the contact's sessions with it along). Where no
// list comes, the cached one decides.
bool still_the_contacts_device(store::EncryptedDb& db, SenderBook& book, const std::string& contact,
                               std::string_view curve,
                               const messenger_relay_client::TransportConfig& transport,
                               uint64_t now, std::stop_token stop) {
  const std::string stored = store::get_text(db, store::contact_mailbox_key(contact));
  const std::string_view mailbox = base::trim(stored);
  if (mailbox.empty() || book.device_lists_asked.contains(contact) ||
      !registration::reconfirm_contact_device_list_at(db, contact, mailbox, transport, now, stop))
    return true;
  // The list the batch was given serves every later first contact of the batch.
  book.device_lists_asked.insert(contact);
  return registration::contact_device_of_curve(db, contact, curve).has_value();
}

// Whether the contact's bundle was asked for less than kContactBundleRecheckSecs before `now`; a
// stamp that does not read, or one in the future, holds nothing back.
bool bundle_asked_lately(store::EncryptedDb& db, std::string_view contact_id, uint64_t now) {
  const std::string stamp = store::get_text(db, contact_bundle_asked_key(contact_id));
  uint64_t at = 0;
  const auto [end, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), at);
  if (stamp.empty() || error != std::errc() || end != stamp.data() + stamp.size() || at > now)
    return false;
  return now - at < kContactBundleRecheckSecs;
}

// The bundle that the first relay of the mailbox's swarm to answer publishes there.
std::optional<messenger_crypto::PrekeyBundle> published_bundle(
    store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  for (const auto& client : swarm_clients_and_keys(db, mailbox, transport).clients) {
    if (stop.stop_requested()) return std::nullopt;
    auto request = prekey_fetch_request(db, mailbox);
    if (!request) return std::nullopt;
    auto fetched = client.fetch_prekey_bundle(*request, stop);
    if (!fetched) continue;
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(fetched->signed_prekey_blob);
    if (bundle) return std::move(bundle).value();
  }
  return std::nullopt;
}

// The mailboxes a contact is reached at: "mb:", then the one its latest card gave when it
// differs.
std::vector<std::string> mailboxes_of(store::EncryptedDb& db, std::string_view contact_id) {
  std::vector<std::string> mailboxes;
  for (std::string_view prefix : {store::kContactMailboxPrefix, store::kCardMailboxPrefix}) {
    const std::string stored = store::get_text(db, std::string(prefix).append(contact_id));
    const std::string_view mailbox = base::trim(stored);
    if (!mailbox.empty() && std::ranges::find(mailboxes, mailbox) == mailboxes.end())
      mailboxes.emplace_back(mailbox);
  }
  return mailboxes;
}

// One first contact's round of questions of one kind (device lists, bundles) to the contacts:
// a contact is asked at most once a batch, whose answer serves every later first contact of the
// batch, and not at all when it was asked within the rate limit before the batch. A contact so
// skipped might explain the sender by now, so the letter waits for a later poll.
class ContactQuestions {
 public:
  explicit ContactQuestions(std::set<std::string, std::less<>>& asked_in_batch)
      : asked_in_batch_(asked_in_batch) {}

  // Whether to ask `contact` now, which then counts as asked by the batch.
  bool ask(const std::string& contact, bool asked_lately) {
    if (asked_in_batch_.contains(contact)) return false;
    if (asked_lately) {
      skipped_ = true;
      return false;
    }
    asked_in_batch_.insert(contact);
    return true;
  }

  // The answer when no contact's answer named the sender.
  FirstSenderCheck unanswered(const std::stop_token& stop) const {
    return stop.stop_requested() || skipped_ ? FirstSenderCheck::Postponed : FirstSenderCheck::Done;
  }

 private:
  std::set<std::string, std::less<>>& asked_in_batch_;
  bool skipped_ = false;
};

// The contact request of `sender`: its row made when it has none, its thread written with the
// trust it has.
Result<std::string> contact_request(store::EncryptedDb& db,
                                    const messenger_crypto::IdentityPublicKey& sender) {
  std::string contact = std::string(kContactRequestPrefix) + curve_digest16(sender.curve25519_b64);
  if (!TRY(store::get_crypto_contact_trust(db, contact))) {
    const std::string pin = wire_json::to_json(sender);
    TRY(store::put_crypto_contact(db, contact, std::nullopt, base::as_bytes(pin),
                                  store::kTrustPendingInbound));
  }
  const auto trust = TRY(store::get_crypto_contact_trust(db, contact));
  TRY(store::put_chat_thread(db, contact, contact,
                             trust ? std::string_view(*trust) : store::kTrustPendingInbound));
  return contact;
}

}  // namespace

Result<ThreadMaps> thread_maps(store::EncryptedDb& db) {
  ThreadMaps maps;
  // Every pin in one read: a page of mail for a profile of thousands of threads read each
  // thread's pin on its own.
  const std::map<std::string, base::Bytes> pins = TRY(store::crypto_contact_identities(db));
  for (store::ChatThreadRow& row : TRY(store::list_chat_threads(db))) {
    const auto pin = pins.find(row.contact_id);
    // Rows come most recently updated first: a later row is older.
    if (auto curve = pin == pins.end() ? std::nullopt : pinned_curve_from_blob(pin->second)) {
      maps.chat_of_curve.try_emplace(std::move(*curve), row.chat_id);
    }
    maps.chat_of_contact.insert_or_assign(std::move(row.contact_id), std::move(row.chat_id));
  }
  return maps;
}

std::string thread_of_contact(store::EncryptedDb& db, const ThreadMaps& maps,
                              std::string_view contact_id) {
  if (auto found = maps.chat_of_contact.find(contact_id); found != maps.chat_of_contact.end()) {
    return found->second;
  }
  if (auto curve = pinned_curve(db, contact_id); curve && *curve) {
    if (auto found = maps.chat_of_curve.find(**curve); found != maps.chat_of_curve.end()) {
      return found->second;
    }
  }
  return std::string(contact_id);
}

std::string curve_digest16(std::string_view curve25519_b64) {
  return base::to_hex(blake3::hash(base::as_bytes(curve25519_b64))).substr(0, 16);
}

Result<SenderBook> open_sender_book(store::EncryptedDb& db,
                                    std::set<std::string> own_device_curves) {
  SenderBook book{.threads = TRY(thread_maps(db)),
                  .own_device_curves = std::move(own_device_curves)};
  for (store::CryptoContactListItem& item : TRY(store::list_crypto_contacts(db))) {
    book.contacts.push_back(std::move(item.contact_id));
  }
  return book;
}

FirstSenderCheck recheck_device_lists_for_first(
    store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  return recheck_device_lists_for_first_at(db, book, message_text, transport,
                                           uint64_t(base::unix_seconds()), std::move(stop));
}

FirstSenderCheck recheck_device_lists_for_first_at(
    store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, uint64_t now, std::stop_token stop) {
  const std::optional<std::string> curve = claimed_sender(message_text);
  if (!curve) return FirstSenderCheck::Done;
  const SenderKnowledge known = what_names_sender(db, book, *curve);
  if (known.how == SenderKnowledge::How::Surely ||
      (known.how == SenderKnowledge::How::ByCachedList &&
       still_the_contacts_device(db, book, known.contact, *curve, transport, now, stop)))
    return FirstSenderCheck::Done;
  ContactQuestions questions(book.device_lists_asked);
  for (const std::string& contact : book.contacts) {
    if (stop.stop_requested()) return FirstSenderCheck::Postponed;
    if (contact == inbound::kSelfDevices) continue;
    const std::string stored = store::get_text(db, store::contact_mailbox_key(contact));
    const std::string_view mailbox = base::trim(stored);
    if (mailbox.empty()) continue;
    const bool lately = registration::device_list_asked_lately(db, contact, now);
    // Only the contacts the restored-account check asks may hold a letter back, not requests
    // (accepted ones keep their "inbox-" ids): every new contact's first letter stamps their
    // lists, so each stranger after it would wait.
    if (lately && contact.starts_with(kContactRequestPrefix)) continue;
    if (!questions.ask(contact, lately)) continue;
    if (registration::recheck_contact_device_list_at(db, contact, mailbox, transport, now, stop) &&
        registration::contact_device_of_curve(db, contact, *curve))
      return FirstSenderCheck::Done;
  }
  return questions.unanswered(stop);
}

std::string contact_bundle_asked_key(std::string_view contact_id) {
  return std::string(store::kContactBundleAskedPrefix).append(contact_id);
}

FirstSenderCheck recheck_restored_contacts_for_first(
    store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  return recheck_restored_contacts_for_first_at(db, book, message_text, transport,
                                                uint64_t(base::unix_seconds()), std::move(stop));
}

FirstSenderCheck recheck_restored_contacts_for_first_at(
    store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, uint64_t now, std::stop_token stop) {
  const std::optional<std::string> curve = claimed_sender(message_text);
  if (!curve || book.restored.contains(*curve) || known_sender(db, book, *curve))
    return FirstSenderCheck::Done;
  // What the batch was given for a contact asked already is in book.restored.
  ContactQuestions questions(book.bundles_asked);
  for (const std::string& contact : book.contacts) {
    if (stop.stop_requested()) return FirstSenderCheck::Postponed;
    if (contact == inbound::kSelfDevices || contact.starts_with(kContactRequestPrefix)) continue;
    const auto pinned = pinned_curve(db, contact);
    const std::vector<std::string> mailboxes = mailboxes_of(db, contact);
    if (!pinned || !*pinned || mailboxes.empty() ||
        !questions.ask(contact, bundle_asked_lately(db, contact, now)))
      continue;
    (void)store::put_blob(db, contact_bundle_asked_key(contact),
                          base::as_bytes(std::to_string(now)));
    for (const std::string& mailbox : mailboxes) {
      auto bundle = published_bundle(db, mailbox, transport, stop);
      if (!bundle || bundle->identity.curve25519_b64 == **pinned) continue;
      const std::string published = bundle->identity.curve25519_b64;
      book.restored.try_emplace(published, contact, std::move(*bundle));
      if (published == *curve) return FirstSenderCheck::Done;
    }
  }
  return questions.unanswered(stop);
}

Result<SenderAttribution> attribute_sender(store::EncryptedDb& db, SenderBook& book,
                                           const messenger_crypto::IdentityPublicKey& sender) {
  const std::string& curve = sender.curve25519_b64;
  if (book.own_device_curves.contains(curve)) {
    return SenderAttribution{std::string(inbound::kSelfDevices), std::string(inbound::kSelfDevices),
                             curve_digest16(curve)};
  }
  if (auto contact = TRY(known_contact_with(db, book, curve))) {
    std::string chat = thread_of_contact(db, book.threads, *contact);
    return SenderAttribution{std::move(*contact), std::move(chat), std::string(kPrimaryDevice)};
  }
  if (auto device = TRY(contact_device_with(book, db, curve))) {
    std::string chat = thread_of_contact(db, book.threads, device->first);
    return SenderAttribution{std::move(device->first), std::move(chat), std::move(device->second)};
  }
  if (auto restored = book.restored.find(curve); restored != book.restored.end()) {
    const std::string& contact = restored->second.first;
    TRY(set_changed_identity_aside(db, contact, restored->second.second));
    std::string chat = thread_of_contact(db, book.threads, contact);
    return SenderAttribution{contact, std::move(chat), std::string(kPrimaryDevice)};
  }
  std::string contact = TRY(contact_request(db, sender));
  if (std::ranges::find(book.contacts, contact) == book.contacts.end()) {
    book.contacts.push_back(contact);
  }
  book.threads.chat_of_contact.insert_or_assign(contact, contact);
  return SenderAttribution{contact, contact, std::string(kPrimaryDevice)};
}

}  // namespace messenger_app::messaging
