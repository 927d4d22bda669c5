// What the mail tests against a real tavrin-relay-server share: the relay on its encrypted store
// file with two registered mailboxes, the desktop's RelayClient on it, a long poll sent by hand,
// the envelopes enqueued, and storage receipts checked with OpenSSL's Ed25519 alone. Owned by
// one test; its thread, apart from clients and polls, which other threads may take too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/testing/temp_dir.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/mailbox.h"
#include "relay_process.h"
#include "relay_receipts/storage_receipt.h"

namespace e2e {

inline constexpr std::string_view kMailboxA = "mailbox-a";
inline constexpr std::string_view kMailboxB = "mailbox-b";
inline const base::Bytes kOwnerA = {'o', 'w', 'n', 'e', 'r', '-', 'a'};
inline const base::Bytes kOwnerB = {'o', 'w', 'n', 'e', 'r', '-', 'b'};

// An envelope of 300 sealed bytes for `mailbox`, its nonce derived from its id.
messenger_relay_protocol::EnqueueRequest enqueue_request(std::string_view mailbox, std::string id,
                                                         uint32_t ttl_secs = 86400);

// The receipt's signature checked over its canonical bytes, written out here apart from the
// receipt library.
bool openssl_ed25519_verifies(const relay_receipts::StorageReceiptV1& receipt);

// A relay with mailboxes A and B registered by their owners.
class RelayMail : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the relay on the fixture's store file, on a fresh port.
  void start_relay();

  messenger_relay_client::RelayClient client() const;

  // A poll with "x-wait-ms", sent by hand since the client never asks the relay to wait.
  std::vector<messenger_relay_protocol::Envelope> poll_waiting(std::string_view mailbox,
                                                               const base::Bytes& owner,
                                                               std::string_view wait_ms) const;

  base::testing::TempDir dir_;
  std::optional<RelayProcess> relay_;
  std::string base_;
};

}  // namespace e2e
