// The desktop program on the developer network, started with nothing but the network's
// environment file: two real tavrin-messenger-desktop processes, each with a state root and an X
// server of its own, make their identities, are funded by the faucet and register them on the
// devnet's chain through the command layer (the page's bridge, as the interface calls it; no
// screen asks for a registration), and see the registrations confirmed by a proof of the block;
// then one claims a TavID handle through the same commands and the other finds it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "desktop_window.h"
#include "devnet/environment_file.h"
#include "json/codec.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "relay_process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using app_lib::testing::PageSteps;
namespace pay = messenger_onchain_pay;

constexpr const char* kPassword = "devnet password 1";

// `command` called through the page's bridge with `args` (a script object); the JSON of what
// `pick` (a script expression over the answer `a`) makes of the answer, or the refusal's text.
base::Result<std::string, std::string> call(journeys::DesktopWindow& window,
                                            std::string_view command, std::string_view args,
                                            std::string_view pick = "a") {
  return window.driver().eval("const a = await window.__TAVRIN__.invoke(" +
                                  PageSteps::quoted(command) + ", " + std::string(args) +
                                  "); return " + std::string(pick) + ";",
                              60s);
}

std::string text_of(const std::string& json) {
  auto text = wire_json::from_json<std::string>(json);
  return text ? *text : std::string();
}

// `call` again every half second until its answer holds `wanted` or `limit` has passed; the last
// answer (or refusal).
std::string call_until(journeys::DesktopWindow& window, std::string_view command,
                       std::string_view args, std::string_view wanted,
                       std::chrono::seconds limit = 30s) {
  std::string last;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto answer = call(window, command, args);
    last = answer ? *answer : answer.error();
    if (answer && last.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(500ms);
  }
  return last;
}

// The coins of `address` with at least one confirmation, asked for until some are there.
bool funds_confirmed(const std::string& gateway, const std::string& address) {
  auto client = pay::client::PayClient::create(gateway, {}, false, 10);
  auto script = pay::address_to_p2wpkh_spk(address, pay::PayNetwork::Testnet);
  if (!client || !script) return false;
  for (int i = 0; i < 100; ++i) {
    auto coins = client->fetch_utxos({{base::to_hex(*script)}}, 1);
    if (coins && !coins->empty()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(DevnetDesktop, TwoProgramsStartedWithItsEnvironmentRegisterAndClaimAHandle) {
  messenger_app::testing::TempDir dir;
  const auto net = dir.path() / "net";
  RelayProcess devnet(Launch{.args = {"--dir", net.string(), "--relays", "3", "--block-secs", "1"},
                             .env = {},
                             .program = TAVRIN_DEVNET_BIN});
  ASSERT_TRUE(devnet.wait_for_line("devnet ready", 120s)) << devnet.out() << devnet.err();
  auto env = devnet::read_environment_file(net / "devnet.env");
  ASSERT_TRUE(env) << env.error();
  const journeys::Environment program_env(env->begin(), env->end());

  // Anna's identity is of the kind the onboarding makes by default, Boris's an open one: each
  // registers the layer of its kind.
  struct Side {
    std::unique_ptr<journeys::DesktopWindow> window;
    std::string kind;
    std::string address;
  };
  Side sides[2] = {
      {std::make_unique<journeys::DesktopWindow>("anna", dir.path() / "anna", program_env),
       "private"},
      {std::make_unique<journeys::DesktopWindow>("boris", dir.path() / "boris", program_env),
       "open"}};
  for (Side& side : sides) {
    auto& window = *side.window;
    ASSERT_TRUE(window.open()) << window.log();
    auto phrase = call(window, "generate_mnemonic", "{}");
    ASSERT_TRUE(phrase) << phrase.error();
    auto created = call(window, "create_profile",
                        "{mnemonic: " + *phrase + ", password: " + PageSteps::quoted(kPassword) +
                            ", network: 'testnet', mode: " + PageSteps::quoted(side.kind) + "}");
    ASSERT_TRUE(created) << created.error() << window.log();
    auto address = call(window, "payment_address", "{}", "a.address");
    ASSERT_TRUE(address) << address.error();
    side.address = text_of(*address);
    ASSERT_FALSE(side.address.empty()) << *address;
    RelayProcess fund(Launch{.args = {"fund", side.address, "100000000", "--dir", net.string()},
                             .env = {},
                             .program = TAVRIN_DEVNET_BIN});
    ASSERT_EQ(fund.wait_exit(30s), 0) << fund.out() << fund.err();
  }
  // The program found the devnet's gateway in its environment: registration needs no setting.
  for (Side& side : sides) {
    ASSERT_TRUE(funds_confirmed((*env)["TAVRIN_DEVNET_GATEWAY_URL"], side.address));
    auto registered =
        call(*side.window, "register",
             "{layer: " + PageSteps::quoted(side.kind) +
                 ", network: 'testnet', password: " + PageSteps::quoted(kPassword) + "}");
    ASSERT_TRUE(registered) << registered.error() << side.window->log();
  }
  // Confirmed once a block holds each registration and its proof checks against the headers
  // the program walked from the devnet's genesis: the first check finds it still waiting, and
  // the next comes a block later, not after the usual minute.
  for (Side& side : sides) {
    const std::string status =
        call_until(*side.window, "registration_status", "{}", "\"registered\":true");
    EXPECT_NE(status.find("\"registered\":true"), std::string::npos)
        << side.window->name() << ": " << status << "\n"
        << "events: " << call(*side.window, "poll_events", "{}").value_or("") << "\n"
        << side.window->log();
  }

  // Anna claims a handle: quoted, committed, revealed once the commit is six blocks deep (until
  // then the reveal is refused and nothing is signed); Boris's lookup names her address.
  auto& anna = *sides[0].window;
  auto price = call(anna, "tavid_quote_name", "{name: 'annakarenina'}", "a.price_atoms");
  ASSERT_TRUE(price) << price.error();
  auto commitment = call(anna, "tavid_commit_name",
                         "{name: 'annakarenina', password: " + PageSteps::quoted(kPassword) + "}",
                         "a.commitment_hex");
  ASSERT_TRUE(commitment) << commitment.error() << anna.log();
  const std::string reveal =
      call_until(anna, "tavid_reveal_name",
                 "{commitmentHex: " + *commitment + ", password: " +
                     PageSteps::quoted(kPassword) + ", confirmedPriceAtoms: " + *price + "}",
                 "\"txid\"");
  ASSERT_NE(reveal.find("\"name\":\"annakarenina\""), std::string::npos) << reveal;
  const std::string found =
      call_until(*sides[1].window, "tavid_lookup_name", "{name: 'annakarenina'}",
                 "\"status\":\"found\"");
  EXPECT_NE(found.find("\"status\":\"found\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"owner_address\":\"" + sides[0].address + "\""), std::string::npos)
      << found;
  EXPECT_NE(sides[0].window->log().find("developer network " + (*env)["TAVRIN_DEVNET_GENESIS"]),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
