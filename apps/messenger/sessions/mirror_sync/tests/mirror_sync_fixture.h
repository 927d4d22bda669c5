// The fixture of the mirror sync tests: a profile database of this device with its history key,
// two scripted relays and their clients, chat rows put in by hand, and the requests the relays
// received decoded. Its bodies and the wire codec's work for the mailbox records are compiled
// once, in mirror_sync_fixture.cpp. One test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/multidevice/mirror_record.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/chats.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

// A relay's answer to an enqueue it took.
inline const std::string kAccepted =
    R"({"envelope_id":"x","status":"AcceptedByRelay","size_bucket":4096})";

class MirrorSync : public ::testing::Test {
 protected:
  void SetUp() override;

  std::vector<messenger_relay_client::RelayClient> clients();
  messaging::BlindingKey blinding();
  void add_message(std::string_view chat, std::string_view id, base::Bytes body,
                   std::string_view direction = "out", std::string_view status = "Acked");
  base::Bytes sealed(std::string_view text);
  // The requests to `relay` on the enqueue and the poll route, decoded.
  std::vector<messenger_relay_protocol::EnqueueRequest> enqueued(size_t relay);
  std::vector<messenger_relay_protocol::CursorPollRequest> polls(size_t relay);
  // An envelope of the sync mailbox holding `record` sealed under the epoch's key.
  messenger_relay_protocol::Envelope envelope_of(const MirrorRecord& record, uint64_t epoch = 0);
  // `relay` answers every request with `page` as a poll's page.
  void answer_page(size_t relay, const std::vector<messenger_relay_protocol::Envelope>& page);
  MirrorRecord from_other(std::string id, std::string dir = "out");
  std::optional<messenger_store::ChatMessageRow> row(std::string_view chat, std::string_view id);
  std::string body_of(const messenger_store::ChatMessageRow& r);

  messenger_app::testing::TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
  messaging::HistoryKey history_ = messenger_app::testing::test_key(0x33);
  messenger_app::testing::ScriptedRelays relays_ = messenger_app::testing::scripted_relays(2, 200);
};

}  // namespace messenger_app::multidevice
