/*
 * Starts a real relay process on a store file in the fixture's temporary directory, registers two
 * mailboxes over HTTP and gives tests the means to enqueue, poll and check receipts. SetUp runs
 * start_relay first, because that sets base_, the address that client and, through it,
 * poll_waiting use. The receipt check stands apart from the running relay: it rebuilds the signed
 * bytes field by field and hands them to OpenSSL.
 */
#include "relay_mail_fixture.h"

#include <openssl/evp.h>

#include "blake3/blake3.h"
#include "json/codec.h"
#include "messenger_relay_client/response_reading.h"
#include "messenger_relay_protocol/prekeys.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayRequest;

constexpr std::string_view kDbKey = "e2e mail relay at-rest key, long enough for the check";

// A mailbox is registered by the first publication of its prekey bundle.
proto::PublishPrekeysRequest publication(std::string_view mailbox, const base::Bytes& owner) {
  // The prekeys and the signature are short placeholder bytes, not real key material; SetUp still
  // expects the relay to accept them. The owner token sent here is the one later polls of the
  // mailbox present.
  proto::PublishPrekeysRequest request;
  request.bundle.mailbox = std::string(mailbox);
  request.bundle.bundle_version = 1;
  request.bundle.signed_prekey_blob = {1, 2, 3};
  request.bundle.signed_prekey_sig = {4, 5, 6};
  request.bundle.one_time_prekeys = {{7}, {8}};
  request.owner_token = owner;
  return request;
}

// Canonical bytes of a storage receipt.
base::Bytes receipt_message(const relay_receipts::StorageReceiptV1& receipt) {
  base::Bytes out;
  // Writes the low `bytes` bytes of value, most significant first: be(600, 4) appends 00 00 02 58.
  auto be = [&](uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
  };
  // A 4-byte length precedes the bytes, so neighbouring fields cannot run into each other: "ab"
  // becomes 00 00 00 02 61 62.
  auto field = [&](base::ByteView bytes) {
    be(bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  // The label and the two bytes after it carry no length prefix, unlike the fields that follow.
  // Field order and widths are part of what is signed, so any change here makes genuine receipts
  // fail.
  std::string_view label = "tavrin-relay:v1:storage-receipt";
  out.assign(label.begin(), label.end());
  out.push_back(0x01);
  out.push_back(0x1e);
  field(receipt.relay_pubkey);
  field(base::as_bytes(receipt.envelope_id));
  field(base::as_bytes(receipt.mailbox_id));
  field(receipt.nonce_blake3);
  be(uint64_t(receipt.stored_at), 8);
  be(uint64_t(receipt.expires_at), 8);
  return out;
}

}  // namespace

proto::EnqueueRequest enqueue_request(std::string_view mailbox, std::string id, uint32_t ttl_secs) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = std::move(id);
  header.recipient_mailbox = std::string(mailbox);
  // Hashes the id from the header, since `id` has been moved from. The nonce is the first 24 of
  // the digest's 32 bytes, so the same id always gives the same nonce.
  auto digest = blake3::hash(base::as_bytes(header.envelope_id));
  header.nonce.assign(digest.begin(), digest.begin() + 24);
  header.size_bucket = 1024;
  header.ttl_secs = ttl_secs;
  request.envelope.payload.sealed_blob.assign(300, 0x42);
  request.sender_blind_token.assign(16, 0x07);
  return request;
}

bool openssl_ed25519_verifies(const relay_receipts::StorageReceiptV1& receipt) {
  // Checked first because the key is passed below as a bare pointer with a fixed length of 32.
  if (receipt.relay_pubkey.size() != 32 || receipt.sig.size() != 64) return false;
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, receipt.relay_pubkey.data(), 32);
  if (!key) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  base::Bytes message = receipt_message(receipt);
  // Ed25519 hashes internally, so OpenSSL takes a null digest and the whole message in one call.
  // Only a return of 1 means verified; errors can be negative, which would count as true without
  // the comparison.
  bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(context, receipt.sig.data(), receipt.sig.size(), message.data(),
                             message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

void RelayMail::SetUp() {
  start_relay();
  auto c = client();
  ASSERT_TRUE(c.publish_prekeys(publication(kMailboxA, kOwnerA)).has_value());
  ASSERT_TRUE(c.publish_prekeys(publication(kMailboxB, kOwnerB)).has_value());
}

void RelayMail::start_relay() {
  // On a second call emplace destroys the earlier process object before launching the new one, and
  // the store file and its key stay the same. Port 0 lets the system pick a free port, so base_
  // changes and clients built earlier keep the old address.
  relay_.emplace(Launch{{},
                        {{"TAVRIN_RELAY_TLS", "0"},
                         {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
                         {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
                         {"TAVRIN_RELAY_DB", dir_.file("relay.db")},
                         {"TAVRIN_RELAY_DB_KEY", std::string(kDbKey)},
                         {"TAVRIN_RELAY_MAX_DB_BYTES", "1073741824"},
                         {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "10000"},
                         {"TAVRIN_RELAY_MAX_MAILBOXES", "100"}}});
  auto port = relay_->listening_port();
  ASSERT_TRUE(port) << relay_->out() << relay_->err();
  base_ = "http://127.0.0.1:" + std::to_string(*port);
}

RelayClient RelayMail::client() const {
  // Built anew on each call, so it follows the current base_ and callers share no client.
  auto built = RelayClient::with_transport(base_, messenger_relay_client::TransportConfig{});
  EXPECT_TRUE(built.has_value());
  return std::move(built).value();
}

std::vector<proto::Envelope> RelayMail::poll_waiting(std::string_view mailbox,
                                                     const base::Bytes& owner,
                                                     std::string_view wait_ms) const {
  proto::PollRequest poll{std::string(mailbox), owner, {}, 100};
  auto request =
      RelayRequest::post_json("/v1/mailbox/poll", base::to_bytes(wire_json::to_json(poll)));
  request.headers.push_back({"x-wait-ms", std::string(wait_ms)});
  auto c = client();
  auto answer = c.send(std::move(request));
  EXPECT_TRUE(answer.has_value());
  // A failed send returns an empty list, as an empty mailbox does; the recorded test failure tells
  // them apart.
  if (!answer) return {};
  EXPECT_EQ(answer->status(), 200);
  auto body = messenger_relay_client::read_capped_body(std::move(*answer), 1 << 20);
  EXPECT_TRUE(body.has_value());
  auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(*body);
  EXPECT_TRUE(envelopes.has_value());
  return envelopes ? *envelopes : std::vector<proto::Envelope>{};
}

}  // namespace e2e
