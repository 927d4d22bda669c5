// Attachments over three real relays on loopback (self-signed TLS, fresh relays per test):
// profile A sends a 5.5 MiB file to contact B as six chunks with verified, stored receipts and a
// recording progress callback; B stores the descriptor as its inbound pipeline does, runs a
// download pass from one relay and opens the stored media file to A's bytes. Variants: one
// blob of exactly 1 MiB, a receipt under another relay's key (in the replication, and in a send
// that still goes through), a paired target that fails beside a full unpaired one (in the
// replication, and in an accepted send that is therefore Degraded), the onion-only refusal and a
// cancel mid-upload, a relay cut off that costs the upload, a swarm whose only relay is down and
// the limits' reading the hedge.
// The downloads' own cases are in attachment_download_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attachment_file.h"
#include "attachments_fixture.h"
#include "core_crypto/signatures.h"
#include "forwarding_relay.h"
#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_content.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "silent_relay.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace media = messenger_app::media;
namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace t = messenger_app::testing;
using messaging::MessagingError;
using Kind = MessagingError::Kind;

constexpr messaging::SenderToken kToken = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

TEST_F(Attachments, AFileOfSixChunksReachesBAndOpensToTheSentBytes) {
  const base::Bytes bytes = file_bytes(kFileSize);
  write_file_and_row(bytes, "m-file");
  std::vector<messaging::AttachmentUploadProgress> events;
  auto sent = send("m-file", {}, [&](const auto& progress) { events.push_back(progress); });
  ASSERT_TRUE(sent.has_value()) << debug(sent.error());

  // One event after the split, one per chunk accepted by each of the three relays.
  const uint64_t total = kFileSize + 16;
  ASSERT_EQ(events.size(), 1u + 6 * 3);
  EXPECT_EQ(events[0], (messaging::AttachmentUploadProgress{0, total, 0, 6}));
  for (uint32_t done = 1; done <= 6; ++done) EXPECT_EQ(events[done].chunks_done, done);
  EXPECT_EQ(events.back().uploaded_bytes, total);
  EXPECT_EQ(row_status("m-file"), "Degraded") << "a swarm of three is at best Degraded";

  const std::string payload = delivered("m-file");
  auto descriptor = messaging::parse_attachment(base::as_bytes(payload));
  ASSERT_TRUE(descriptor);
  ASSERT_TRUE(descriptor->chunks);
  EXPECT_EQ(descriptor->chunks->count, 6u);
  EXPECT_EQ(descriptor->size, kFileSize);
  EXPECT_EQ(descriptor->filename, "report.bin");

  // Every receipt is stored and verifies under its relay's key: six per relay.
  const auto receipts = stored_receipts(descriptor->blob_id);
  ASSERT_EQ(receipts.size(), 18u);
  std::map<base::Bytes, size_t> per_relay;
  for (const auto& receipt : receipts) {
    ASSERT_EQ(receipt.relay_pubkey.size(), 32u);
    auto key = core_crypto::signatures::PublicKey::from_bytes(
        std::span<const uint8_t, 32>(receipt.relay_pubkey.data(), 32));
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(receipt.verify(*key));
    ++per_relay[receipt.relay_pubkey];
  }
  EXPECT_EQ(per_relay.size(), 3u);
  for (const auto& [key, count] : per_relay) EXPECT_EQ(count, 6u);

  Recipient b_store;
  b_store.receive("m-file", payload);
  ASSERT_TRUE(b_store.pass(relay(2)).has_value());
  EXPECT_EQ(b_store.pending(), 0u);
  const std::filesystem::path path = media::media_path(b_store.media_dir(), descriptor->blob_id);
  EXPECT_EQ(b_store.body("m-file"), "[attachment: report.bin → " + path.string() + "]");
  auto opened = MUST(media::open_media_file(media::media_key(b_store.history_key()), path));
  EXPECT_EQ(opened.name, "report.bin");
  EXPECT_TRUE(std::ranges::equal(opened.content.view(), bytes));
}

TEST_F(Attachments, ACancelMidUploadLeavesTheRowSending) {
  write_file_and_row(file_bytes(3 * 1048576), "m-cancel");
  std::stop_source cancel;
  auto sent = send("m-cancel", cancel.get_token(), [&](const auto& progress) {
    if (progress.chunks_done == 1) cancel.request_stop();
  });
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(row_status("m-cancel"), "Sending");
  EXPECT_EQ(delivered("m-cancel"), "<not delivered>");
}

TEST_F(Attachments, AnOnionOnlyTransportIsRefusedBeforeAnyRequest) {
  write_file_and_row(file_bytes(100), "m-onion");
  for (size_t i = 0; i < relays_.size(); ++i) relays_.stop(i);  // any request would fail otherwise
  rc::TransportConfig onion = rc::TransportConfig::direct();
  onion.onion_only = true;
  auto sent = send("m-onion", {}, {}, onion);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), MessagingError::relay(rc::RelayClientError::Kind::ProxyRequired));
  EXPECT_EQ(row_status("m-onion"), "Sending");
}

