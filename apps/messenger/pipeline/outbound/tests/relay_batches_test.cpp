// The copies of many envelopes gathered by relay, against three loopback relays that each
// answer one connection at a time: one at once, one busy (each answer 150 ms after the last, so
// that its batch outlasts the grace), and one cut off behind a path that still accepts.
#include "messenger_app/swarm_write/relay_batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_app::messaging {
namespace {

using Clock = std::chrono::steady_clock;
namespace proto = messenger_relay_protocol;

constexpr size_t kCopies = 12;
constexpr auto kBusyAnswer = std::chrono::milliseconds(150);

http::testing::Handler answers_after(std::chrono::milliseconds delay) {
  relay_receipts::EnqueueResponseV2 stored;
  stored.envelope_id = "x";
  const std::string answer = http::testing::http_response(200, wire_json::to_json(stored));
  return [answer, delay](http::testing::Connection& connection) {
    if (connection.read_request().empty()) return;
    std::this_thread::sleep_for(delay);
    connection.write(answer);
  };
}

proto::EnqueueRequest copy(size_t i) {
  proto::EnqueueRequest request;
  request.envelope.header.recipient_mailbox = "mb-" + std::to_string(i);
  request.envelope.header.envelope_id = std::to_string(i);
  return request;
}

RelayBatch batch_to(const http::testing::LoopbackServer& relay) {
  RelayBatch batch{.relay =
                       MUST(messenger_relay_client::RelayClient::with_transport(relay.base(), {}))};
  for (size_t i = 0; i < kCopies; ++i) batch.requests.push_back(copy(i));
  return batch;
}

size_t answered(const std::vector<std::optional<swarm_write_detail::RelayAnswers>>& answers) {
  size_t count = 0;
  for (const auto& answer : answers) count += answer && answer->receipts.size() == 1;
  return count;
}

// A relay that keeps answering is waited for past the grace however long its batch is; one that
// says nothing is left once the others have gone the grace without it, well before its stall.
TEST(RelayBatches, ABusyRelayIsWaitedForAndASilentOneLeftAfterTheGrace) {
  http::testing::LoopbackServer prompt(answers_after(std::chrono::milliseconds(0)));
  http::testing::LoopbackServer busy(answers_after(kBusyAnswer));
  http::testing::LoopbackServer silent([](http::testing::Connection& connection) {
    connection.read_request();
    connection.wait_for_hang_up(std::chrono::seconds(30));
  });
  const std::vector<RelayBatch> batches{batch_to(prompt), batch_to(busy), batch_to(silent)};
  const auto grace = batches[0].relay.hedge();
  ASSERT_LT(kCopies * kBusyAnswer, 3 * grace) << "the busy batch must outlast the grace";
  ASSERT_GT(kCopies * kBusyAnswer, grace);

  const Clock::time_point began = Clock::now();
  const BatchAnswers answers = exchange_batches(batches, 8);
  const Clock::duration took = Clock::now() - began;

  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answered(answers[0]), kCopies);
  EXPECT_EQ(answered(answers[1]), kCopies) << "the busy relay was left while it answered";
  EXPECT_EQ(answered(answers[2]), 0u);
  EXPECT_GE(took, kCopies * kBusyAnswer);
  EXPECT_LT(took, messenger_relay_client::transport_timeouts({}).stall)
      << "the silent relay held the others";
}

}  // namespace
}  // namespace messenger_app::messaging
