// The receiving side of the account-envelope tests: a real profile with both slot accounts
// published and this device's seed stored, peers whose sessions it already keeps (contacts and
// the account's own other devices), scripted attachment and receipt hooks that note each call
// and whether a transaction was open then, the page run through decrypt_account_envelopes, and
// what the store holds afterwards printed for comparison. The bodies live in mailbox.cpp,
// compiled once for the test program. Single-threaded test helpers.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/decryption/account_envelopes.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::testing {

using messenger_relay_protocol::Envelope;
using Page = std::vector<Envelope>;

inline constexpr std::string_view kMailbox = "mb-me";
// The device key of the seed 00 01 … 1f begins 3f667129262784a1: this device's tag.
inline constexpr std::string_view kOwnTag = "3f6671292627";
inline constexpr std::string_view kOtherTag = "0123456789ab";
// The name under which the account's laptop is kept among the "self-devices" sessions.
inline constexpr std::string_view kLaptop = "00112233445566ff";

// The contact id a first contact of `peer` from nowhere known becomes: "inbox-" and the first
// 16 hex digits of BLAKE3 over its Curve25519 key text.
std::string request_contact(const PeerSender& peer);

class Mailbox {
 public:
  Mailbox();

  // A contact pinned with its identity key, its chat "chat-<name>", and the "primary" session
  // that its first envelope opened, stored as a batch stores it.
  PeerSender& known(const std::string& name);
  // A contact pinned with its identity key and its chat, without a session yet.
  PeerSender& pinned(const std::string& name);
  // The account's laptop, whose session is kept under "self-devices".
  PeerSender& own_laptop();

  messenger_crypto::DeviceIdentity& identity(std::string_view slot);

  messaging::InboundBatch batch(bool over_onion = false);
  messaging::Result<messaging::AccountEnvelopesOutcome> run(
      const Page& page, std::string_view slot = messaging::kPrimarySlot, bool over_onion = false);

  // What a later call compares against: the stored sessions and both slot identities.
  void take_baseline();

  // "chat id direction status body" per chat row, by chat and id.
  std::string rows();
  // "contact device new|same|moved" per stored session, against the baseline.
  std::string sessions();
  // The ids of the skip markers, "contact/" before those of a contact's scope, one per line.
  std::string markers();
  // "same", or "replaced" when the slot's in-memory identity moved on, which it may only with
  // the stored row.
  std::string identity_state(std::string_view slot);
  bool unreadable_noted();
  std::vector<std::string> staged();

  // The Olm message text inside a page's envelope, as this profile unwraps it.
  base::Bytes sent_record(std::string_view id);

  // The envelope of a peer's frame that was sealed for another recipient, wrapped to this one.
  Envelope rewrapped(const Envelope& sent);
  Envelope wrapped_to_me(std::string_view id, std::string_view inner);

  RecipientProfile me;
  messenger_crypto::DeviceIdentity primary = me.identity(messaging::kPrimarySlot);
  messenger_crypto::DeviceIdentity request = me.identity(messaging::kRequestSlot);
  std::map<std::string, PeerSender, std::less<>> peers;
  // The sessions kept for the peers, as the store holds them.
  std::map<std::string, messenger_crypto::MessengerSession, std::less<>> kept;
  std::optional<messenger_relay_client::RelayClient> direct;
  messenger_relay_client::TransportConfig transport;
  messaging::InboundHandlers handlers;
  std::stop_source stop;
  // The hooks' calls, one word each; "(in a transaction)" or "(network held)" after a call made
  // while the batch held a transaction.
  std::string calls;
  std::map<std::string, base::Bytes> baseline_sessions;
  std::map<std::string, base::Bytes> baseline_identity;
  std::optional<std::string> guard_at_baseline;
  Page last_page;  // the page of the last run

 private:
  static base::Bytes pickle(const messenger_crypto::DeviceIdentity& identity);
  std::map<std::string, base::Bytes> session_blobs();

  // The peer's first envelope opened with the slot account and its session stored under
  // `contact` and `device`.
  void keep_session(std::string_view contact, std::string_view device, PeerSender& peer);

  // Notes a hook's call, and whether the batch held a transaction or the network then.
  void note(messenger_store::EncryptedDb& db, const std::string& call);
};

}  // namespace messenger_app::testing
