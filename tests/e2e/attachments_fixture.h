// What the attachment tests over three real relays share: B's profile, whose store records A's
// descriptor as the inbound pipeline does, and the fixture with A's swarm of three fresh relays,
// its file and its outgoing row. Owned by one test; its thread only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/attachments/attachment_send.h"
#include "messenger_app/attachments/blob_targets.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_app/testing/trust_profile.h"
#include "relay_receipts/blob_receipt.h"
#include "relay_swarm.h"

namespace e2e {

inline const base::Bytes kBobOwner = base::to_bytes(std::string_view("bob's owner token"));
inline constexpr std::string_view kChatWithAlice = "chat-alice";

// B's profile: the store in which its inbound pipeline records A's descriptor.
struct Recipient : messenger_app::testing::TrustProfile {
  explicit Recipient(std::string_view trust = "Unverified");
  // The row and the pending descriptor as the inbound dispatch writes them.
  void receive(std::string_view message_id, std::string_view payload);
  std::string body(std::string_view message_id);
  size_t pending();
  messenger_app::messaging::Result<void> pass(const messenger_relay_client::RelayClient& relay);
  std::filesystem::path media_dir() { return dir() / "attachments"; }
};

class Attachments : public ::testing::Test, public messenger_app::testing::SwarmSides {
 protected:
  Attachments();

  // A's outgoing row in "Sending" with the placeholder body, as the worker stores it.
  void write_file_and_row(const base::Bytes& bytes, std::string_view message_id);
  messenger_app::messaging::Result<void> send(
      std::string_view message_id, std::stop_token stop = {},
      const messenger_app::messaging::UploadProgressFn& progress = {},
      messenger_relay_client::TransportConfig transport =
          messenger_relay_client::TransportConfig::direct());
  // The payload B opens from the first relay's copy of the envelope.
  std::string delivered(std::string_view message_id);
  // The receipts A stored for the blob.
  std::vector<relay_receipts::BlobReceiptV1> stored_receipts(const std::string& blob_id);
  std::vector<messenger_app::messaging::BlobTarget> targets();
  const messenger_relay_client::RelayClient& relay(size_t i) { return swarm_[i].client; }
  // Stops the relay process behind swarm member `i`.
  void stop_member(size_t i);

  RelaySwarm relays_;
  std::vector<messenger_app::messaging::SwarmPair> swarm_;
  messenger_app::messaging::SessionCache sessions_;
  std::filesystem::path file_;
};

}  // namespace e2e
