// The pure parts of the helper processes: which program file is run, what a relay child gets on
// top of its own variables, the onion proxy's port line and the relay invite link.
#include <gtest/gtest.h>

#include <fstream>

#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/helpers/program_lookup.h"
#include "app_lib/helpers/relay_child.h"
#include "app_lib/helpers/relay_invite_link.h"
#include "base/bytes.h"
#include "base/encoding.h"
#include "helpers_test_support.h"

namespace app_lib {
namespace {

using testing::ScopedEnv;

// The sibling file is created only halfway through, so the same missing override is tried without
// it and then with it.
TEST(HelperProgramLookup, OverrideBesideTheExecutableOrTheBareName) {
  messenger_app::testing::TempDir dir;
  auto exe = dir.path() / "tavrin-messenger-desktop";
  auto beside = dir.path() / "tavrin-relay-server";
  auto other = dir.path() / "custom-relay";
  // An empty file without execute permission is enough, since the expected results turn only on
  // whether the path exists.
  std::ofstream(other) << "";
  const std::string name(kRelayProgramName);

  // A given path that exists, a bare name (not checked), an empty text, a missing path.
  EXPECT_EQ(sibling_program(other.string(), name, exe), other.string());
  EXPECT_EQ(sibling_program("my-relay", name, exe), "my-relay");
  EXPECT_EQ(sibling_program("", name, exe), name);
  EXPECT_EQ(sibling_program((dir.path() / "missing").string(), name, exe), name);
  std::ofstream(beside) << "";
  // This override gave the bare name two checks earlier; now that the sibling exists, its full
  // path is returned instead.
  EXPECT_EQ(sibling_program((dir.path() / "missing").string(), name, exe), beside.string());
  EXPECT_EQ(sibling_program(std::nullopt, name, exe), beside.string());
  // With no executable path there is no directory to search, so the bare name comes back although
  // the sibling is there.
  EXPECT_EQ(sibling_program(std::nullopt, name, std::nullopt), name);
}

TEST(HelperRelayChild, DefaultsOnlyWhereTheEnvironmentIsSilent) {
  // Cleared first, because a value inherited from the shell running the tests would remove entries
  // from the expected list.
  ScopedEnv env{{"TAVRIN_RELAY_METRICS_ADDR", std::nullopt},
                {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", std::nullopt},
                {"TAVRIN_RELAY_MAX_DB_BYTES", std::nullopt},
                {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", std::nullopt},
                {"TAVRIN_RELAY_MAX_MAILBOXES", std::nullopt},
                {"TAVRIN_RELAY_DB_KEY", std::nullopt},
                {"TAVRIN_RELAY_DB_KEY_FILE", std::nullopt},
                {"TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", std::nullopt}};
  // The comparison also covers order. The plaintext entry stands last so that pop_back below turns
  // this list into the one expected for false.
  std::vector<EnvVar> all = {{"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
                             {"TAVRIN_RELAY_MAX_DB_BYTES", "2147483648"},
                             {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "200000"},
                             {"TAVRIN_RELAY_MAX_MAILBOXES", "20000"},
                             {"TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", "1"}};
  EXPECT_EQ(relay_child_defaults(true), all);
  all.pop_back();
  EXPECT_EQ(relay_child_defaults(false), all);

  env.set("TAVRIN_RELAY_MAX_MAILBOXES", "7");
  env.set("TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:9999");
  env.set("TAVRIN_RELAY_DB_KEY_FILE", "/run/relay.key");
  // A variable that is already set is left out rather than repeated with its value, and a key file
  // rules out the plaintext entry even when true is passed. Of five entries, two remain.
  EXPECT_EQ(relay_child_defaults(true),
            (std::vector<EnvVar>{{"TAVRIN_RELAY_MAX_DB_BYTES", "2147483648"},
                                 {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "200000"}}));
  env.set("TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1");
  // Allowing an unbounded store drops both limits that were left, the pending envelopes as well as
  // the bytes.
  EXPECT_TRUE(relay_child_defaults(true).empty());
}

TEST(HelperArtiPortLine, OnlyTheLineWithAPortCounts) {
  // Blanks around the number and a plus sign are accepted, but a blank before the name is not.
  // Zero counts as a port, while 65536 must be rejected rather than wrap to 0 in 16 bits.
  const std::pair<std::string_view, std::optional<uint16_t>> cases[] = {
      {"ARTI_SOCKS_PORT=9150", 9150},
      {"ARTI_SOCKS_PORT= 9150", 9150},
      {"ARTI_SOCKS_PORT=\t+9150 \r", 9150},
      {"ARTI_SOCKS_PORT=0", 0},
      {"ARTI_SOCKS_PORT=65535", 65535},
      {"ARTI_SOCKS_PORT=65536", std::nullopt},
      {"ARTI_SOCKS_PORT=70000", std::nullopt},
      {"ARTI_SOCKS_PORT=abc", std::nullopt},
      {"ARTI_SOCKS_PORT=", std::nullopt},
      {"ARTI_SOCKS_PORT=91 50", std::nullopt},
      {"ARTI_SOCKS_PORT=-1", std::nullopt},
      {" ARTI_SOCKS_PORT=9150", std::nullopt},
      {"arti: bootstrapping", std::nullopt},
  };
  for (const auto& [line, port] : cases) EXPECT_EQ(arti_port_line(line), port) << line;
}

TEST(HelperRelayInviteLink, CompactJsonInUrlSafeBase64) {
  // The quotes in the address make the JSON writer escape something.
  std::string link = relay_invite_link("tok_-en", "http://q.onion/?a=\"b\"");
  ASSERT_TRUE(link.starts_with("tavrin:relay#"));
  // 13 is the length of "tavrin:relay#".
  std::string encoded = link.substr(13);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
  auto json = base::from_base64(encoded, base::Base64::UrlUnpadded);
  ASSERT_TRUE(json.has_value());
  // An exact text match, so key order, missing spaces and the unquoted version number all matter.
  EXPECT_EQ(base::as_text(*json), R"({"enroll":"tok_-en","url":"http://q.onion/?a=\"b\"","v":1})");
}

}  // namespace
}  // namespace app_lib
