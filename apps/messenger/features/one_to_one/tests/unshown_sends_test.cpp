// What a send takes along once a contact's changed key is accepted, on a real profile database:
// every text of the chat that a relay took and no device confirmed, and nothing else.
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
  row("bob", "now", "out", store::kStatusAcceptedByRelay, text("сейчас"));
  row("carol", "elsewhere", "out", store::kStatusDegraded, text("другой чат"));

  EXPECT_EQ(MUST(unshown_sends(profile.db(), profile.history_key(), "bob", "now")),
            (std::vector<std::pair<std::string, std::string>>{{"relay-took", "первое"},
                                                              {"partly-taken", "второе"}}));
  EXPECT_TRUE(MUST(unshown_sends(profile.db(), profile.history_key(), "nobody", "")).empty());
}

}  // namespace
}  // namespace messenger_app::messaging
