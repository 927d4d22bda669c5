// Channels between two profiles over two real relays on loopback (TLS, the relays' own keys in
// the swarm list): the owner registers the channel mailbox with yesterday's read token and posts
// a text and a file; a reader without the signing key syncs before the owner's upkeep of the
// day, gets in with yesterday's token and remembers that step, stores each post once though both
// relays hold it, and downloads the file. The owner's next sync issues today's token once, after
// which the reader moves to it.
#include <gtest/gtest.h>

#include <fstream>

#include "json/codec.h"
#include "messenger_app/channels/channel_jobs.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/channels/read_tokens.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"
#include "messenger_store/staging.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace t = messenger_app::testing;
namespace channels = messenger_app::channels;
namespace messaging = messenger_app::messaging;
namespace media = messenger_app::media;
namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
using channels::ReadTokenStep;

const base::Bytes kChannelKey = t::byte_range(32, 0x21);
const base::Bytes kSignPriv = t::byte_range(32, 0x61);

struct Profile {
  explicit Profile(uint8_t history_fill) : history(t::test_key(history_fill)) {}
  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  messaging::HistoryKey history;
  std::filesystem::path media_dir() const { return dir.path() / "attachments"; }

  // The channel's record as the profile holds it; only the owner's has the signing key.
  void hold_channel(bool owner) {
    const auto pub = core_crypto::signatures::KeyPair::from_bytes(
                         std::span<const uint8_t, 32>(kSignPriv.data(), 32))
                         .public_key_bytes();
    channels::ChannelRecord record{.channel_id = "news",
                                   .name = "Новости",
                                   .sign_pub = base::Bytes(pub.begin(), pub.end()),
                                   .sign_priv = {},
                                   .chan_key = base::SecretBytes(kChannelKey),
                                   .is_owner = owner,
                                   .created_at = 1'800'000'000'000};
    if (owner) record.sign_priv = base::SecretBytes(kSignPriv);
    t::put(db, channels::meta_key("news"), base::as_bytes(wire_json::to_json(record)));
    t::put(db, channels::kIndexKey, base::as_bytes(R"(["news"])"));
  }
  size_t sync() {
    auto stored = channels::cached_channel_sync(db, history, media_dir(),
                                                rc::TransportConfig::direct(), "news");
    EXPECT_TRUE(stored) << debug(stored.error());
    return stored ? *stored : 999;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& row : MUST(messenger_store::list_chat_messages(db, "channel:news"))) {
      auto body = MUST(messaging::decrypt_history(history, row.encrypted_body_blob));
      out.emplace_back(base::as_text(body.view()));
    }
    return out;
  }
};

class ChannelsE2e : public ::testing::Test {
 protected:
  ChannelsE2e() : relays_(2) {
    sr::testing::accepted_test_chain();
    for (Profile* profile : {&owner_, &reader_}) {
      EXPECT_TRUE(
          sr::store_chain_swarm(profile->db, sr::testing::fresh_chain_swarm(relays_.endpoints())));
    }
    t::put(owner_.db, "identity_seed", t::byte_range(32, 0x05));
    owner_.hold_channel(true);
    reader_.hold_channel(false);
  }

  RelaySwarm relays_;
  Profile owner_{0x11};
  Profile reader_{0x22};
};

TEST_F(ChannelsE2e, ReaderGetsTheOwnersPostsOnceWithYesterdaysToken) {
  const uint64_t today = channels::day_of(channels::now_ms());
  ASSERT_TRUE(
      channels::channel_register_at(owner_.db, rc::TransportConfig::direct(), "news", today - 1));
  EXPECT_EQ(channels::issued_read_token_epoch(owner_.db, "news"), today - 1);

  auto text =
      channels::cached_channel_post(owner_.db, owner_.history, rc::TransportConfig::direct(),
                                    "news", base::as_bytes("Первый выпуск"));
  ASSERT_TRUE(text) << debug(text.error());
  // Receipts of two relays fall short of the four a write quorum counts.
  EXPECT_EQ(*text, messaging::ChatStatus::Degraded);

  base::Bytes file(200'000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + (i >> 8));
  const std::filesystem::path path = owner_.dir.path() / "report.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  auto attachment = channels::cached_channel_post_attachment(
      owner_.db, owner_.history, rc::TransportConfig::direct(), "news", path.string());
  ASSERT_TRUE(attachment) << debug(attachment.error());
  EXPECT_EQ(*attachment, messaging::ChatStatus::Degraded);
  ASSERT_EQ(owner_.texts().size(), 2u);
  EXPECT_EQ(owner_.texts()[0], "Первый выпуск");

  // Both relays hold both posts.
  const channels::ChannelKey key(kChannelKey.data(), 32);
  const auto swarm = messaging::swarm_clients_and_keys(owner_.db, channels::channel_mailbox(key),
                                                       rc::TransportConfig::direct());
  ASSERT_EQ(swarm.clients.size(), 2u);
  for (const auto& relay : swarm.clients) {
    auto held = relay.poll_mailbox({.mailbox = channels::channel_mailbox(key),
                                    .read_token = channels::read_token(key, today - 1)});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 2u);
  }

  // The owner has not yet issued today's token: yesterday's lets the reader in on both relays.
  EXPECT_EQ(reader_.sync(), 2u);
  EXPECT_EQ(channels::remembered_ladder_step(reader_.db, "news"), ReadTokenStep::of_day(today - 1));
  const auto texts = reader_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Первый выпуск");
  EXPECT_EQ(MUST(messenger_store::pending_attachments(reader_.db, std::nullopt)).size(), 0u);
  const std::string shown = "[attachment: report.bin → ";
  ASSERT_TRUE(texts[1].starts_with(shown)) << texts[1];
  const std::filesystem::path stored =
      texts[1].substr(shown.size(), texts[1].size() - shown.size() - 1);
  auto opened = MUST(media::open_media_file(media::media_key(reader_.history), stored));
  EXPECT_TRUE(std::ranges::equal(opened.content.view(), file));
  const auto rows = MUST(messenger_store::list_chat_messages(reader_.db, "channel:news"));
  const auto own = MUST(messenger_store::list_chat_messages(owner_.db, "channel:news"));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].message_id, own[i].message_id);
    EXPECT_EQ(rows[i].direction, "in");
  }
  EXPECT_EQ(reader_.sync(), 0u);

  // The owner's sync issues today's token, once, and finds only its own posts.
  EXPECT_EQ(owner_.sync(), 0u);
  EXPECT_EQ(channels::issued_read_token_epoch(owner_.db, "news"), today);
  EXPECT_EQ(MUST(channels::channel_read_token_upkeep(owner_.db, swarm.clients, "news")), false);
  EXPECT_EQ(owner_.texts().size(), 2u);

  // The relays now hold today's token only: the reader moves to it.
  EXPECT_EQ(reader_.sync(), 0u);
  EXPECT_EQ(channels::remembered_ladder_step(reader_.db, "news"), ReadTokenStep::of_day(today));
}

}  // namespace
}  // namespace e2e
