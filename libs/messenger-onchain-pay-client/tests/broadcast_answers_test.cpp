// What the gateway's answers to a broadcast become: an attempt of the transaction-version
// fallback, and the error texts of a TavID name's broadcast.
#include <gtest/gtest.h>

#include "messenger_onchain_pay/tavid_name/tavid_broadcast_error.h"
#include "messenger_onchain_pay/truc/broadcast_attempt.h"

namespace messenger_onchain_pay {
namespace {

using client::ClientError;

// Success keeps the gateway's answer, a rejection keeps only its words without the status 400, and
// an unavailable gateway keeps the error's display text. Refused and Unsent must stay apart: one
// carries a judgement on the transaction, the other does not.
TEST(TrucVersionPolicy, GatewayBroadcastsAsAttempts) {
  using namespace truc;
  const auto accepted = broadcast_attempt(std::string("abc"));
  // ASSERT stops the test before std::get, which throws when the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<send_attempt::Accepted>(accepted));
  EXPECT_EQ(std::get<send_attempt::Accepted>(accepted).answer, "abc");
  const auto refused =
      broadcast_attempt(base::fail(ClientError::rejected("bad-txns-version", 400)));
  ASSERT_TRUE(std::holds_alternative<send_attempt::Refused>(refused));
  EXPECT_EQ(std::get<send_attempt::Refused>(refused).words, "bad-txns-version");
  const auto unsent = broadcast_attempt(base::fail(ClientError(ClientError::Kind::Unavailable)));
  ASSERT_TRUE(std::holds_alternative<send_attempt::Unsent>(unsent));
  EXPECT_EQ(std::get<send_attempt::Unsent>(unsent).text, "gateway unavailable");
}

// The prefix names the failed step and the rest is the inner error's display. That text has a
// prefix of its own for a rejection, so the two stand in a row.
TEST(TavidNames, BroadcastErrorTexts) {
  using namespace tavid_name;
  EXPECT_EQ(display(TavidBroadcastError(tavid_broadcast_error::Build{tavid_error::NoPrice{}})),
            "build: no TAVID price for this name (reserved/invalid length or missing demand)");
  EXPECT_EQ(display(TavidBroadcastError(
                tavid_broadcast_error::Gateway{ClientError::rejected("bad-txns-version", 400)})),
            "gateway: broadcast rejected: bad-txns-version");
}

}  // namespace
}  // namespace messenger_onchain_pay
