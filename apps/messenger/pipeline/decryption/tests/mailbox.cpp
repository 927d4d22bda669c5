/*
 * Builds a receiving profile with one contact already in session, lends it to the batch under
 * test, and prints the store as plain text that a test compares with literals. Setup goes through
 * real steps: a peer's first envelope is unwrapped, accepted and saved, so later envelopes
 * continue a live session. A test adds its peers, takes the baseline, runs a page, then reads the
 * printers. Session and identity states are relative to that baseline, and the hooks append to one
 * shared call log.
 */
#include "mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/network_hold.h"
#include "blake3/blake3.h"
#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/first_accept.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"

namespace messenger_app::testing {

namespace store = messenger_store;

std::string request_contact(const PeerSender& peer) {
  return "inbox-" + base::to_hex(blake3::hash(base::as_bytes(peer.curve()))).substr(0, 16);
}

// The hooks capture this object, so a copied or moved Mailbox would go on noting calls in the one
// it came from. The contact is added last because opening its first envelope needs the profile's
// keys in place.
Mailbox::Mailbox() {
  put(me.db(), "md_device_seed", byte_range(32));
  MUST(messaging::load_or_create_blinding_key(me.db()));
  direct.emplace(MUST(messenger_relay_client::RelayClient::build("http://127.0.0.1:9", transport)));
  handlers.retry_attachments =
      [this](store::EncryptedDb& db, const messaging::HistoryKey&,
             messenger_relay_client::RelayClient*, const std::optional<std::filesystem::path>&,
             std::optional<std::string_view> chat, std::stop_token) -> messaging::Result<void> {
    note(db, "attachments:" + std::string(chat.value_or("all")));
    return base::ok();
  };
  handlers.send_recipient_ack =
      [this](store::EncryptedDb& db, const messenger_relay_client::TransportConfig&,
             messenger_crypto::MessengerSession&, std::string_view contact, std::string_view device,
             const messaging::HistoryKey&, std::string_view id, std::stop_token) {
        note(db, "receipt:" + std::string(contact) + device_note(device) + "/" + std::string(id));
      };
  known("alice");
}

PeerSender& Mailbox::known(const std::string& name) {
  PeerSender& peer = pinned(name);
  keep_session(name, messaging::kPrimarySlot, peer);
  return peer;
}

// Asking again for the same name gives back the same sender, with its keys and session, because
// the map creates an entry only for a new name.
PeerSender& Mailbox::pinned(const std::string& name) {
  PeerSender& peer = peers[name];
  me.contact(name, "Verified", base::as_text(peer.pin()));
  me.thread("chat-" + name, name, "Verified");
  return peer;
}

PeerSender& Mailbox::own_laptop() {
  PeerSender& laptop = peers["laptop"];
  keep_session(messaging::inbound::kSelfDevices, kLaptop, laptop);
  return laptop;
}

// Any slot name other than the primary one selects the request identity.
messenger_crypto::DeviceIdentity& Mailbox::identity(std::string_view slot) {
  return slot == messaging::kPrimarySlot ? primary : request;
}

// The batch borrows the database, relay client, transport and handlers of this Mailbox, so it must
// not outlive it. The session cache and the stored-row list stay unset; a test that needs one
// assigns it on the returned batch.
messaging::InboundBatch Mailbox::batch(bool over_onion) {
  return {.db = me.db(),
          .history_key = me.history_key(),
          .account_mailbox = std::string(kMailbox),
          .direct = over_onion ? nullptr : &*direct,
          .transport = &transport,
          .handlers = handlers,
          .stop = stop.get_token()};
}

messaging::Result<messaging::AccountEnvelopesOutcome> Mailbox::run(const Page& page,
                                                                   std::string_view slot,
                                                                   bool over_onion) {
  // Kept so that sent_record can look up an envelope of this page by its id afterwards.
  last_page = page;
  return messaging::decrypt_account_envelopes(batch(over_onion), slot, identity(slot), page);
}

// Call this after all peers are set up: a session kept later prints as "new". Clearing the call
// log leaves in it only what the hooks do from here on.
void Mailbox::take_baseline() {
  baseline_sessions = session_blobs();
  guard_at_baseline = me.blob_text(messaging::kFirstMessageGuardKey);
  baseline_identity[std::string(messaging::kPrimarySlot)] = pickle(primary);
  baseline_identity[std::string(messaging::kRequestSlot)] = pickle(request);
  calls.clear();
}

std::string Mailbox::rows() {
  std::string out;
  auto statement = MUST(me.db().connection().prepare(
      "SELECT chat_id, message_id, direction, status, encrypted_body_blob FROM chat_messages "
      "ORDER BY chat_id, message_id"));
  while (MUST(statement.step())) {
    out += statement.column_text(0) + " " + statement.column_text(1) + " " +
           statement.column_text(2) + " " + statement.column_text(3) + " " +
           me.history_text(statement.column_blob(4)) + "\n";
  }
  return out;
}

std::string Mailbox::sessions() {
  std::string out;
  auto statement = MUST(me.db().connection().prepare(
      "SELECT contact_id, device_id, session_id, session_blob FROM crypto_sessions "
      "ORDER BY contact_id, device_id, session_id"));
  while (MUST(statement.step())) {
    // Sessions are matched by session id, not by contact, so a contact whose session was replaced
    // by another prints "new", while "moved" means the same session with a changed blob. A session
    // that was deleted prints no line at all.
    const auto known = baseline_sessions.find(statement.column_text(2));
    const base::Bytes blob = statement.column_blob(3);
    const char* state = known == baseline_sessions.end() ? "new"
                        : known->second == blob          ? "same"
                                                         : "moved";
    out += statement.column_text(0) + " " + statement.column_text(1) + " " + state + "\n";
  }
  return out;
}

std::string Mailbox::markers() {
  std::string out;
  for (const std::string& key : MUST(store::keys_with_prefix(me.db(), "skip:v2:"))) {
    const std::string rest = key.substr(std::string_view("skip:v2:").size());
    const std::string scope = rest.substr(0, rest.find(':'));
    // The id lies between the scope's colon and the last colon. For "skip:v2:alice:env-bob:x" the
    // rest is "alice:env-bob:x", the scope has 5 characters and the last colon is at 13, so 13 - 5
    // - 1 = 7 characters from position 6 give "env-bob". A global marker has an empty scope, and
    // its id starts at position 1.
    const std::string id = rest.substr(scope.size() + 1, rest.rfind(':') - scope.size() - 1);
    out += (scope.empty() ? "" : scope + "/") + id + "\n";
  }
  return out;
}

std::string Mailbox::identity_state(std::string_view slot) {
  const base::Bytes now = pickle(identity(slot));
  const auto row = MUST(store::get_crypto_identity(me.db(), slot));
  EXPECT_TRUE(row &&
              base::Bytes(row->private_blob.view().begin(), row->private_blob.view().end()) == now)
      << "the in-memory identity of " << slot << " is not the stored one";
  // Without an earlier take_baseline the lookup inserts empty bytes, and the answer is "replaced".
  return now == baseline_identity[std::string(slot)] ? "same" : "replaced";
}

bool Mailbox::unreadable_noted() { return me.blob_text("unreadable_first_letter.v1") == "1"; }

std::vector<std::string> Mailbox::staged() {
  std::vector<std::string> ids;
  for (const auto& row : MUST(store::list_inbound_pending(me.db())))
    ids.push_back(row.envelope_id);
  return ids;
}

// The id must be on the page of the last run or sync, and its envelope must be wrapped to this
// profile, since neither lookup is checked.
base::Bytes Mailbox::sent_record(std::string_view id) {
  const Envelope& envelope = *std::ranges::find_if(
      last_page, [&](const Envelope& e) { return e.header.envelope_id == id; });
  return MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
                  *messaging::unwrap_own(me.db(), envelope.payload.sealed_blob)))
      .sealed;
}

