// A file between two real profiles over three real relays on loopback (self-signed TLS): A's
// first text becomes B's contact request and B accepts it; A sends a 5.5 MiB file as six
// chunks to every relay of B's swarm; B's poll round takes the descriptor through its inbound
// pipeline, whose dispatch downloads the file from the relay the descriptor came through, and
// the media file it stores opens to A's bytes. A file as A's very first message brings A's
// contact card ahead of it, so that B's request knows where to answer.
#include <gtest/gtest.h>

#include <fstream>

#include "attachment_file.h"
#include "mail_people.h"
#include "messenger_app/attachments/attachment_send.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/staging.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace media = messenger_app::media;

constexpr std::string_view kFileName = "report.bin";

// A's outgoing row in "Sending" with the placeholder body, as the worker stores it before the
// send-file job, and the picked file.
std::filesystem::path picked_file_with_row(Person& alice, const base::Bytes& bytes,
                                           std::string_view message_id) {
  const auto path = alice.dir() / kFileName;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  MUST(store::put_chat_message(
      alice.db(),
      {.message_id = message_id,
       .chat_id = kAliceChat,
       .direction = "out",
       .relay_envelope_id = message_id,
       .status = "Sending",
       .body = messaging::encrypt_history(
           alice.history_key(), messaging::attachment_row_body(kFileName, bytes.size()))}));
  return path;
}

// A and B on three relays, B a contact of A's.
class AttachmentMail : public ::testing::Test {
 protected:
  void SetUp() override {
    routing::testing::accepted_test_chain();
    alice.publish(relays.endpoints());
    bob.publish(relays.endpoints());
    alice.contact("bob", "Unverified");
    alice.thread(kAliceChat, "bob", "Unverified");
  }

  RelaySwarm relays{3};
  Person alice{kAliceMailbox};
  Person bob{kBobMailbox};
};

TEST_F(AttachmentMail, AFileComesInThroughThePollRoundAndOpensToTheSentBytes) {
  ASSERT_TRUE(alice.send("bob", kBobMailbox, kAliceChat, "m1", "hello bob"));
  auto requested = bob.round();
  ASSERT_TRUE(requested);
  ASSERT_TRUE(requested->account.result) << debug(requested->account.result.error());
  const auto [request, chat] = bob.request();
  ASSERT_TRUE(messaging::accept_contact_request(bob.db(), request));

  const base::Bytes bytes = file_bytes(kFileSize);
  const auto file = picked_file_with_row(alice, bytes, "m-file");
  std::vector<messaging::AttachmentUploadProgress> events;
  auto sent = messaging::cached_send_attachment(
      alice.db(), alice.history_key(), alice.dir() / "media",
      {.contact_id = "bob",
       .contact_mailbox = kBobMailbox,
       .chat_id = kAliceChat,
       .message_id = "m-file",
       .file_reference = file.string()},
      alice.transport, alice.cache(), {},
      [&](const messaging::AttachmentUploadProgress& progress) { events.push_back(progress); });
  ASSERT_TRUE(sent) << debug(sent.error());
  EXPECT_TRUE(messaging::sent_descriptor(alice.db(), alice.history_key(), "m-file"))
      << "kept to send again to a device of Bob's the message never reached";
  // One event after the split, then one per chunk accepted by each relay.
  ASSERT_EQ(events.size(), 1u + 6 * 3);
  EXPECT_EQ(events.front(), (messaging::AttachmentUploadProgress{0, kFileSize + 16, 0, 6}));
  EXPECT_EQ(events.back().uploaded_bytes, kFileSize + 16);

  auto fetched = bob.round();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(fetched->account.result) << debug(fetched->account.result.error());
  EXPECT_EQ(*fetched->account.result, 1u);
  EXPECT_TRUE(MUST(store::pending_attachments(bob.db(), std::nullopt)).empty());

  // The dispatch's download stored the file and rewrote the row to name it.
  const std::string rows = bob.chat_rows(chat);
  const std::string prefix = "m-file in m-file Fetched [attachment: report.bin → ";
  const size_t at = rows.find(prefix);
  ASSERT_NE(at, std::string::npos) << rows;
  const size_t end = rows.find("]\n", at);
  ASSERT_NE(end, std::string::npos) << rows;
  const std::filesystem::path stored = rows.substr(at + prefix.size(), end - at - prefix.size());
  EXPECT_EQ(stored.parent_path(), bob.dir() / "media");
  auto opened = MUST(media::open_media_file(media::media_key(bob.history_key()), stored));
  EXPECT_EQ(opened.name, kFileName);
  EXPECT_TRUE(std::ranges::equal(opened.content.view(), bytes));
}

TEST_F(AttachmentMail, AFileAsTheFirstMessageBringsTheCardAhead) {
  const auto file = picked_file_with_row(alice, file_bytes(3000), "m-file");
  auto sent =
      messaging::cached_send_attachment(alice.db(), alice.history_key(), alice.dir() / "media",
                                        {.contact_id = "bob",
                                         .contact_mailbox = kBobMailbox,
                                         .chat_id = kAliceChat,
                                         .message_id = "m-file",
                                         .file_reference = file.string()},
                                        alice.transport, alice.cache());
  ASSERT_TRUE(sent) << debug(sent.error());

  auto fetched = bob.round();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(fetched->account.result) << debug(fetched->account.result.error());
  const auto [request, chat] = bob.request();
  EXPECT_EQ(store::get_text(bob.db(), store::contact_mailbox_key(request)), kAliceMailbox)
      << "where B answers the request";
  EXPECT_NE(bob.chat_rows(chat).find("m-file in m-file"), std::string::npos) << bob.chat_rows(chat);
}

}  // namespace
}  // namespace e2e
