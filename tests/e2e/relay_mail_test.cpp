// Mail through the real tavrin-relay-server, driven by the desktop's RelayClient: enqueue, poll
// and acknowledgement, the long poll's wake-up, the mailbox controls, and storage receipts
// checked with OpenSSL's Ed25519 alone. The relay keeps an encrypted store file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "blake3/blake3.h"
#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "relay_mail_fixture.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
using messenger_relay_client::RelayRequest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kMinute = 60;

TEST_F(RelayMail, EnqueuePollAckRoundTrip) {
  auto c = client();
  auto request = enqueue_request(kMailboxA, "env-1");
  auto first = c.enqueue_envelope(request);
  ASSERT_TRUE(first.has_value()) << display(first.error());
  EXPECT_EQ(first->envelope_id, "env-1");
  EXPECT_EQ(first->status, proto::EnvelopeStatus::AcceptedByRelay);
  EXPECT_EQ(first->size_bucket, 1024u);
  // The same envelope from the same sender is answered from the held copy.
  auto again = c.enqueue_envelope(request);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);

  auto polled = c.poll_mailbox({std::string(kMailboxA), kOwnerA, {}, 10});
  ASSERT_TRUE(polled.has_value()) << display(polled.error());
  ASSERT_EQ(polled->size(), 1u);
  EXPECT_EQ((*polled)[0], request.envelope);
  auto other = c.poll_mailbox({std::string(kMailboxB), kOwnerB, {}, 10});
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->empty());

  auto acked = c.ack_envelope({std::string(kMailboxA), kOwnerA, {"env-1", "unknown"}});
  ASSERT_TRUE(acked.has_value()) << display(acked.error());
  EXPECT_EQ(acked->acked, 1u);
  auto after = c.poll_mailbox({std::string(kMailboxA), kOwnerA, {}, 10});
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
  // An acknowledged envelope is not taken again.
  EXPECT_FALSE(c.enqueue_envelope(enqueue_request(kMailboxA, "env-1")).has_value());
}

TEST_F(RelayMail, RefusalsComeWithTheirStatus) {
  auto c = client();
  auto wrong_owner = c.poll_mailbox({std::string(kMailboxA), kOwnerB, {}, 10});
  ASSERT_FALSE(wrong_owner.has_value());
  auto unknown = c.enqueue_envelope(enqueue_request("nobody", "env-x"));
  ASSERT_FALSE(unknown.has_value());

  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  auto enqueue_body = [](auto change) {
    auto request = enqueue_request(kMailboxA, "env-bad");
    change(request);
    return wire_json::to_json(request);
  };
  const Case cases[] = {
      {"/v1/mailbox/enqueue", enqueue_body([](auto& r) { r.envelope.header.protocol_version = 4; }),
       400, "envelope protocol version 4 is not served; this relay speaks 3"},
      {"/v1/mailbox/enqueue_v2", enqueue_body([](auto& r) { r.sender_blind_token.resize(15); }),
       400, "sender_blind_token must be 16 bytes"},
      {"/v1/mailbox/enqueue", enqueue_body([](auto& r) { r.sender_blind_token.clear(); }), 400,
       R"({"error":"malformed request"})"},
      {"/v1/mailbox/enqueue", enqueue_body([](auto& r) { r.legacy_sender_id = "old"; }), 400,
       R"({"error":"malformed request"})"},
      {"/v1/mailbox/wipe", R"({"mailbox":"mailbox-a","owner_token":[1]})", 403,
       R"({"error":"unauthorized"})"},
      {"/v1/mailbox/wipe", R"({"mailbox":"mailbox-a","owner_token":[]})", 400,
       R"({"error":"malformed request"})"},
      {"/v1/tombstone/publish", R"({"mailbox":"nobody","owner_token":[1]})", 404,
       R"({"error":"not found"})"},
      {"/v1/mailbox/ack", R"({"mailbox":"mailbox-a"})", 422, ""},
  };
  for (const auto& item : cases) {
    auto answer = c.send(RelayRequest::post_json(item.path, base::to_bytes(item.body)));
    ASSERT_TRUE(answer.has_value()) << item.path;
    EXPECT_EQ(answer->status(), item.status) << item.path << " " << item.body;
    auto body = messenger_relay_client::read_capped_body(std::move(*answer), 1 << 20);
    ASSERT_TRUE(body.has_value());
    if (!item.answer.empty()) {
      EXPECT_EQ(base::as_text(*body), item.answer) << item.path;
    }
  }
}