// The sealed blob goes into the new wrap as it is, under the same envelope id, so only the outer
// layer is addressed to this profile.
Envelope Mailbox::rewrapped(const Envelope& sent) {
  return relay_envelope(sent.header.envelope_id,
                        wrapped_for(me.wrap_key(), sent.payload.sealed_blob));
}

Envelope Mailbox::wrapped_to_me(std::string_view id, std::string_view inner) {
  return relay_envelope(id, wrapped_for(me.wrap_key(), base::as_bytes(inner)));
}

base::Bytes Mailbox::pickle(const messenger_crypto::DeviceIdentity& identity) {
  const auto bytes = identity.serialize();
  return base::Bytes(bytes.view().begin(), bytes.view().end());
}

std::map<std::string, base::Bytes> Mailbox::session_blobs() {
  std::map<std::string, base::Bytes> out;
  auto statement =
      MUST(me.db().connection().prepare("SELECT session_id, session_blob FROM crypto_sessions"));
  while (MUST(statement.step())) out[statement.column_text(0)] = statement.column_blob(1);
  return out;
}

// The envelope is opened but not dispatched, so its "hello" gives no chat row. The primary account
// accepts it whatever device name the session is stored under.
void Mailbox::keep_session(std::string_view contact, std::string_view device, PeerSender& peer) {
  peer.start_session(me.bundle());
  const Envelope first = peer.send("first-" + std::string(contact), text_bytes("hello"));
  auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
      *messaging::unwrap_own(me.db(), first.payload.sealed_blob)));
  auto outcome =
      MUST(messaging::accept_first_and_persist(me.db(), messaging::kPrimarySlot, primary, record));
  // A first envelope that is not accepted throws here, which stops the test during setup.
  auto accepted = std::get<messaging::FirstAccepted>(std::move(outcome));
  // Only the frame is moved out; the session beside it is still needed for the row and for the
  // kept copy.
  MUST(std::move(accepted.frame).commit(primary));
  MUST(store::put_crypto_session(me.db(), {.contact_id = contact,
                                           .device_id = device,
                                           .session_id = accepted.session.session_id(),
                                           .session_blob = accepted.session.serialize().view(),
                                           .trust_state = "Verified",
                                           .safety_number_hash = "-"}));
  // Moved last, after the row has been written from it. The key is the contact alone, so a second
  // device of one contact would replace the first here, though not in `peers`.
  kept.insert_or_assign(std::string(contact), std::move(accepted.session));
}

void Mailbox::note(store::EncryptedDb& db, const std::string& call) {
  calls += call;
  if (base::network_held_here()) calls += "(network held)";
  // An immediate transaction cannot be opened inside another, so a failed attempt is read as one
  // being open. The attempt's own result is a temporary that is gone before the next statement, so
  // the hook goes on without it.
  if (!db.immediate_tx()) calls += "(in a transaction)";
  calls += " ";
}

}  // namespace messenger_app::testing
