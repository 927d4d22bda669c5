// What a send takes along once a contact's changed key is accepted, on a real profile database:
// every text of the chat that a relay took and no device confirmed, each such file whose
// descriptor is kept, and nothing else.
#include "messenger_app/one_to_one/unshown_sends.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/testing/trust_profile.h"
#include "messenger_store/chats.h"

namespace messenger_app::messaging {
namespace {

namespace store = messenger_store;

TEST(UnshownSends, TheTextsARelayTookAndNoDeviceConfirmed) {
  testing::TrustProfile profile;
  const auto row = [&](std::string_view chat, std::string_view id, std::string_view direction,
                       std::string_view status, base::ByteView body) {
    MUST(store::put_chat_message(profile.db(),
                                 {.message_id = id,
                                  .chat_id = chat,
                                  .direction = direction,
                                  .status = status,
                                  .body = encrypt_history(profile.history_key(), body)}));
  };
  const auto text = [](std::string_view words) { return base::as_bytes(words); };
  row("bob", "relay-took", "out", store::kStatusAcceptedByRelay, text("первое"));
  row("bob", "partly-taken", "out", store::kStatusDegraded, text("второе"));
  row("bob", "delivered", "out", store::kStatusAcked, text("дошло"));
  row("bob", "received", "in", store::kStatusFetched, text("от Боба"));
  row("bob", "failed", "out", store::kStatusFailed, text("не ушло"));
  row("bob", "sending", "out", store::kStatusSending, text("уходит"));
  row("bob", "file", "out", store::kStatusDegraded, attachment_row_body("a.pdf", 3));
  row("bob", "file-unkept", "out", store::kStatusDegraded, attachment_row_body("b.pdf", 4));
  row("bob", "now", "out", store::kStatusAcceptedByRelay, text("сейчас"));
  row("carol", "elsewhere", "out", store::kStatusDegraded, text("другой чат"));
  // The file's message carried its descriptor with the key; the row holds the placeholder.
  AttachmentDescriptor sent{.blob_id = "blob-a",
                            .size = 3,
                            .key = base::Bytes(32, 7),
                            .filename = "a.pdf",
                            .mime = "application/pdf"};
  const base::Bytes payload = attachment_plaintext(sent);
  keep_sent_descriptor(profile.db(), profile.history_key(), "file", payload);

  EXPECT_EQ(MUST(unshown_sends(profile.db(), profile.history_key(), "bob", "now")),
            (std::vector<std::pair<std::string, std::string>>{
                {"relay-took", "первое"},
                {"partly-taken", "второе"},
                {"file", std::string(base::as_text(payload))}}));
  EXPECT_TRUE(MUST(unshown_sends(profile.db(), profile.history_key(), "nobody", "")).empty());
}

}  // namespace
}  // namespace messenger_app::messaging