TEST_F(RelayMail, ReceiptsVerifyWithAnIndependentEd25519Check) {
  auto c = client();
  auto request = enqueue_request(kMailboxA, "env-r", 30 * 86400);
  int64_t before = int64_t(std::time(nullptr));
  auto first = c.enqueue_envelope_v2(request);
  ASSERT_TRUE(first.has_value()) << display(first.error());
  const auto& receipt = first->receipt;
  EXPECT_EQ(first->envelope_id, "env-r");
  EXPECT_EQ(first->status, proto::EnvelopeStatus::AcceptedByRelay);
  EXPECT_EQ(receipt.envelope_id, "env-r");
  EXPECT_EQ(receipt.mailbox_id, kMailboxA);
  auto nonce_hash = blake3::hash(request.envelope.header.nonce);
  EXPECT_EQ(receipt.nonce_blake3, base::Bytes(nonce_hash.begin(), nonce_hash.end()));
  EXPECT_TRUE(openssl_ed25519_verifies(receipt));
  // The times the store keeps: the minute of arrival, and a life capped at 14 days that runs
  // from the arrival itself to a whole minute.
  EXPECT_EQ(receipt.stored_at % kMinute, 0);
  EXPECT_LE(receipt.stored_at, before + 5);
  EXPECT_GT(receipt.stored_at, before - kMinute - 5);
  EXPECT_EQ(receipt.expires_at % kMinute, 0);
  EXPECT_GE(receipt.expires_at, before + 1209600);
  EXPECT_LE(receipt.expires_at, receipt.stored_at + 1209600 + kMinute);

  auto tampered = receipt;
  tampered.expires_at += 1;
  EXPECT_FALSE(openssl_ed25519_verifies(tampered));
  tampered = receipt;
  tampered.mailbox_id = std::string(kMailboxB);
  EXPECT_FALSE(openssl_ed25519_verifies(tampered));

  // The copy already held is answered with a receipt for the same row, signed by the same key.
  auto second = c.enqueue_envelope_v2(request);
  ASSERT_TRUE(second.has_value()) << display(second.error());
  EXPECT_EQ(second->status, proto::EnvelopeStatus::AcceptedByRelay);
  EXPECT_EQ(second->receipt.stored_at, receipt.stored_at);
  EXPECT_EQ(second->receipt.expires_at, receipt.expires_at);
  EXPECT_EQ(second->receipt.relay_pubkey, receipt.relay_pubkey);
  EXPECT_TRUE(openssl_ed25519_verifies(second->receipt));
}

TEST_F(RelayMail, WaitingPollReturnsAsSoonAsItsMailboxGetsMail) {
  // A poll of mailbox A waits; mail for B wakes nothing there, mail for A ends the wait.
  auto started = Clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    auto envelopes = poll_waiting(kMailboxA, kOwnerA, "20000");
    return std::pair(envelopes, Clock::now() - started);
  });
  std::this_thread::sleep_for(300ms);
  auto c = client();
  ASSERT_TRUE(c.enqueue_envelope(enqueue_request(kMailboxB, "env-b")).has_value());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  auto enqueued_at = Clock::now();
  ASSERT_TRUE(c.enqueue_envelope(enqueue_request(kMailboxA, "env-a")).has_value());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto [envelopes, took] = waiting.get();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0].header.envelope_id, "env-a");
  auto after_enqueue = Clock::now() - enqueued_at;
  // Generous bounds: far below the 20 s the poll was ready to wait.
  EXPECT_LT(after_enqueue, 3s);
  EXPECT_LT(took, 5s);
}

