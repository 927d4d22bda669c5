// Mirror sync between two devices of one account over three real relays on loopback: device 1
// holds 61 messages in two chats and pushes them over two runs (60, then 1); device 2 pulls them
// all as chat rows as they were (direction, status, time, body) without making a chat thread,
// and neither device stores its own records again.
#include <gtest/gtest.h>

#include <map>

#include "messenger_app/messaging/history.h"
#include "messenger_app/multidevice/mirror_sync.h"
#include "messenger_app/multidevice/prekey_jobs.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace t = messenger_app::testing;
namespace multidevice = messenger_app::multidevice;
namespace messaging = messenger_app::messaging;
using multidevice::MirrorSyncCounts;

struct Device {
  explicit Device(uint8_t history_fill) : history(t::test_key(history_fill)) {}
  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  messaging::HistoryKey history;
};

struct Message {
  std::string chat;
  std::string direction;
  std::string status;
  std::string text;
  int64_t bucket = 0;
};

class MirrorSyncE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto relays = start_plain_relays(3);
    ASSERT_TRUE(relays);
    relays_ = std::move(*relays);
    std::vector<std::string> bases;
    for (const auto& relay : relays_) bases.push_back(relay.base);
    for (Device* device : {&one_, &two_}) {
      t::put(device->db, "identity_seed", t::byte_range(32, 0x40));
      ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(device->db, bases));
    }
  }

  // Device 1's history: 40 messages with Bob, 21 with Carol, alternating directions.
  void write_history() {
    const char* statuses[] = {"Acked", "Fetched", "Failed", "AcceptedByRelay"};
    for (int i = 0; i < 61; ++i) {
      const std::string id = std::string(24, 'a') + (i < 10 ? "0000000" : "000000") + std::to_string(i);
      Message m{.chat = i < 40 ? "chat-bob" : "chat-carol",
                .direction = i % 2 ? "in" : "out",
                .status = statuses[i % 4],
                .text = "сообщение " + std::to_string(i),
                .bucket = 1'800'000'000'000 + int64_t(i) * 60'000};
      MUST(messenger_store::put_chat_thread(one_.db, m.chat, m.chat.substr(5), "Verified"));
      const base::Bytes body = messaging::encrypt_history(one_.history, base::as_bytes(m.text));
      MUST(messenger_store::put_chat_message(one_.db, {.message_id = id,
                                                       .chat_id = m.chat,
                                                       .direction = m.direction,
                                                       .status = m.status,
                                                       .body = body,
                                                       .message_time_ms = m.bucket}));
      written_[id] = m;
    }
  }
  MirrorSyncCounts sync(Device& device) {
    auto counts = multidevice::cached_md_sync(device.db, device.history, {});
    EXPECT_TRUE(counts) << debug(counts.error());
    return counts ? *counts : MirrorSyncCounts{999, 999};
  }
  size_t rows(Device& device) {
    size_t n = 0;
    for (std::string_view chat : {"chat-bob", "chat-carol"}) {
      n += MUST(messenger_store::list_chat_messages(device.db, chat)).size();
    }
    return n;
  }

  std::vector<PlainRelay> relays_;
  Device one_{0x11};
  Device two_{0x22};
  std::map<std::string, Message> written_;
};

TEST_F(MirrorSyncE2e, TheSecondDeviceGetsTheFirstDevicesHistory) {
  // The sync mailbox is registered as the md_register job does it.
  ASSERT_TRUE(multidevice::cached_md_register(one_.db, {}));
  write_history();

  EXPECT_EQ(sync(one_), (MirrorSyncCounts{60, 0}));
  EXPECT_EQ(sync(one_), (MirrorSyncCounts{1, 0}));
  EXPECT_EQ(rows(one_), 61u);

  EXPECT_EQ(sync(two_), (MirrorSyncCounts{0, 61}));
  EXPECT_EQ(sync(two_), (MirrorSyncCounts{0, 0}));
  EXPECT_TRUE(MUST(messenger_store::list_chat_threads(two_.db)).empty());
  size_t seen = 0;
  for (std::string_view chat : {"chat-bob", "chat-carol"}) {
    for (const auto& row : MUST(messenger_store::list_chat_messages(two_.db, chat))) {
      SCOPED_TRACE(row.message_id);
      ASSERT_TRUE(written_.contains(row.message_id));
      const Message& m = written_.at(row.message_id);
      EXPECT_EQ(chat, m.chat);
      EXPECT_EQ(row.direction, m.direction);
      EXPECT_EQ(row.status, m.status);
      EXPECT_EQ(row.timestamp_bucket, m.bucket);
      EXPECT_EQ(row.relay_envelope_id, row.message_id);
      auto body = MUST(messaging::decrypt_history(two_.history, row.encrypted_body_blob));
      EXPECT_EQ(base::as_text(body.view()), m.text);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 61u);

  // Device 1 reads its own records back and stores none of them again.
  EXPECT_EQ(sync(one_), (MirrorSyncCounts{0, 0}));
  EXPECT_EQ(rows(one_), 61u);
}

}  // namespace
}  // namespace e2e
