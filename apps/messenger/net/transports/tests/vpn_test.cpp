#include "messenger_app/transports/vpn.h"

#include <gtest/gtest.h>

#include <fstream>

#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::vpn {
namespace {

const char* const kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const std::string kDefaultViaWg0 = std::string(kHeader) +
                                   "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                   "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";

// A kernel view written into a temporary directory: one interface's files and the route table.
class VpnFixture : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void interface(const std::string& name, std::optional<std::string_view> uevent,
                 std::optional<std::string_view> operstate) {
    std::filesystem::create_directories(net() / name);
    if (uevent) write(net() / name / "uevent", *uevent);
    if (operstate) write(net() / name / "operstate", *operstate);
  }
  std::filesystem::path net() { return dir_.path() / "sys" / "class" / "net"; }
  VpnSources sources(std::optional<std::string> name, std::optional<std::string> configured = {}) {
    return {configured, name, net(), dir_.path() / "proc" / "net" / "route"};
  }
  testing::TempDir dir_;
};

TEST_F(VpnFixture, TheEnvironmentSwitchCountsOnlyForOneOrTrue) {
  struct Case {
    const char* value;
    bool configured;
  };
  const Case cases[] = {{"1", true},     {"TRUE", true},  {"tRuE", true}, {" 1", false},
                        {"yes", false},  {"0", false},    {"false", false}, {"true ", false}};
  for (const auto& c : cases)
    EXPECT_EQ(vpn_configured(sources(std::nullopt, c.value)), c.configured) << c.value;
}

TEST_F(VpnFixture, AWireGuardInterfaceThatIsUpAndHoldsTheDefaultRoute) {
  struct Case {
    const char* name;
    const char* if_name;  // TAVRIN_VPN_IF
    std::optional<std::string_view> uevent;
    std::optional<std::string_view> operstate;
    std::optional<std::string> routes;
    bool configured;
  };
  const Case cases[] = {
      {"wireguard, up, default route", "wg0", "INTERFACE=wg0\nDEVTYPE=wireguard\n", "up\n",
       kDefaultViaWg0, true},
      {"name trimmed, line case and trailing spaces ignored, CR LF", " wg0 ",
       "INTERFACE=wg0\r\nDevType=WireGuard   \r\n", "unknown", kDefaultViaWg0, true},
      {"operstate unreadable is ignored", "wg0", "DEVTYPE=wireguard", std::nullopt,
       kDefaultViaWg0, true},
      {"operstate down", "wg0", "DEVTYPE=wireguard", "down\n", kDefaultViaWg0, false},
      {"operstate DOWN is not down", "wg0", "DEVTYPE=wireguard", "DOWN", kDefaultViaWg0, true},
      {"not wireguard", "wg0", "DEVTYPE=tun\n", "up", kDefaultViaWg0, false},
      {"a longer line", "wg0", "DEVTYPE=wireguard0\n", "up", kDefaultViaWg0, false},
      {"uevent unreadable", "wg0", std::nullopt, "up", kDefaultViaWg0, false},
      {"no such interface", "wg1", "DEVTYPE=wireguard", "up", kDefaultViaWg0, false},
      {"routes unreadable", "wg0", "DEVTYPE=wireguard", "up", std::nullopt, false},
      {"default route through another interface", "wg0", "DEVTYPE=wireguard", "up",
       std::string(kHeader) + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       false},
      {"a mask other than zero", "wg0", "DEVTYPE=wireguard", "up",
       std::string(kHeader) + "wg0\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n",
       false},
      {"fewer than 8 columns", "wg0", "DEVTYPE=wireguard", "up",
       std::string(kHeader) + "wg0\t00000000\t00000000\t0001\t0\t0\t0\n", false},
      {"a name with a slash reads nothing", "../net/wg0", "DEVTYPE=wireguard", "up",
       kDefaultViaWg0, false},
      {"a name with an inner space", "wg 0", "DEVTYPE=wireguard", "up", kDefaultViaWg0, false},
      {"a blank name", "  ", "DEVTYPE=wireguard", "up", kDefaultViaWg0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "sys");
    std::filesystem::remove_all(dir_.path() / "proc");
    interface("wg0", c.uevent, c.operstate);
    if (c.routes) write(dir_.path() / "proc" / "net" / "route", *c.routes);
    EXPECT_EQ(vpn_configured(sources(c.if_name)), c.configured);
  }
  EXPECT_FALSE(vpn_configured(sources(std::nullopt)));
}

TEST(DefaultRoute, TheHeaderIsNeverARoute) {
  EXPECT_FALSE(default_route_egresses(
      "wg0 00000000 00000000 0001 0 0 0 00000000 0 0 0\n", "wg0"));
  EXPECT_TRUE(default_route_egresses(
      "Iface Destination\nwg0  00000000   00000000 0001 0 0 0 00000000", "wg0"));
  EXPECT_FALSE(default_route_egresses("Iface\nwg00 00000000 0 0 0 0 0 00000000", "wg0"));
}

}  // namespace
}  // namespace messenger_app::vpn
