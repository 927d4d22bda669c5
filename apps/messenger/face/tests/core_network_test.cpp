// The core's requests of a relay that the desktop's self-test makes through the network family:
// refused before anything is sent, each with the kind the self-test words it by.
#include <gtest/gtest.h>

#include <string_view>

#include "base/encoding.h"
#include "messenger_app/face/core_session.h"

namespace messenger_app::face {
namespace {

OnionHop hop(std::string base, std::string_view key_hex) {
  return {.base = std::move(base), .onion_pubkey = base::from_hex_fixed<32>(key_hex).value()};
}
// A valid X25519 public key (RFC 7748, section 6.1, Alice's) and one that seals nothing.
constexpr std::string_view kAliceKey =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kZeroKey =
    "0000000000000000000000000000000000000000000000000000000000000000";
using Kind = decltype(Error::kind);
// An https relay no verified relay source vouches for: no client is made for it.
constexpr std::string_view kUnpinned = "https://relay.invalid";

TEST(CoreNetwork, AnOnionForwardIsRefusedBeforeItIsSent) {
  struct Case {
    const char* name;
    std::vector<OnionHop> route;
    NetworkError refusal;
  };
  const Case cases[] = {
      {"a hop's key seals no layer",
       {hop(std::string(kUnpinned), kAliceKey), hop("http://127.0.0.1:1", kZeroKey)},
       NetworkError::OnionUnsealable},
      {"the first hop is refused a client",
       {hop(std::string(kUnpinned), kAliceKey), hop("http://127.0.0.1:1", kAliceKey)},
       NetworkError::RelayRefused},
  };
  const std::string payload = "probe";
  for (const Case& c : cases) {
    auto forwarded = core_session().network().forward_onion(c.route, TransportConfig::direct(),
                                                            base::as_bytes(payload));
    ASSERT_FALSE(forwarded) << c.name;
    EXPECT_EQ(forwarded.error().kind, Kind(c.refusal)) << c.name;
  }
}

TEST(CoreNetwork, ARelayNoClientMayReachIsRefusedInTheClientsWords) {
  auto reached = core_session().network().reach_relay(kUnpinned, TransportConfig::direct());
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error().kind, Kind(NetworkError::RelayRefused));
  EXPECT_FALSE(reached.error().detail.empty());
}

}  // namespace
}  // namespace messenger_app::face
