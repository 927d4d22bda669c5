// The chunked fetch over a scripted per-chunk fetch: assembly in index order whatever the order
// of finishing, four fetches at most in flight, and each failure stopping and joining the
// fetches still running before the call returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/messaging/attachment_content.h"

namespace messenger_app::messaging {
namespace {

namespace rc = messenger_relay_client;
using core_protocol::attachment::types::AttachmentChunkManifest;
using namespace std::chrono_literals;

// Chunks of distinct bytes and their manifest.
struct Chunked {
  explicit Chunked(size_t count, size_t chunk_size = 1000) {
    manifest.attachment_id = "whole";
    for (size_t i = 0; i < count; ++i) {
      base::Bytes piece(chunk_size, uint8_t(i + 1));
      const std::string id = content_id(piece);
      manifest.chunks.push_back({id, uint32_t(i)});
      whole.insert(whole.end(), piece.begin(), piece.end());
      by_id[id] = std::move(piece);
    }
    manifest.count = uint32_t(count);
  }
  AttachmentChunkManifest manifest;
  base::Bytes whole;
  std::map<std::string, base::Bytes> by_id;
};

// Lets fetches finish only in a given order of chunk indexes.
class FinishOrder {
 public:
  explicit FinishOrder(std::vector<uint32_t> order) : order_(std::move(order)) {}
  void wait_turn(uint32_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return next_ < order_.size() && order_[next_] == index; });
  }
  void done() {
    std::lock_guard lock(mutex_);
    ++next_;
    changed_.notify_all();
  }

 private:
  std::vector<uint32_t> order_;
  size_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(ChunkedFetch, ChunksFinishingTwoZeroOneAreAssembledInIndexOrder) {
  Chunked c(3);
  FinishOrder order({2, 0, 1});
  std::vector<uint32_t> finished;
  std::mutex finished_mutex;
  auto got = fetch_chunked_ciphertext_with(
      c.manifest,
      [&](std::string_view id, std::stop_token) -> base::Result<base::Bytes, rc::RelayClientError> {
        uint32_t index = 0;
        for (const auto& ref : c.manifest.chunks)
          if (ref.id == id) index = ref.index;
        order.wait_turn(index);
        {
          std::lock_guard lock(finished_mutex);
          finished.push_back(index);
        }
        order.done();
        return c.by_id.at(std::string(id));
      });
  ASSERT_TRUE(got.has_value()) << debug(got.error());
  EXPECT_EQ(*got, c.whole);
  EXPECT_EQ(finished, (std::vector<uint32_t>{2, 0, 1}));
}

TEST(ChunkedFetch, NeverMoreThanFourInFlight) {
  Chunked c(9, 10);
  // Each fetch holds on until four are running (or every chunk has started), so the overlap
  // does not depend on how the threads happen to be scheduled; the time-out only keeps a fetch
  // that allows fewer from hanging the test.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, started = 0, most = 0;
  auto got = fetch_chunked_ciphertext_with(
      c.manifest,
      [&](std::string_view id, std::stop_token) -> base::Result<base::Bytes, rc::RelayClientError> {
        std::unique_lock lock(mutex);
        ++started;
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return running >= 4 || started == 9; });
        --running;
        return c.by_id.at(std::string(id));
      });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, c.whole);
  EXPECT_EQ(most, 4);
}

// A failing chunk: the other fetches, blocked until stopped, are stopped and joined before the
// call returns, and the failure is the pass's kind.
struct FailureCase {
  const char* name;
  std::function<base::Result<base::Bytes, rc::RelayClientError>(const base::Bytes& right)> answer;
  MessagingError::Kind kind;
};

class ChunkedFetchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ChunkedFetchFailure, StopsAndJoinsTheOutstandingFetches) {
  Chunked c(6);
  std::atomic<int> running = 0;
  auto got = fetch_chunked_ciphertext_with(
      c.manifest,
      [&](std::string_view id,
          std::stop_token stop) -> base::Result<base::Bytes, rc::RelayClientError> {
        if (id == c.manifest.chunks[1].id) return GetParam().answer(c.by_id.at(std::string(id)));
        ++running;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        --running;
        return base::fail(rc::RelayClientError());
      });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, GetParam().kind);
  EXPECT_EQ(running.load(), 0) << "every fetch has ended when the call returns";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedFetchFailure,
    ::testing::Values(
        FailureCase{
            "AlteredChunk",
            [](const base::Bytes& right) -> base::Result<base::Bytes, rc::RelayClientError> {
              base::Bytes altered = right;
              altered[7] ^= 1;
              return altered;
            },
            MessagingError::Kind::Crypto},
        FailureCase{"RelayError",
                    [](const base::Bytes&) -> base::Result<base::Bytes, rc::RelayClientError> {
                      return base::fail(rc::RelayClientError(rc::RelayClientError::Kind::NotFound));
                    },
                    MessagingError::Kind::Relay},
        FailureCase{"RunningTotalOverTheLimit",
                    [](const base::Bytes&) -> base::Result<base::Bytes, rc::RelayClientError> {
                      return base::Bytes(kMaxChunkedCiphertext + 1, 0);
                    },
                    MessagingError::Kind::AttachmentTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkedFetch, AnInvalidManifestIsCryptoWithoutAFetch) {
  Chunked c(2);
  c.manifest.count = 3;
  bool asked = false;
  auto got = fetch_chunked_ciphertext_with(
      c.manifest,
      [&](std::string_view, std::stop_token) -> base::Result<base::Bytes, rc::RelayClientError> {
        asked = true;
        return base::Bytes();
      });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, MessagingError::Kind::Crypto);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace messenger_app::messaging
