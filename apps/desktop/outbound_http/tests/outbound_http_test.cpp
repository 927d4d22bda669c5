// A profile's outbound transport on a real profile database, for each kind of stored settings
// and account; and the worker's transport policy.
#include <gtest/gtest.h>

#include <optional>

#include "app_lib/outbound_http/profile_transport.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace app_lib::outbound_http {
namespace {

namespace t = messenger_app::testing;
using messenger_app::face::RelayTlsPin;

struct Shape {
  std::optional<std::string> proxy_url;
  bool use_proxy;
  bool proxy_required;
  bool onion_only = false;
};
const Shape kDirect{std::nullopt, false, false};
const Shape kClosed{std::nullopt, true, true};
// An onion-only account's: onion routes, and a proxy demanded that is not given.
const Shape kOnionOnly{std::nullopt, true, true, true};
Shape proxied(std::optional<std::string> url) { return {std::move(url), true, true}; }

// The fixed part of every profile transport, and then its shape.
void expect_shape(const TransportConfig& got, const Shape& want) {
  EXPECT_EQ(got.timeout_secs, 15u);
  EXPECT_EQ(got.max_body_bytes, 8u * 1024 * 1024);
  EXPECT_FALSE(got.tls_pin.has_value());
  EXPECT_FALSE(got.require_tls_hops);
  EXPECT_EQ(got.onion_only, want.onion_only);
  EXPECT_EQ(got.proxy_url, want.proxy_url);
  EXPECT_EQ(got.use_proxy, want.use_proxy);
  EXPECT_EQ(got.proxy_required, want.proxy_required);
}

class OutboundTransport : public ::testing::Test {
 protected:
  void store(std::string_view key, std::optional<std::string_view> value) {
    if (value) t::put(store_of(db), key, base::as_bytes(*value));
  }

  t::TempDir dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(dir));
  Session& session = messenger_app::face::core_session();
};

TEST_F(OutboundTransport, ProfileTransportPerStoredSettings) {
  constexpr const char* kProxied = R"({"use_proxy":true,"socks5_url":"socks5://127.0.0.1:9050"})";
  struct Case {
    std::optional<std::string_view> account_kind;
    std::optional<std::string_view> settings;
    bool failing_reads;
    Shape shape;
  } cases[] = {
      {std::nullopt, std::nullopt, false, kDirect},
      {std::nullopt, R"({"relay_url":"","use_proxy":false,"socks5_url":"","proxy_required":false})",
       false, kDirect},
      {std::nullopt, R"({})", false, kDirect},
      {std::nullopt, kProxied, false, proxied("socks5://127.0.0.1:9050")},
      {std::nullopt, R"({"proxy_required":true,"socks5_url":" 127.0.0.1:9050 "})", false,
       proxied(" 127.0.0.1:9050 ")},
      {std::nullopt, R"({"use_proxy":true,"socks5_url":"  "})", false, proxied(std::nullopt)},
      {std::nullopt, R"({"use_proxy":true,"socks5_url":null})", false, proxied(std::nullopt)},
      {std::nullopt, R"({"use_proxy":true})", false, proxied(std::nullopt)},
      // Settings that do not read fail closed.
      {std::nullopt, R"([true,null,"socks5://127.0.0.1:9050",true])", false, kClosed},
      {std::nullopt, "not json", false, kClosed},
      {std::nullopt, "", false, kClosed},
      {std::nullopt, R"({"use_proxy":"false"})", false, kClosed},
      {std::nullopt, R"({"relay_url":5,"use_proxy":false})", false, kClosed},
      // A store that fails its reads may hold an onion-only account's kind.
      {std::nullopt, kProxied, true, kOnionOnly},
      {std::nullopt, std::nullopt, true, kOnionOnly},
      // Accounts in the enforced privacy room never go out directly, nor through a saved proxy.
      {"max", kProxied, false, kOnionOnly},
      {" Ghost ", "not json", false, kOnionOnly},
      {"ghost", std::nullopt, false, kOnionOnly},
      {"open", kProxied, false, proxied("socks5://127.0.0.1:9050")},
      // A kind that does not read may be an onion-only account's.
      {"\xff", kProxied, false, kOnionOnly},
  };
  for (const auto& c : cases) {
    for (auto key : {"account_kind", "app_settings_v1"})
      ASSERT_TRUE(messenger_store::delete_blob(store_of(db), key));
    store("account_kind", c.account_kind);
    store("app_settings_v1", c.settings);
    SCOPED_TRACE(std::string(c.account_kind.value_or("<no kind>")) + " / " +
                 std::string(c.settings.value_or("<no settings>")) +
                 (c.failing_reads ? " / failing reads" : ""));
    std::optional<messenger_app::testing::FailingReads> failing;
    if (c.failing_reads) failing.emplace(store_of(db));
    expect_shape(profile_transport(session, db), c.shape);
  }
}

TEST_F(OutboundTransport, TheWorkerKeepsItsBaseButTakesTheProfilesProxy) {
  TransportConfig base = TransportConfig::socks5("socks5://10.9.9.9:1080", false);
  base.timeout_secs = 99;
  base.max_body_bytes = 1234;
  base.tls_pin = RelayTlsPin{};
  base.require_tls_hops = true;

  TransportConfig direct_worker = worker_transport(session, db, base);
  TransportConfig expected = base;
  expected.proxy_url.reset();
  expected.use_proxy = expected.proxy_required = false;
  EXPECT_EQ(direct_worker.proxy_url, expected.proxy_url);
  EXPECT_EQ(direct_worker.use_proxy, false);
  EXPECT_EQ(direct_worker.proxy_required, false);
  EXPECT_EQ(direct_worker.timeout_secs, 99u);
  EXPECT_EQ(direct_worker.max_body_bytes, 1234u);
  EXPECT_TRUE(direct_worker.tls_pin.has_value());
  EXPECT_TRUE(direct_worker.require_tls_hops);

  store("app_settings_v1", R"({"proxy_required":true,"socks5_url":"127.0.0.1:9150"})");
  TransportConfig proxied_worker = worker_transport(session, db, base);
  EXPECT_EQ(proxied_worker.proxy_url, "127.0.0.1:9150");
  EXPECT_TRUE(proxied_worker.use_proxy);
  EXPECT_TRUE(proxied_worker.proxy_required);
  EXPECT_EQ(proxied_worker.timeout_secs, 99u);

  // A ghost profile's worker keeps exactly the transport it was given.
  store("account_kind", "max");
  TransportConfig ghost_worker = worker_transport(session, db, base);
  EXPECT_EQ(ghost_worker.proxy_url, base.proxy_url);
  EXPECT_TRUE(ghost_worker.use_proxy);
  EXPECT_FALSE(ghost_worker.proxy_required);
  EXPECT_EQ(ghost_worker.max_body_bytes, 1234u);
  expect_shape(profile_transport(session, db), kOnionOnly);
  EXPECT_TRUE(session.profiles().enforced_room(db));
}

TEST_F(OutboundTransport, PreferProfileTakesTheProfileOnlyWhenItUsesAProxy) {
  TransportConfig fallback = TransportConfig::socks5("127.0.0.1:1", false);
  fallback.timeout_secs = 3;
  EXPECT_EQ(prefer_profile(session, db, fallback).timeout_secs, 3u);
  store("app_settings_v1", "[]");
  expect_shape(prefer_profile(session, db, fallback), kClosed);
  // An onion-only account's own transport wins over a direct fallback.
  store("account_kind", "max");
  expect_shape(prefer_profile(session, db, TransportConfig::direct()), kOnionOnly);
}

}  // namespace
}  // namespace app_lib::outbound_http