// The swarm list names relay 1's key for relay 0: relay 0's receipts are refused as signed by
// another relay, and the send goes through on the other two.
TEST_F(Attachments, AReceiptUnderAnotherKeyFailsOneRelayWhileTheSendGoesThrough) {
  auto entries = relays_.endpoints();
  const base::Bytes relay0_key = entries[0].relay_pubkey;
  entries[0].relay_pubkey = entries[1].relay_pubkey;
  ASSERT_TRUE(sr::store_chain_swarm(a.db(), sr::testing::fresh_chain_swarm(entries)));
  write_file_and_row(file_bytes(2 * 1048576), "m-wrong");
  auto sent = send("m-wrong");
  ASSERT_TRUE(sent.has_value()) << debug(sent.error());
  EXPECT_EQ(row_status("m-wrong"), "Degraded");

  auto descriptor = messaging::parse_attachment(base::as_bytes(delivered("m-wrong")));
  ASSERT_TRUE(descriptor);
  ASSERT_TRUE(descriptor->chunks);
  const auto receipts = stored_receipts(descriptor->blob_id);
  EXPECT_EQ(receipts.size(), 2u * descriptor->chunks->count);
  for (const auto& receipt : receipts) EXPECT_NE(receipt.relay_pubkey, relay0_key);
}

// Four relays take the message with receipts that their listed keys sign but refuse every
// blob; the fifth is listed under a key of no usable length, so it is an unpaired target under
// the key its information answer tells, and it holds the whole file. The message reaches every
// relay, yet no relay that the list vouches for holds the file: the row ends Degraded.
TEST_F(Attachments, AFileHeldOnlyByAnUnpairedRelayLeavesAnAcceptedSendDegraded) {
  std::vector<PlainRelay> real;
  std::vector<std::unique_ptr<ForwardingRelay>> fronts;
  std::vector<sr::testing::RelayEndpoint> entries;
  const auto refuse_blobs =
      [](const ForwardingRelay::Request& request) -> std::optional<ForwardingRelay::Answer> {
    if (request.path.starts_with("/v1/blob/")) return ForwardingRelay::Answer{503, ""};
    return std::nullopt;
  };
  for (size_t i = 0; i < 5; ++i) {
    auto started = start_plain_relay();
    ASSERT_TRUE(started);
    real.push_back(std::move(*started));
    const auto client =
        MUST(rc::RelayClient::with_transport(real[i].base, rc::TransportConfig::direct()));
    register_mailbox(client, t::kBobMailbox, kBobOwner);
    auto info = client.relay_info();
    ASSERT_TRUE(info && info->relay_pubkey);
    auto entry = sr::testing::endpoint("relay-" + std::to_string(i), real[i].base);
    entry.relay_pubkey = MUST(base::from_hex(*info->relay_pubkey));
    if (i < 4) {
      fronts.push_back(std::make_unique<ForwardingRelay>(
          real[i].base, ForwardingRelay::Hooks{.answer_here = refuse_blobs}));
      entry.https = fronts.back()->base();
    } else {
      entry.relay_pubkey.push_back(0);
    }
    entries.push_back(std::move(entry));
  }
  ASSERT_TRUE(sr::store_chain_swarm(a.db(), sr::testing::fresh_chain_swarm(entries)));
  swarm_ = messaging::swarm_clients_paired(a.db(), t::kBobMailbox, rc::TransportConfig::direct());
  ASSERT_EQ(swarm_.size(), 5u);

  write_file_and_row(file_bytes(2 * 1048576), "m-unpinned");
  auto sent = send("m-unpinned");
  ASSERT_TRUE(sent.has_value()) << debug(sent.error());
  EXPECT_EQ(row_status("m-unpinned"), "Degraded");

  for (const PlainRelay& relay : real) {
    const auto client =
        MUST(rc::RelayClient::with_transport(relay.base, rc::TransportConfig::direct()));
    auto held = MUST(client.poll_mailbox({std::string(t::kBobMailbox), kBobOwner, {}, 100}));
    ASSERT_EQ(held.size(), 1u) << relay.base;
    EXPECT_EQ(held[0].header.envelope_id, "m-unpinned");
  }
  auto descriptor = messaging::parse_attachment(base::as_bytes(delivered("m-unpinned")));
  ASSERT_TRUE(descriptor);
  ASSERT_TRUE(descriptor->chunks);
  const auto receipts = stored_receipts(descriptor->blob_id);
  EXPECT_EQ(receipts.size(), size_t(descriptor->chunks->count)) << "the unpaired relay's only";
  const base::Bytes unpaired_key(entries[4].relay_pubkey.begin(),
                                 entries[4].relay_pubkey.end() - 1);
  for (const auto& receipt : receipts) EXPECT_EQ(receipt.relay_pubkey, unpaired_key);
}

