// The relays' diagnostic probe as the core runs it for a profile: its poll presents the owner
// token of the profile's own mailbox when one is stored, else the one the caller gave.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {
namespace {

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;

TEST(RelayProbe, ThePollPrefersTheStoredOwnerToken) {
  struct Case {
    std::optional<base::Bytes> stored;
    base::Bytes sent;
  } cases[] = {
      {std::nullopt, base::to_bytes("fallback")},
      {base::Bytes{}, base::to_bytes("fallback")},
      {base::Bytes{7, 0, 9}, base::Bytes{7, 0, 9}},
  };
  for (const auto& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile profile = profile_over(MUST(messenger_store::EncryptedDb::open(
        dir.path() / "profile.db", messenger_app::testing::test_key(1))));
    if (c.stored) {
      ASSERT_TRUE(messenger_store::put_blob(store_of(profile), "owner_token", *c.stored));
    }
    FakeRelay relay(FakeAnswer{200, "[]"});
    const std::vector<std::string> bases = {relay.base()};
    EXPECT_TRUE(core_session()
                    .relays()
                    .diagnostic_probe_fingerprints(profile, bases, TransportConfig::direct(), "mbx",
                                                   "fallback")
                    .empty());
    auto poll =
        wire_json::from_json<messenger_relay_protocol::PollRequest>(relay.only_request().body);
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(poll->owner_token, c.sent);
  }
}

}  // namespace
}  // namespace messenger_app::face
