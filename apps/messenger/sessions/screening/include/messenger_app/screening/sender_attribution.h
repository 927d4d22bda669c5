// Whose session a newly accepted first contact is: one of the account's own devices (kept under
// "self-devices"), a known contact whose pinned identity has the sender's key, a device of a
// known contact's signed device list (a device the contact linked), a known contact whose
// mailbox now publishes the sender's key (the contact's account restored on a new device), or
// else a new contact request "inbox-" + 16 hex digits with its own chat thread; and the chat
// thread of a contact. Used by an account-envelope batch on its database's thread, inside the
// first contact's open transaction, so that everything written here goes if the frame is
// dropped.
#pragma once

#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kContactRequestPrefix = "inbox-";

// The chat threads of a batch, from the rows most recently updated first: contact to chat
// (the least recently updated thread of a contact wins) and pinned Curve25519 key to chat (the
// most recently updated thread wins).
struct ThreadMaps {
  std::map<std::string, std::string, std::less<>> chat_of_contact;
  std::map<std::string, std::string, std::less<>> chat_of_curve;
};

// Store when the threads or a pin cannot be read.
Result<ThreadMaps> thread_maps(messenger_store::EncryptedDb& db);

// The contact's chat from the maps, else the chat of its pinned key, else the contact id
// itself. A failed pin read counts as no pin.
std::string thread_of_contact(messenger_store::EncryptedDb& db, const ThreadMaps& maps,
                              std::string_view contact_id);

// The first 16 lower-case hex digits of BLAKE3 over a Curve25519 key text: the device name of
// an own device and the digits of a contact request's id.
std::string curve_digest16(std::string_view curve25519_b64);

struct SenderAttribution {
  std::string contact_id;
  std::string chat_id;
  std::string device_name;
  bool operator==(const SenderAttribution&) const = default;
};

// What attribution knows of its batch, taken once before the first envelope. `contacts` is in
// the order of list_crypto_contacts (oldest first) followed by the requests the batch created,
// so that of two contacts pinning one key the older wins every time.
// `restored` maps a Curve25519 key to the known contact whose mailbox publishes it in place of
// the pinned one, with that bundle: every such bundle the batch was given
// (recheck_restored_contacts_for_first), so that a later first contact of the batch finds it
// without asking again; `bundles_asked` holds the contacts whose bundles the batch asked for,
// and `device_lists_asked` those whose device lists it asked for (each list it was given is
// cached, where contact_device_of_curve finds it for every later first contact of the batch).
struct SenderBook {
  ThreadMaps threads;
  std::vector<std::string> contacts;
  std::set<std::string> own_device_curves;  // registration::self_device_curves
  std::map<std::string, std::pair<std::string, messenger_crypto::PrekeyBundle>, std::less<>>
      restored;
  std::set<std::string, std::less<>> bundles_asked;
  std::set<std::string, std::less<>> device_lists_asked;
};

// "contact_bundle_asked:" and a contact id: when a first message from an unknown key last made
// the bundle of the contact's mailbox be asked for (Unix seconds, decimal).
std::string contact_bundle_asked_key(std::string_view contact_id);
// How long after such a question a further stranger's first message does not ask again.
inline constexpr uint64_t kContactBundleRecheckSecs = 30;

// The threads and contacts of the store with the given own device curves; Store on a failed
// read.
Result<SenderBook> open_sender_book(messenger_store::EncryptedDb& db,
                                    std::set<std::string> own_device_curves);

// Whether the sender of a first contact can be told now. Postponed when a contact whose list or
// bundle might name the sender was asked too lately to be asked again: the contact may have
// linked a computer or restored its account since, so the envelope waits for a later poll
// rather than becoming a request that belongs in the contact's chat.
enum class FirstSenderCheck : uint8_t { Done, Postponed };

// Before a first contact is accepted and attributed: when the key its pre-key message names for
// its sender (`message_text`, the Olm message; the key is not proven before the message opens)
// is no own device's, no known contact's and no device of a cached list, the device lists of
// the book's contacts with a pinned account key are asked for again
// (registration::recheck_contact_device_list, at the swarm of each contact's mailbox, at most
// once in kContactDeviceListRecheckSecs per contact and once per batch). A device that a contact
// linked after its list was cached, or before any was, then counts as the contact's when its
// signed list names it; anyone else stays a request. A sender that only a contact's cached list
// names has that list asked for again first (registration::reconfirm_contact_device_list_at,
// not within kContactDeviceListRecheckSecs of the last answer or question): a device the
// contact removed from its account since is no device of the contact any more, its sessions
// with the contact are dropped and it is asked about as any unknown sender, whose letter becomes
// a request as a stranger's does. Postponed when the sender is still unknown
// and the list of a contact that is no request was asked for within
// kContactDeviceListRecheckSecs before this batch, or when `stop` was raised. Must be called with
// no transaction open; relay requests go over `transport`. A failed question counts as nothing
// found.
[[nodiscard]] FirstSenderCheck recheck_device_lists_for_first(
    messenger_store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop);
// The same at the clock reading `now` (Unix seconds).
[[nodiscard]] FirstSenderCheck recheck_device_lists_for_first_at(
    messenger_store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, uint64_t now, std::stop_token stop);

// After recheck_device_lists_for_first, when the key the pre-key message names for its sender is
// still nobody's known: the prekey bundle published at the mailbox of each known contact with a
// pinned key ("mb:", and the mailbox its latest card gave when that differs) is asked for, at
// most once in kContactBundleRecheckSecs per contact (the time of asking stored first) and once
// per batch. A bundle that names another key than the pin is the contact's account restored on
// a new device (only the mailbox's owner publishes there): it goes into `book.restored` for the
// attribution of this and any later first contact of the batch. Postponed when the sender is
// still unknown and a contact was asked for within kContactBundleRecheckSecs before this batch,
// or when `stop` was raised. Must be called with no transaction open; a failed question counts
// as nothing found.
[[nodiscard]] FirstSenderCheck recheck_restored_contacts_for_first(
    messenger_store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop);
// The same at the clock reading `now` (Unix seconds).
[[nodiscard]] FirstSenderCheck recheck_restored_contacts_for_first_at(
    messenger_store::EncryptedDb& db, SenderBook& book, base::ByteView message_text,
    const messenger_relay_client::TransportConfig& transport, uint64_t now, std::stop_token stop);

// Attributes an accepted first contact from `sender`, whichever own mailbox (account or
// request) it came to: an own device gives ("self-devices", "self-devices", 16 hex digits); a
// known contact gives (it, its thread, "primary"); a device that a known contact's cached device
// list names (verified under the contact's account key, contact_device_of_curve) gives (the
// contact, its thread, the device's id), so that the contact's sends to that device find the
// session; a key that `book.restored` names for a contact gives (the contact, its thread,
// "primary") with the contact's changed identity set aside (set_changed_identity_aside: trust
// "IdentityChanged" until the user accepts the key), so that the contact keeps one chat and one
// name; anyone else becomes the contact request
// (created "PendingInbound" when it has no row; an existing row is kept) whose thread is
// written with the request's trust, and is added to the book, under "primary" too. A contact's
// session is its primary device's, so that the answers go back in it: whoever wrote to the
// request mailbox hears from the identity they pinned. Store on any failed read or write.
Result<SenderAttribution> attribute_sender(messenger_store::EncryptedDb& db, SenderBook& book,
                                           const messenger_crypto::IdentityPublicKey& sender);

}  // namespace messenger_app::messaging
