#include "messenger_app/transports/transport_select.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace messenger_app::transport_select {
namespace {

namespace ladder = messenger_registration::transport_ladder;
using messenger_relay_client::TransportConfig;

TEST(TransportSelect, LabelsByRung) {
  EXPECT_EQ(transport_label(ladder::Direct{}), "direct");
  EXPECT_EQ(transport_label(ladder::Vpn{}), "vpn");
  EXPECT_EQ(transport_label(ladder::Bridge{"  OBFS4 192.0.2.1:443 cert=x"}), "obfs4");
  EXPECT_EQ(transport_label(ladder::Bridge{"obfs4"}), "obfs4");
  EXPECT_EQ(transport_label(ladder::Bridge{"obfs 192.0.2.1:443"}), "bridge");
  EXPECT_EQ(transport_label(ladder::Bridge{""}), "bridge");
}

// The fields a configuration is judged by.
auto shape(const std::optional<TransportConfig>& c) {
  return c ? std::optional(std::tuple(c->proxy_url, c->timeout_secs, c->max_body_bytes,
                                      c->tls_pin.has_value(), c->use_proxy, c->proxy_required,
                                      c->onion_only))
           : std::nullopt;
}

TEST(TransportSelect, ConfigurationOfEachRung) {
  const std::optional<std::string> socks = "127.0.0.1:1080";
  for (bool ghost : {false, true}) {
    EXPECT_EQ(shape(transport_config_for(ladder::Vpn{}, socks, ghost)), shape(TransportConfig::direct()));
    EXPECT_EQ(shape(transport_config_for(ladder::Bridge{"obfs4 x"}, socks, ghost)),
              shape(TransportConfig::socks5("127.0.0.1:1080", true)));
    EXPECT_FALSE(transport_config_for(ladder::Bridge{"obfs4 x"}, std::nullopt, ghost));
    EXPECT_FALSE(transport_config_for(ladder::Bridge{"obfs4 x"}, std::string(), ghost));
  }
  EXPECT_EQ(shape(transport_config_for(ladder::Direct{}, socks, false)),
            shape(TransportConfig::direct()));
  EXPECT_FALSE(transport_config_for(ladder::Direct{}, socks, true));
  auto bridge = transport_config_for(ladder::Bridge{"b"}, socks, false).value();
  EXPECT_TRUE(bridge.use_proxy);
  EXPECT_TRUE(bridge.proxy_required);
  EXPECT_EQ(bridge.timeout_secs, 15u);
  EXPECT_EQ(bridge.tls_pin, std::nullopt);
}

TEST(TransportSelect, RungsAreProbedInOrderUntilOneAnswers) {
  std::vector<ladder::Transport> rungs = {ladder::Direct{}, ladder::Bridge{"a"},
                                          ladder::Bridge{"b"}, ladder::Vpn{}};
  std::vector<std::string> probed;
  auto probe_until = [&](std::string_view answering) {
    probed.clear();
    return select_transport_with(rungs, [&](const ladder::Transport& rung) {
      std::string name(transport_label(rung));
      if (auto* bridge = std::get_if<ladder::Bridge>(&rung)) name += ":" + bridge->line;
      probed.push_back(name);
      return name == answering;
    });
  };
  EXPECT_EQ(probe_until("bridge:b"), ladder::Transport(ladder::Bridge{"b"}));
  EXPECT_EQ(probed, (std::vector<std::string>{"direct", "bridge:a", "bridge:b"}));
  EXPECT_EQ(probe_until("none"), std::nullopt);
  EXPECT_EQ(probed.size(), 4u);
  EXPECT_EQ(select_transport_with({}, [](const ladder::Transport&) { return true; }),
            std::nullopt);
}

}  // namespace
}  // namespace messenger_app::transport_select
