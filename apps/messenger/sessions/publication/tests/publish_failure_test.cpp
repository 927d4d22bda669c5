/*
 * Pins the texts shown for failed publications and the codes read back from them, then checks
 * three helpers of prekey delivery: which error is kept, how one-time keys are split among relays,
 * and what happens without a client. The wording cases run as a table through both directions,
 * from error to text and from text to code.
 */
#include "messenger_app/publication/publish_failure.h"

#include <gtest/gtest.h>

#include "messenger_app/publication/prekey_delivery.h"

namespace messenger_app::messaging {
namespace {

using messenger_relay_client::RelayClientError;
using Kind = RelayClientError::Kind;

TEST(PublishFailure, WordsAndCodesOfEachRefusal) {
  struct Case {
    MessagingError error;
    bool over_onion;
    size_t words_bytes;  // the fixed explanations' UTF-8 lengths; 0 for the error's words
    std::string_view words;
    std::optional<std::string_view> code;
  } cases[] = {
      {MessagingError::relay(Kind::Unauthorized), false, 728, {}, "owner-refused"},
      {MessagingError::relay(Kind::Unauthorized), true, 695, {}, {}},
      {MessagingError::relay(Kind::Expired), false, 394, {}, "superseded"},
      {MessagingError::relay(Kind::Expired), true, 394, {}, "superseded"},
      {MessagingError::relay(RelayClientError::server(502)), true, 695, {}, {}},
      // Any other failure in words, never in its code form.
      {MessagingError::relay(RelayClientError::server(502)), false, 0, "сбой на стороне реле (502)", {}},
      {MessagingError::relay(RelayClientError::server(503)), true, 0, "сбой на стороне реле (503)", {}},
      {MessagingError::relay(Kind::RateLimited), false, 0, "реле просит обращаться реже", {}},
      {MessagingError::relay(Kind::RelayUnavailable), false, 0, "реле не отвечает", {}},
      {MessagingError(MessagingError::Kind::Store), false, 0, "сбой хранилища профиля", {}},
  };
  for (const auto& c : cases) {
    const std::string words = publish_failure_words(c.error, c.over_onion);
    // A non-zero length selects a fixed explanation, compared by byte count; zero means the row
    // gives the exact words instead.
    if (c.words_bytes) {
      EXPECT_EQ(words.size(), c.words_bytes) << debug(c.error) << c.over_onion;
    } else {
      EXPECT_EQ(words, c.words);
    }
    EXPECT_EQ(publish_failure_code(words), c.code) << words;
    // A prefix in front leaves the code to be found.
    EXPECT_EQ(publish_failure_code("prefix: " + words), c.code);
  }
  // The table checks the fixed texts by length and code, so these look at how each one begins or
  // ends.
  EXPECT_TRUE(publish_failure_words(MessagingError::relay(Kind::Unauthorized), false)
                  .starts_with("реле не признаёт этот профиль владельцем ящика."));
  EXPECT_TRUE(publish_failure_words(MessagingError::relay(Kind::Expired), false)
                  .ends_with("новых контактов это устройство не получит"));
  EXPECT_TRUE(publish_failure_words(MessagingError::relay(Kind::Unauthorized), true)
                  .starts_with("ни одно реле роя не подтвердило запись по луковому маршруту."));
}

TEST(PublishFailure, TheOwnerRefusalOutlivesLaterFailures) {
  std::optional<MessagingError> slot;
  // An empty slot takes the first error, whatever its kind.
  keep_the_owner_refusal(slot, MessagingError::relay(RelayClientError::server(503)));
  EXPECT_EQ(slot, MessagingError::relay(RelayClientError::server(503)));
  // Unauthorized displaces the 503, but the Expired that follows does not displace Unauthorized.
  keep_the_owner_refusal(slot, MessagingError::relay(Kind::Unauthorized));
  keep_the_owner_refusal(slot, MessagingError::relay(Kind::Expired));
  EXPECT_EQ(slot, MessagingError::relay(Kind::Unauthorized));
}

TEST(PublishFailure, SharesDealKeysRoundTheRelays) {
  std::vector<base::Bytes> keys;
  // Each key is one byte equal to its index, so a value found in a share tells where the key came
  // from.
  for (uint8_t i = 0; i < 20; ++i) keys.push_back({i});
  struct Case {
    size_t relays;
    // Zero relays still give one share holding all 20 keys, the same as one relay.
    std::vector<size_t> sizes;
  } cases[] = {{5, {4, 4, 4, 4, 4}}, {3, {7, 7, 6}}, {0, {20}}, {1, {20}}};
  for (const auto& c : cases) {
    auto shares = one_time_prekey_shares(keys, c.relays);
    // Must stop the test on a mismatch, since the loop below indexes c.sizes by the number of
    // shares.
    ASSERT_EQ(shares.size(), c.sizes.size()) << c.relays;
    for (size_t i = 0; i < shares.size(); ++i) EXPECT_EQ(shares[i].size(), c.sizes[i]);
  }
  auto three = one_time_prekey_shares(keys, 3);
  // Key i lands in share i % 3: share 0 starts 0, 3, 6 and share 2 starts 2, 5, 8, which also
  // explains the sizes 7, 7 and 6.
  EXPECT_EQ(three[0][1], base::Bytes{3});
  EXPECT_EQ(three[2][0], base::Bytes{2});
}

TEST(PublishFailure, NoClientSendsNothingAndIsCrypto) {
  // With an empty first argument the call must fail with Crypto rather than report a success.
  auto result = publish_record_to_any({}, base::Bytes{1}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), MessagingError(MessagingError::Kind::Crypto));
}

}  // namespace
}  // namespace messenger_app::messaging
