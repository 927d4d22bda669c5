// The pass that sends the letters parked for a contact's key, on a real profile database: on a
// device the account dropped (the "device_unlinked" mark) nothing of it goes out as the account.
#include "messenger_app/messaging/waiting_letters.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/testing/trust_profile.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

namespace store = messenger_store;

// The letter stays parked with its row and its text: nothing is sent, and no relay is asked
// for the contact's keys.
TEST(ParkedLetters, AnUnlinkedDeviceSendsNone) {
  testing::TrustProfile profile;
  MUST(store::put_chat_message(
      profile.db(), {.message_id = "l1",
                     .chat_id = "bob",
                     .direction = "out",
                     .status = store::kStatusSending,
                     .body = encrypt_history(profile.history_key(), base::as_bytes("подождёт"))}));
  MUST(store::put_crypto_contact(profile.db(), "bob", std::nullopt, {}, store::kTrustVerified));
  const WaitingLetter letter{.relay_base = "http://127.0.0.1:9",
                             .contact_mailbox = "mb-bob",
                             .sender_id = "me",
                             .chat_id = "bob",
                             .message_id = "l1"};
  ASSERT_TRUE(MUST(letter_wait_push(profile.db(), "bob", letter)));
  MUST(store::put_blob(profile.db(), registration::kDeviceUnlinkedKey, base::as_bytes("5")));
  SessionCache cache;
  EXPECT_EQ(leave_waiting_for_key(profile.db(), profile.history_key(),
                                  messenger_relay_client::TransportConfig::direct(), cache),
            0u);
  EXPECT_EQ(letter_wait_list(profile.db(), "bob"), std::vector<WaitingLetter>{letter});
  auto row = MUST(store::chat_message_in(profile.db(), "bob", "l1"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, store::kStatusSending);
  EXPECT_EQ(
      base::as_text(MUST(decrypt_history(profile.history_key(), row->encrypted_body_blob)).view()),
      "подождёт");
  EXPECT_TRUE(cache.empty());
}

}  // namespace
}  // namespace messenger_app::messaging