// A relay whose key must be asked of it, and that does not answer, is down, not
// unauthenticated: the send fails as that relay's failure, which a send waits out.
TEST_F(Attachments, ASwarmWhoseOnlyRelayIsDownFailsAsTheRelayNotAsUnauthenticated) {
  auto entry = sr::testing::endpoint("down", "https://127.0.0.1:9");
  entry.relay_pubkey = {1, 2, 3};  // of no usable length: the relay's own answer would tell it
  ASSERT_TRUE(sr::store_chain_swarm(a.db(), sr::testing::fresh_chain_swarm({entry})));
  write_file_and_row(file_bytes(1000), "m-down");
  auto sent = send("m-down");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, Kind::Relay) << debug(sent.error());
  EXPECT_EQ(sent.error().ui_failure().code, messaging::UiFailureCode::RelayUnreachable);
}

// Replications of one ciphertext straight to the targets.
class Replication : public Attachments {
 protected:
  messaging::AttachmentReplication replicate(std::span<const messaging::BlobTarget> to,
                                             const messaging::EncryptedAttachment& sealed) {
    messaging::AttachmentUploadState state(sealed.blob_id);
    return messaging::replicate_attachment_ciphertext(to, kToken, sealed.blob_id, sealed.ciphertext,
                                                      state, {});
  }
};

TEST_F(Replication, ACiphertextOfExactlyOneMebibyteIsOneBlob) {
  const auto sealed = messaging::encrypt_attachment(file_bytes(1048576 - 16));
  ASSERT_EQ(sealed.ciphertext.size(), 1048576u);
  auto out = replicate(targets(), sealed);
  EXPECT_FALSE(out.manifest);
  EXPECT_EQ(out.full_copies, 3u);
  EXPECT_EQ(out.pinned_full_copies, 3u);
  ASSERT_EQ(out.receipts.size(), 3u);
  for (const auto& receipt : out.receipts) EXPECT_EQ(receipt.blob_id, sealed.blob_id);
  EXPECT_EQ(MUST(relay(1).fetch_blob(sealed.blob_id)), sealed.ciphertext);
}

TEST_F(Replication, AReceiptUnderAnotherRelaysKeyIsRefusedWhileTheOthersHold) {
  auto to = targets();
  to[0].relay_pubkey = to[1].relay_pubkey;
  const auto sealed = messaging::encrypt_attachment(file_bytes(2 * 1048576));
  auto out = replicate(to, sealed);
  EXPECT_EQ(out.full_copies, 2u);
  ASSERT_TRUE(out.last_refusal);
  EXPECT_EQ(out.last_refusal->kind, Kind::AttachmentNotAcknowledged);
  const auto& unacked = std::get<MessagingError::UnacknowledgedBlob>(out.last_refusal->payload);
  EXPECT_EQ(unacked.reason, messaging::BlobReceiptRefusal::WrongRelay);
  EXPECT_EQ(out.receipts.size(), 2u * 3u);
}

TEST_F(Replication, AFailingPairedTargetBesideAFullUnpairedOneHasNoPinnedCopy) {
  auto to = targets();
  to[1].paired = false;
  stop_member(0);
  const auto sealed = messaging::encrypt_attachment(file_bytes(2 * 1048576));
  auto out = replicate(std::span(to).first(2), sealed);
  EXPECT_EQ(out.full_copies, 1u);
  EXPECT_EQ(out.pinned_full_copies, 0u);
  ASSERT_TRUE(out.last_refusal);
  EXPECT_EQ(out.last_refusal->kind, Kind::Relay);
}

// A relay cut off behind a path that still accepts: a whole blob goes to every target side by side
// and the cut one is left after the transport's hedge, well before its stall would end the upload;
// the limits the relays publish are read side by side the same way, the cut one's counting as none.
TEST_F(Replication, ARelayCutOffCostsTheHedgeNotTheStall) {
  SilentRelay cut;
  const auto cut_client = MUST(rc::RelayClient::with_transport(cut.base(), {}));
  auto to = targets();
  to.push_back({.client = &cut_client, .relay_pubkey = to[0].relay_pubkey, .paired = true});
  const auto sealed = messaging::encrypt_attachment(file_bytes(4096));
  auto out = replicate(to, sealed);
  EXPECT_EQ(out.full_copies, 3u);
  EXPECT_EQ(out.receipts.size(), 3u);
  ASSERT_TRUE(out.last_refusal);
  EXPECT_EQ(out.last_refusal->kind, Kind::Relay);

  write_file_and_row(file_bytes(4096), "m-cut");
  const std::vector<const rc::RelayClient*> limits = {&relay(0), &cut_client};
  auto read = messaging::read_outbound_attachment(limits, file_.string());
  ASSERT_TRUE(read) << debug(read.error());
  EXPECT_EQ(read->bytes.size(), 4096u);

  const std::vector<SilentRelay::Held> held_for = cut.held();
  ASSERT_EQ(held_for.size(), 2u);
  EXPECT_TRUE(held_for[0].first.starts_with("POST /v1/blob")) << held_for[0].first;
  EXPECT_TRUE(held_for[1].first.starts_with("GET /v1/relay/info")) << held_for[1].first;
  for (const auto& [request, held] : held_for)
    EXPECT_LT(held, rc::transport_timeouts({}).stall) << request;
}

}  // namespace
}  // namespace e2e
