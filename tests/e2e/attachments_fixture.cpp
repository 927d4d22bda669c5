/*
 * Builds both ends of an attachment transfer: a sender whose stored swarm list points at three
 * running relays, and a recipient store that can be given a descriptor directly. The sender's
 * constructor leaves paired clients, registered mailboxes and a session ready, so a test first
 * writes the file with its row and then sends. What arrived is read back through the same swarm
 * clients, and the recipient's pass works on what was recorded for it beforehand.
 */
#include "attachments_fixture.h"

#include <fstream>

#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace store = messenger_store;
namespace t = messenger_app::testing;

}  // namespace

Recipient::Recipient(std::string_view trust) {
  contact("alice", trust);
  thread(kChatWithAlice, "alice", trust);
}

// Row and pending descriptor share the message id, which lets a later pass() rewrite this row once
// the file is stored. The payload is encrypted under this profile's own history key, the one
// pass() hands over.
void Recipient::receive(std::string_view message_id, std::string_view payload) {
  message(kChatWithAlice, message_id, "in", "attachment arriving");
  MUST(store::put_pending_attachment(
      db(), message_id, messaging::encrypt_history(history_key(), base::as_bytes(payload))));
}

std::string Recipient::body(std::string_view message_id) {
  for (const auto& row : MUST(store::list_chat_messages(db(), kChatWithAlice)))
    if (row.message_id == message_id) return history_text(row.encrypted_body_blob);
  // A marker instead of a failure, so a comparison in the test prints what was missing.
  return "<no row>";
}

size_t Recipient::pending() { return MUST(store::pending_attachments(db(), std::nullopt)).size(); }

messaging::Result<void> Recipient::pass(const rc::RelayClient& relay) {
  return messaging::retry_attachments(db(), history_key(), &relay, media_dir(), kChatWithAlice);
}

Attachments::Attachments() : relays_(3) {
  sr::testing::accepted_test_chain();
  // Must come before the clients are built, since they are derived from the list in this store.
  EXPECT_TRUE(sr::store_chain_swarm(a.db(), sr::testing::fresh_chain_swarm(relays_.endpoints())));
  swarm_ = messaging::swarm_clients_paired(a.db(), t::kBobMailbox, rc::TransportConfig::direct());
  // EXPECT, because gtest's ASSERT macros return and cannot be used in a constructor.
  EXPECT_EQ(swarm_.size(), 3u);
  for (const auto& pair : swarm_) register_mailbox(pair.client, t::kBobMailbox, kBobOwner);
  // The key equals the contact_id that send() passes along with this cache. The inherited session
  // is moved from here on.
  sessions_.emplace("bob", std::move(session));
  file_ = a.dir() / "report.bin";
}

void Attachments::write_file_and_row(const base::Bytes& bytes, std::string_view message_id) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before any
  // send reads them. A second call overwrites the same path.
  std::ofstream(file_, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  MUST(store::put_chat_message(
      a.db(), {.message_id = message_id,
               .chat_id = t::kBobChat,
               .direction = "out",
               .relay_envelope_id = message_id,
               .status = "Sending",
               .body = messaging::encrypt_history(
                   a.history_key(), messaging::attachment_row_body("report.bin", bytes.size()))}));
}

messaging::Result<void> Attachments::send(std::string_view message_id, std::stop_token stop,
                                          const messaging::UploadProgressFn& progress,
                                          rc::TransportConfig transport) {
  return messaging::cached_send_attachment(a.db(), a.history_key(), a.dir() / "attachments",
                                           {.contact_id = "bob",
                                            .contact_mailbox = t::kBobMailbox,
                                            .chat_id = t::kBobChat,
                                            .message_id = message_id,
                                            .file_reference = file_.string()},
                                           transport, sessions_, stop, progress);
}

std::string Attachments::delivered(std::string_view message_id) {
  auto held =
      MUST(swarm_[0].client.poll_mailbox({std::string(t::kBobMailbox), kBobOwner, {}, 100}));
  for (const auto& envelope : held)
    if (envelope.header.envelope_id == message_id)
      return open_at_b(envelope.payload.sealed_blob, message_id);
  return "<not delivered>";
}

std::vector<relay_receipts::BlobReceiptV1> Attachments::stored_receipts(
    const std::string& blob_id) {
  auto stored = MUST(store::read_blob(a.db(), "blob_receipts_v1/" + blob_id));
  EXPECT_TRUE(stored) << blob_id;
  // EXPECT does not stop the function, so this return keeps the empty optional from being
  // dereferenced below.
  if (!stored) return {};
  return MUST(
      wire_json::from_json<std::vector<relay_receipts::BlobReceiptV1>>(base::as_text(*stored)));
}

std::vector<messaging::BlobTarget> Attachments::targets() {
  return messaging::blob_targets(swarm_);
}

// Matches by base address, so the index follows swarm_ even if its order differs from that of
// relays_.
void Attachments::stop_member(size_t i) {
  for (size_t r = 0; r < relays_.size(); ++r)
    if (relays_.base(r) == swarm_[i].client.base()) relays_.stop(r);
}

}  // namespace e2e
