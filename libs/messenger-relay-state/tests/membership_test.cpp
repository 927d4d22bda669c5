#include "messenger_relay_server/membership.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_relay_server/roster_file.h"
#include "messenger_relay_server/testing/roster_files.h"

namespace messenger_relay_server::membership {
namespace {

using base::testing::filled;

TEST(MembershipRoster, CanonicalBytesAndRootKeyMatchTheOracle) {
  VerifiedRoster roster{{filled(0x11), filled(0xa2)}, kEpoch};
  EXPECT_EQ(base::to_hex(roster.canonical_bytes()), kCanonicalHex);
  EXPECT_EQ(base::to_hex(VerifiedRoster{}.canonical_bytes()), "000000000000000000000000");
  ASSERT_TRUE(parse_root_pubkey(kRootHex));
  std::string upper(kRootHex);
  for (char& c : upper) c = char(std::toupper(c));
  EXPECT_TRUE(parse_root_pubkey(upper));
  // Too short, not hex, and 32 bytes that are no curve point.
  for (std::string_view bad :
       {kRootHex.substr(2), std::string_view("zz"), std::string_view(""),
        std::string_view("0200000000000000000000000000000000000000000000000000000000000000")}) {
    EXPECT_FALSE(parse_root_pubkey(bad)) << bad;
  }
}

TEST_F(RosterFiles, SignedFileLoadsAndEachFaultIsNamed) {
  auto root = *parse_root_pubkey(kRootHex);
  auto loaded = load_verified_roster(good_roster(), root);
  ASSERT_TRUE(loaded) << display(loaded.error());
  EXPECT_EQ(*loaded, (VerifiedRoster{{filled(0x11), filled(0xa2)}, kEpoch}));

  std::string upper_b = kMemberB;
  for (char& c : upper_b) c = char(std::toupper(c));
  std::string sig(kSigHex);
  sig[0] = sig[0] == '4' ? '5' : '4';
  struct Case {
    const char* what;
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"missing file", (dir_ / "absent.json").string(),
       "roster file unreadable: No such file or directory"},
      {"a directory", dir_.string(), "roster file unreadable: Is a directory"},
      {"not JSON", file("{epoch"), "roster file malformed: "},
      {"no sig", file(R"({"epoch":1,"members":[]})"), "roster file malformed: "},
      {"negative epoch", file(R"({"epoch":-1,"members":[],"sig":""})"), "roster file malformed: "},
      {"key not hex", roster({std::string(64, 'g')}), "roster file malformed: member key not hex"},
      {"odd key", roster({std::string(63, 'a')}), "roster file malformed: member key not hex"},
      {"short key", roster({std::string(62, 'a')}),
       "roster file malformed: member key is not 32 bytes"},
      {"same key in two cases", roster({kMemberA, kMemberB, upper_b}),
       "roster file malformed: duplicate member key"},
      {"126-digit signature", roster({kMemberA, kMemberB}, kSigHex.substr(2)),
       "roster snapshot signature did not verify"},
      {"signature not hex", roster({kMemberA, kMemberB}, std::string(128, 'x')),
       "roster snapshot signature did not verify"},
      {"changed signature", roster({kMemberA, kMemberB}, sig),
       "roster snapshot signature did not verify"},
      {"other epoch", roster({kMemberA, kMemberB}, kSigHex, kEpoch + 1),
       "roster snapshot signature did not verify"},
      {"members reordered", roster({kMemberB, kMemberA}),
       "roster snapshot signature did not verify"},
  };
  for (const auto& c : cases) {
    auto refused = load_verified_roster(c.path, root);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(display(refused.error()).rfind(c.text, 0), 0u)
        << c.what << ": " << display(refused.error());
  }
}

TEST(MembershipLoopback, RuleTable) {
  struct Case {
    const char* addr;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8090", true}, {"127.9.9.9:1", true},     {"[::1]:8090", true},
      {"localhost:8090", true}, {"LOCALHOST", true},       {"localhost", true},
      {"127.0.0.1", true},      {"::1", true},             {"LocalHost:0", true},
      {"localhost:", false},    {"localhost:web", false},  {"0.0.0.0:8090", false},
      {"[::]:8090", false},     {"192.168.1.2:8090", false}, {"", false},
      {"[::1]", false},         {"::ffff:127.0.0.1", false}, {"127.0.0.1:99999", false},
      {"localhost.example:80", false}, {" 127.0.0.1:8090", false},
  };
  for (const auto& c : cases) EXPECT_EQ(addr_is_loopback(c.addr), c.loopback) << c.addr;
}

}  // namespace
}  // namespace messenger_relay_server::membership
