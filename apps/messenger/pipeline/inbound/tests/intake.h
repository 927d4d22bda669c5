// A receiving profile for the intake tests: a contact "alice" whose first envelope opened a real
// session (stored as the batch stores it), scripted group, MLS, attachment and receipt handlers
// that recognise their payloads by magic and note each call, and the staging step of a
// decryption batch. The bodies live in intake.cpp, compiled once for the test program.
// Single-threaded test helpers.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/screening/first_accept.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::testing {

inline constexpr std::string_view kAlice = "alice";
inline constexpr std::string_view kAliceChat = "chat-alice";
inline constexpr std::string_view kMailbox = "mb-me";

// Payloads the scripted handlers refuse: a distribution of this group never verifies, a
// proposal for this group must wait, a snapshot of this group waits for the key that signed it,
// an MLS control for a group of this name does not apply.
inline constexpr std::string_view kUnverifiedGroup = "g-unverified";
inline constexpr std::string_view kBusyGroup = "g-busy";
inline constexpr std::string_view kUnknownSignerGroup = "g-unknown-signer";
inline constexpr std::string_view kUnappliedName = "unapplied";

base::Bytes tagged(std::string_view tag, const std::string& json);
base::Bytes distribution(std::string_view group_id);
base::Bytes group_ctrl(std::string_view tag, std::string_view group_id, bool proposal);
base::Bytes mls_key_package_request(std::string_view name);

// Scripted handlers; `calls` lists them in call order, one word each.
struct ScriptedHandlers {
  std::string calls;
  bool signer_known = false;  // every snapshot's signer is known, kUnknownSignerGroup's too
  messaging::InboundHandlers handlers;

  ScriptedHandlers();
};

// The receiving side: a profile whose contact alice sent a first envelope that opened the
// stored "primary" session.
class Intake {
 public:
  Intake();

  // A batch over the direct relay (or none with `onion`), with the scripted handlers.
  messaging::InboundBatch batch();

  // Decrypts a first envelope with the slot account, in its held transaction.
  messaging::FirstAccepted open_first(const messenger_relay_protocol::Envelope& envelope);
  void save_session(std::string_view contact);

  // What a decryption batch commits for an envelope of `contact`: its bound record and its
  // staged row (with the chat row of a visible payload), in one transaction.
  void stage(std::string_view id, base::ByteView plain, std::string_view contact = kAlice,
             std::string_view chat = kAliceChat, std::string_view slot = messaging::kPrimarySlot);

  // The dispatch as the batch runs it with the contact's primary session: whether it recorded
  // the envelope as handled.
  messaging::Result<bool> dispatch(std::string_view id, base::ByteView plain,
                                   std::string_view contact = kAlice,
                                   std::string_view chat = kAliceChat);
  messaging::Result<std::vector<base::Bytes>> recover(
      std::optional<std::string_view> contact = std::nullopt,
      std::string_view slot = messaging::kPrimarySlot);

  // "id direction status" per row of the chat, oldest first.
  std::string rows(std::string_view chat);
  bool marked(std::string_view id);

  std::vector<std::string> staged();

  RecipientProfile me;
  messenger_crypto::DeviceIdentity identity = me.identity();
  PeerSender alice;
  std::optional<messenger_crypto::MessengerSession> session;
  std::optional<messenger_relay_client::RelayClient> direct;
  messenger_relay_client::TransportConfig transport;
  ScriptedHandlers scripted;
  std::stop_source stop;
  std::vector<base::Bytes> delivered;
};

}  // namespace messenger_app::testing
