// Downloads of attachments sent over three real relays on loopback: an altered chunk served by
// one relay and the next pass from another, a contact still pending, a channel's own thread
// waiting for the channel's record, an oversized declaration, and unreadable rows skipped with
// the rows after them downloaded.
#include "messenger_app/attachments/attachment_download.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "attachment_file.h"
#include "attachments_fixture.h"
#include "http/testing/loopback_server.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_content.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace channels = messenger_app::channels;
namespace media = messenger_app::media;
namespace rc = messenger_relay_client;
namespace store = messenger_store;
using messaging::MessagingError;

// Downloads from the relays of a send.
class Download : public Attachments {
 protected:
  // A sent file's descriptor payload, as B receives it.
  std::string sent(size_t size, std::string_view id) {
    write_file_and_row(file_bytes(size), id);
    auto result = send(id);
    EXPECT_TRUE(result.has_value()) << debug(result.error());
    return delivered(id);
  }
};

TEST_F(Download, AnAlteredChunkGivesTheNoticeAndTheNextPassSucceeds) {
  const std::string payload = sent(3 * 1048576, "m-alt");
  auto descriptor = *messaging::parse_attachment(base::as_bytes(payload));
  // A relay that serves the chunks, the second one altered (a real relay refuses to store
  // bytes under another id, so this one is a loopback stand-in speaking the blob download).
  std::map<std::string, std::string> served;
  for (const auto& ref : descriptor.chunks->chunks) {
    base::Bytes bytes = MUST(relay(0).fetch_blob(ref.id));
    if (ref.index == 1) bytes[100] ^= 0x40;
    served[ref.id] = std::string(base::as_text(bytes));
  }
  http::testing::LoopbackServer forger([&](http::testing::Connection& connection) {
    // The downloader drops its other connections once one chunk fails; such a connection
    // reaches this handler with nothing to read.
    const std::string request = connection.read_request();
    const size_t path = request.find("/v1/blob/");
    if (path == std::string::npos) return;
    const size_t start = path + 9;
    auto chunk = served.find(request.substr(start, request.find(' ', start) - start));
    connection.write(chunk == served.end() ? http::testing::http_response(404, "")
                                           : http::testing::http_response(200, chunk->second));
  });
  auto forged = rc::RelayClient::with_transport(forger.base(), rc::TransportConfig::direct());
  ASSERT_TRUE(forged.has_value());

  Recipient b_store;
  b_store.receive("m-alt", payload);
  ASSERT_TRUE(b_store.pass(*forged).has_value());
  EXPECT_EQ(b_store.body("m-alt"),
            R"({"_m":1,"att":{"dir":"in","failed":true,"filename":"report.bin"},"t":"text",)"
            R"("text":"download failed; повтор загрузки ожидается"})");
  EXPECT_EQ(b_store.pending(), 1u);

  ASSERT_TRUE(b_store.pass(relay(1)).has_value());
  EXPECT_EQ(b_store.pending(), 0u);
  EXPECT_TRUE(b_store.body("m-alt").starts_with("[attachment: report.bin → "));
}

TEST_F(Download, APendingContactWaitsUntilAccepted) {
  const std::string payload = sent(1000, "m-wait");
  Recipient b_store("PendingInbound");
  b_store.receive("m-wait", payload);
  ASSERT_TRUE(b_store.pass(relay(0)).has_value());
  EXPECT_EQ(b_store.body("m-wait"), "attachment arriving");
  EXPECT_EQ(b_store.pending(), 1u);

  b_store.contact("alice", "Unverified");
  ASSERT_TRUE(b_store.pass(relay(0)).has_value());
  EXPECT_EQ(b_store.pending(), 0u);
}

// A channel opened as a chat has a thread of its own and no contact: its attachments wait until
// the channel's record is here.
TEST_F(Download, AChannelsOwnThreadDownloadsOnceTheChannelIsKnown) {
  const std::string payload = sent(1000, "m-chan");
  Recipient b_store;
  const std::string chat = channels::channel_chat("c1");
  b_store.thread(chat, chat, "Unverified");
  b_store.message(chat, "m-chan", "in", "attachment arriving");
  MUST(store::put_pending_attachment(
      b_store.db(), "m-chan",
      messaging::encrypt_history(b_store.history_key(), base::as_bytes(payload))));
  auto pass = [&] {
    return messaging::retry_attachments(b_store.db(), b_store.history_key(), &relay(0),
                                        b_store.media_dir(), chat);
  };
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(b_store.pending(), 1u);

  const channels::ChannelRecord record{.channel_id = "c1",
                                       .name = "news",
                                       .sign_pub = base::Bytes(32, 1),
                                       .sign_priv = {},
                                       .chan_key = base::SecretBytes(32),
                                       .is_owner = false,
                                       .created_at = 1};
  b_store.blob(channels::meta_key("c1"), wire_json::to_json(record));
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(b_store.pending(), 0u);
}

TEST_F(Download, ADeclaredSizeOverTheLimitIsRefusedWithoutARequest) {
  auto descriptor = *messaging::parse_attachment(base::as_bytes(sent(1000, "m-big")));
  descriptor.size = messaging::kMaxDownloadSize + 1;
  stop_member(0);  // a request would fail as Relay
  Recipient b_store;
  auto got = messaging::fetch_attachment_to(
      relay(0), descriptor, media::media_key(b_store.history_key()), b_store.media_dir());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), MessagingError::attachment_too_large(104857601, 104857600));
}

TEST_F(Download, AnUnreadableDescriptorIsSkippedAndTheRowsAfterItDownload) {
  const std::string payload = sent(1000, "m-after");
  Recipient b_store;
  b_store.message(kChatWithAlice, "m-broken", "in", "broken");
  MUST(store::put_pending_attachment(b_store.db(), "m-broken", base::Bytes(40, 1)));
  b_store.message(kChatWithAlice, "m-text", "in", "not an attachment");
  MUST(store::put_pending_attachment(
      b_store.db(), "m-text",
      messaging::encrypt_history(b_store.history_key(), base::as_bytes(std::string_view("hi")))));
  b_store.receive("m-after", payload);
  ASSERT_TRUE(b_store.pass(relay(0)).has_value());
  EXPECT_EQ(b_store.pending(), 2u) << "the two unreadable rows stay pending";
  EXPECT_EQ(b_store.body("m-broken"), "broken");
  EXPECT_TRUE(b_store.body("m-after").starts_with("[attachment: report.bin → "));
}

}  // namespace
}  // namespace e2e
