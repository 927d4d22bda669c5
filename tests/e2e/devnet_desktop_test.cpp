// The desktop program on the developer network, started with nothing but the network's
// environment file: two real tavrin-messenger-desktop processes, each with a state root and an X
// server of its own, make their identities, are funded by the faucet and register them on the
// devnet's chain through the command layer (as the page's scripts call it; no screen asks for a
// registration), and see the registrations confirmed by a proof of the block; then one claims a
// TavID handle through the same commands and the other finds it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/utf8.h"
#include "core_crypto/signatures.h"
#include "desktop_window.h"
#include "devnet_process.h"
#include "json/codec.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/payment_keys.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using app_lib::testing::PageSteps;
namespace pay = messenger_onchain_pay;

constexpr const char* kPassword = "devnet password 1";
const std::string kPasswordJson = PageSteps::quoted(kPassword);

// The parts of the commands' answers the test reads.
struct AddressAnswer {
  static constexpr std::string_view kJsonName = "AddressAnswer";
  std::string address;
  template <class V>
  void fields(V& v) {
    v("address", address);
  }
};
struct QuoteAnswer {
  static constexpr std::string_view kJsonName = "QuoteAnswer";
  uint64_t price_atoms = 0;
  template <class V>
  void fields(V& v) {
    v("price_atoms", price_atoms);
  }
};
struct CommitAnswer {
  static constexpr std::string_view kJsonName = "CommitAnswer";
  std::string commitment_hex;
  template <class V>
  void fields(V& v) {
    v("commitment_hex", commitment_hex);
  }
};

// The command's answer (its JSON), or its refusal's text.
base::Result<std::string, std::string> call(journeys::DesktopWindow& window,
                                            std::string_view command, std::string_view args) {
  auto answer = window.command(command, args, 60s);
  if (!answer) return answer;
  // The page hands the answer over as a JSON text.
  auto text = wire_json::from_json<std::string>(*answer);
  if (!text) return base::fail("not a JSON text: " + *answer);
  return std::move(*text);
}