TEST_F(RelayMail, ShortWaitsAndUnreadableWaitHeaders) {
  struct Case {
    std::string wait_ms;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  // Well under the 30 s the relay holds a poll at the most, which a misread wait would reach.
  constexpr std::chrono::milliseconds kAtOnce = 5s;
  const Case cases[] = {
      {"+500", 450ms, kAtOnce},
      {"-1", 0ms, kAtOnce},
      {"1.5", 0ms, kAtOnce},
      {"99999999999999999999", 0ms, kAtOnce},
  };
  for (const auto& item : cases) {
    auto started = Clock::now();
    auto envelopes = poll_waiting(kMailboxB, kOwnerB, item.wait_ms);
    auto took = Clock::now() - started;
    EXPECT_TRUE(envelopes.empty()) << item.wait_ms;
    EXPECT_GE(took, item.at_least) << item.wait_ms;
    EXPECT_LT(took, item.below) << item.wait_ms;
  }
}

TEST_F(RelayMail, EnvelopeStoredBetweenQueryAndWaitEndsTheWait) {
  // Many polls wait while envelopes arrive at once: each poll finds its envelope either in its
  // query or through the wake-up that its subscription, taken before the query, received.
  constexpr int kRounds = 20;
  auto c = client();
  for (int round = 0; round < kRounds; ++round) {
    std::string id = "race-" + std::to_string(round);
    auto waiting =
        std::async(std::launch::async, [&] { return poll_waiting(kMailboxA, kOwnerA, "15000"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    ASSERT_TRUE(c.enqueue_envelope(enqueue_request(kMailboxA, id)).has_value());
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "round " << round;
    auto envelopes = waiting.get();
    ASSERT_EQ(envelopes.size(), 1u) << "round " << round;
    ASSERT_TRUE(c.ack_envelope({std::string(kMailboxA), kOwnerA, {id}}).has_value());
  }
}

TEST_F(RelayMail, MailboxControls) {
  auto c = client();
  auto post = [&](std::string_view path, std::string body) {
    auto answer = c.send(RelayRequest::post_json(std::string(path), base::to_bytes(body)));
    EXPECT_TRUE(answer.has_value());
    int status = answer->status();
    auto text = messenger_relay_client::read_capped_body(std::move(*answer), 1 << 20);
    return std::pair(status, std::string(base::as_text(*text)));
  };
  std::string owner_a = wire_json::to_json(kOwnerA);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.enqueue_envelope(enqueue_request(kMailboxA, "held-" + std::to_string(i))));
  }
  EXPECT_EQ(
      post("/v1/tombstone/publish", R"({"mailbox":"mailbox-a","owner_token":)" + owner_a + "}"),
      std::pair(200, std::string(R"({"envelopes_removed":3,"mailbox_wiped":true,"note":)"
                                 R"("Relay tombstone wipes the mailbox only. On-chain )"
                                 R"(registration is irreversible and is NOT removed."})")));
  EXPECT_EQ(post("/v1/mailbox/wipe", R"({"mailbox":"mailbox-a","owner_token":)" + owner_a + "}"),
            std::pair(200, std::string(R"({"envelopes_removed":0,"prekeys_removed":0,"note":)"
                                       R"("Relay mailbox wiped. On-chain registration is )"
                                       R"(irreversible and is NOT affected."})")));

  // A read token lets its holder poll; the owner may clear it again.
  EXPECT_EQ(post("/v1/mailbox/read_token", R"({"mailbox":"mailbox-a","owner_token":)" + owner_a +
                                               R"(,"read_token":[9,9],"read_token_epochs":7})"),
            std::pair(200, std::string(R"({"read_token_epochs":7,"read_token_set":true})")));
  auto as_reader = c.poll_mailbox({std::string(kMailboxA), {1}, {9, 9}, 10});
  EXPECT_TRUE(as_reader.has_value());
  EXPECT_EQ(post("/v1/mailbox/read_token", R"({"mailbox":"mailbox-a","owner_token":)" + owner_a +
                                               R"(,"read_token_epochs":7})"),
            std::pair(200, std::string(R"({"read_token_epochs":0,"read_token_set":false})")));
  EXPECT_FALSE(c.poll_mailbox({std::string(kMailboxA), {1}, {9, 9}, 10}).has_value());

  // A mailbox that demands a token refuses a first contact without one.
  EXPECT_EQ(post("/v1/mailbox/require_token",
                 R"({"mailbox":"mailbox-a","owner_token":)" + owner_a + R"(,"require":true})"),
            std::pair(200, std::string(R"({"require_token":true})")));
  auto refused = c.send(RelayRequest::post_json(
      "/v1/mailbox/enqueue", base::to_bytes(wire_json::to_json(enqueue_request(kMailboxA, "f")))));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status(), 401);
}

TEST_F(RelayMail, KilledMidStreamKeepsEveryReceiptedEnvelope) {
  // Senders stream durable enqueues until the relay is killed with SIGKILL under them; once it
  // is started again on the same files, every envelope whose receipt came back is there, whole.
  constexpr int kSenders = 4;
  constexpr size_t kReceiptsBeforeKill = 150;
  std::mutex mutex;
  std::map<std::string, proto::EnqueueRequest> receipted;  // guarded by `mutex`
  std::atomic<bool> stop = false;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      auto c = client();
      for (int i = 0; !stop && i < 100'000; ++i) {
        auto request =
            enqueue_request(kMailboxA, "crash-" + std::to_string(s) + "-" + std::to_string(i));
        request.envelope.payload.sealed_blob.assign(300 + (i % 7), uint8_t(s * 16 + i));
        auto answer = c.enqueue_envelope_v2(request);
        if (!answer) return;  // the relay is gone
        EXPECT_EQ(answer->receipt.envelope_id, request.envelope.header.envelope_id);
        std::lock_guard lock(mutex);
        receipted.emplace(request.envelope.header.envelope_id, std::move(request));
      }
    });
  }
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (receipted.size() >= kReceiptsBeforeKill) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  relay_->kill_hard();
  stop = true;
  for (auto& sender : senders) sender.join();
  ASSERT_GE(receipted.size(), kReceiptsBeforeKill);

  start_relay();
  // The restart recovers without complaint: standard error holds at most the start-up notes of
  // the announcer and the relay-list mirror.
  std::istringstream err_lines(relay_->err());
  for (std::string line; std::getline(err_lines, line);)
    EXPECT_TRUE(line.starts_with("relay announce ") || line.starts_with("relay-list mirror "))
        << line;
  auto c = client();
  std::map<std::string, proto::Envelope> held;
  for (int round = 0; round < 1000; ++round) {
    auto polled = c.poll_mailbox({std::string(kMailboxA), kOwnerA, {}, 100});
    ASSERT_TRUE(polled.has_value()) << display(polled.error());
    if (polled->empty()) break;
    std::vector<std::string> ids;
    for (auto& envelope : *polled) {
      ids.push_back(envelope.header.envelope_id);
      held.emplace(envelope.header.envelope_id, std::move(envelope));
    }
    ASSERT_TRUE(c.ack_envelope({std::string(kMailboxA), kOwnerA, ids}).has_value());
  }
  for (const auto& [id, request] : receipted) {
    auto found = held.find(id);
    ASSERT_NE(found, held.end()) << id << " had a receipt and is gone";
    EXPECT_EQ(found->second, request.envelope) << id;
  }
  // The reopened store takes new mail.
  auto after = c.enqueue_envelope_v2(enqueue_request(kMailboxA, "after-restart"));
  EXPECT_TRUE(after.has_value()) << display(after.error());
}

}  // namespace
}  // namespace e2e