template <class T>
std::optional<T> read_answer(const base::Result<std::string, std::string>& answer) {
  if (!answer) return std::nullopt;
  auto value = wire_json::from_json<T>(*answer);
  if (!value) return std::nullopt;
  return std::move(*value);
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

// A minisign signature file of `document` (its legacy form, over the document itself) by the
// devnet's release key `seed_hex`, under the key id its public key line names.
std::string minisign_signature(std::string_view seed_hex, std::string_view document) {
  namespace sig = core_crypto::signatures;
  const auto key = sig::KeyPair::from_bytes(base::from_hex_fixed<32>(base::trim(seed_hex)).value());
  const auto file_signature = sig::detail::sign_raw(key, base::as_bytes(document)).to_bytes();
  base::Bytes blob{'E', 'd'};
  blob.insert(blob.end(), key.public_key_bytes().begin(), key.public_key_bytes().begin() + 8);
  blob.insert(blob.end(), file_signature.begin(), file_signature.end());
  const std::string trusted = "devnet";
  base::Bytes global(file_signature.begin(), file_signature.end());
  global.insert(global.end(), trusted.begin(), trusted.end());
  return "untrusted comment: devnet\n" + base::to_base64(blob) + "\ntrusted comment: " + trusted +
         "\n" + base::to_base64(sig::detail::sign_raw(key, global).to_bytes()) + "\n";
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  journeys::DevnetProcess devnet(dir.path() / "net", {"--relays", "3", "--block-secs", "1"});
  ASSERT_TRUE(devnet.ready());

  // Anna's program is also given a bootstrap document signed by the devnet's release key: the
  // signature holds (the key stands for the build's), and the document is judged on its merits.
  const std::string document = R"({"schema":"tavrin-bootstrap/v1","chain_id":"testnet",)"
                               R"("genesis_hash":")" +
                               devnet.environment().at("TAVRIN_DEVNET_GENESIS") +
                               R"(","serial":1,"not_after":"2099-01-01T00:00:00Z",)"
                               R"("gateways":[],"anchors":[]})";
  const auto document_file = dir.path() / "bootstrap.json";
  std::ofstream(document_file) << document;
  std::ofstream(document_file.string() + ".minisig") << minisign_signature(
      read_text(std::filesystem::path(devnet.environment().at("TAVRIN_LAN_DEFAULTS_DIR")) /
                "release.key"),
      document);
  journeys::Environment annas_env = devnet.environment();
  annas_env["TAVRIN_BOOTSTRAP_FILE"] = document_file.string();

  // Anna's identity is of the kind the onboarding makes by default, Boris's an open one: each
  // registers the layer of its kind.
  struct Side {
    std::unique_ptr<journeys::DesktopWindow> window;
    std::string kind;
    std::string address;
  };
  Side sides[2] = {
      {std::make_unique<journeys::DesktopWindow>("anna", dir.path() / "anna", annas_env),
       "private"},
      {std::make_unique<journeys::DesktopWindow>("boris", dir.path() / "boris",
                                                 devnet.environment()),
       "open"}};
  for (Side& side : sides) {
    auto& window = *side.window;
    ASSERT_TRUE(window.open()) << window.log();
    auto phrase = call(window, "generate_mnemonic", "{}");
    ASSERT_TRUE(phrase) << phrase.error();
    auto created = call(window, "create_profile",
                        R"({"mnemonic":)" + *phrase + R"(,"password":)" + kPasswordJson +
                            R"(,"network":"testnet","mode":)" + PageSteps::quoted(side.kind) + "}");
    ASSERT_TRUE(created) << created.error() << window.log();
    auto address = read_answer<AddressAnswer>(call(window, "payment_address", "{}"));
    ASSERT_TRUE(address);
    side.address = address->address;
    ASSERT_FALSE(devnet.fund(side.address, 100'000'000).empty());
  }
  // The program found the devnet's gateway in its environment: registration needs no setting.
  for (Side& side : sides) {
    ASSERT_TRUE(funds_confirmed(devnet.gateway(), side.address));
    auto registered = call(*side.window, "register",
                           R"({"layer":)" + PageSteps::quoted(side.kind) +
                               R"(,"network":"testnet","password":)" + kPasswordJson + "}");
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
  auto quote =
      read_answer<QuoteAnswer>(call(anna, "tavid_quote_name", R"({"name":"annakarenina"})"));
  ASSERT_TRUE(quote);
  auto commit = read_answer<CommitAnswer>(call(
      anna, "tavid_commit_name", R"({"name":"annakarenina","password":)" + kPasswordJson + "}"));
  ASSERT_TRUE(commit) << anna.log();
  const std::string reveal = call_until(
      anna, "tavid_reveal_name",
      R"({"commitmentHex":")" + commit->commitment_hex + R"(","password":)" + kPasswordJson +
          R"(,"confirmedPriceAtoms":)" + std::to_string(quote->price_atoms) + "}",
      "\"txid\"");
  ASSERT_NE(reveal.find("\"name\":\"annakarenina\""), std::string::npos) << reveal;
  const std::string found = call_until(*sides[1].window, "tavid_lookup_name",
                                       R"({"name":"annakarenina"})", "\"status\":\"found\"");
  EXPECT_NE(found.find("\"status\":\"found\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"owner_address\":\"" + sides[0].address + "\""), std::string::npos)
      << found;
  EXPECT_NE(
      anna.log().find("developer network " + devnet.environment().at("TAVRIN_DEVNET_GENESIS")),
      std::string::npos);
  // The wallet's relay income and the registration price are read from the devnet too.
  for (const char* read : {"wallet_income", "registration_price_live"}) {
    auto answer = call(*sides[1].window, read, "{}");
    EXPECT_TRUE(answer) << read << ": " << answer.error();
  }
  // The bootstrap document built into the program describes another chain: it is not tried.
  EXPECT_EQ(sides[1].window->log().find("[lan] bootstrap file:"), std::string::npos)
      << sides[1].window->log();
  EXPECT_NE(anna.log().find("[lan] bootstrap file: refused origin=override: файл начальной "
                            "загрузки отвергнут:"),
            std::string::npos)
      << anna.log();
}

}  // namespace
}  // namespace e2e
