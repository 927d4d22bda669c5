// The real tavrin-relay-server deciding its roster membership at start on a persistent store:
// root-signed roster files that list it or not, refused files, and a chain gateway that gives
// no roster, with and without a declared file fallback.
#include <gtest/gtest.h>

#include <fstream>

#include "base/canonical.h"
#include "base/encoding.h"
#include "core_crypto/signatures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_app/testing/profile_test_support.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace signatures = core_crypto::signatures;
using namespace std::chrono_literals;

// Compared byte for byte with the relay's answer, so key order and spacing count as well as the
// meaning.
constexpr const char* kUnlistedBody = R"({"error":"RelayNotInFinalizedRoster","state":"UNLISTED"})";

// Changes only the hex letters. The result decodes to the same key bytes but is a different
// string, which the duplicate-member case needs.
std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(c));
  return text;
}

// One persistent relay store in a directory of its own, its identity key read once from
// /v1/relay/info, and a roster root key made by the test.
class RelayMembershipE2e : public ::testing::Test {
 protected:
  // The first relay runs without any roster, so its key can be read before a roster naming it is
  // written. It is a local and is gone before the test body starts another relay on the same
  // directory. The 64 hex digits are a 32-byte key.
  void SetUp() override {
    RunningRelay first(env());
    ASSERT_TRUE(first.client);
    ASSERT_TRUE(first.says("membership=DEV_LOCAL roster_source=NONE (data routes served)"));
    auto key = first.identity();
    ASSERT_TRUE(key);
    relay_pubkey_ = *key;
    ASSERT_EQ(relay_pubkey_.size(), 64u);
  }

  // Each relay of a test gets the same directory, and with it the same stored identity. Only
  // `extra` differs from one start to the next.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    return stored_relay_env(dir_.path(), std::move(extra));
  }

  // A roster file of these member keys (hex), signed by the root key unless `sig` is given.
  std::string roster_file(const std::vector<std::string>& members, uint64_t epoch,
                          std::optional<std::string> sig = std::nullopt) {
    // The signature covers this binary form and not the JSON text: the epoch, the member count,
    // then the decoded keys in the order given. The JSON keeps each key as it was spelled, so two
    // spellings of one key are signed as the same bytes twice.
    base::CanonicalWriter canonical;
    canonical.u64(epoch).u32(uint32_t(members.size()));
    std::string list;
    for (const auto& member : members) {
      canonical.raw(MUST(base::from_hex(member)));
      list += (list.empty() ? "\"" : ",\"") + member + "\"";
    }
    const auto& purpose = signatures::kRosterSnapshot;
    if (!sig) {
      sig = base::to_hex(root_.sign(base::as_bytes(purpose.label), signatures::kVersion,
                                    purpose.purpose, canonical.view())
                             .to_bytes());
    }
    // The counter gives each file its own name, roster-0.json, roster-1.json and so on, because a
    // case table writes several before any relay reads one. The temporary stream closes at the end
    // of the statement, so the file is complete when its path is returned.
    auto path = (dir_.path() / ("roster-" + std::to_string(files_++) + ".json")).string();
    std::ofstream(path) << "{\"epoch\":" << epoch << ",\"members\":[" << list << "],\"sig\":\""
                        << *sig << "\"}";
    return path;
  }

  // Pins the key that `roster_file` signs with, so a file refused under this environment is
  // refused for its content or its given signature, not for a wrong root.
  std::map<std::string, std::string> with_roster(const std::string& path) const {
    return env({{"TAVRIN_RELAY_ROSTER_FILE", path},
                {"TAVRIN_RELAY_ROSTER_ROOT_PUBKEY", base::to_hex(root_.public_key_bytes())}});
  }

  messenger_app::testing::TempDir dir_;
  std::string relay_pubkey_;
  signatures::KeyPair root_ = core_crypto::testing::filled_key(0x5a);
  int files_ = 0;
};

TEST_F(RelayMembershipE2e, ARosterFileListingTheRelayMakesItActive) {
  // The relay is the second of two members, so looking at the first entry alone would not find it.
  // The other key is filler.
  RunningRelay relay(with_roster(roster_file({std::string(64, 'c'), relay_pubkey_}, 4)));
  ASSERT_TRUE(relay.client);
  EXPECT_TRUE(relay.says("Tavrin relay: membership=ROSTER_ACTIVE roster_source=FILE (data routes "
                         "served)"));
  EXPECT_NE(relay.get("/v1/admin/stats").status, 503);
}

TEST_F(RelayMembershipE2e, ARosterFileWithoutTheRelayClosesItsDataRoutes) {
  RunningRelay relay(with_roster(roster_file({std::string(64, 'c')}, 4)));
  ASSERT_TRUE(relay.client);
  EXPECT_TRUE(relay.says("membership=UNLISTED roster_source=FILE (data routes 503)"));
  EXPECT_TRUE(relay.warns(
      "Tavrin relay: UNLISTED: this relay's identity key is NOT among the 1 member(s) of roster "
      "epoch 4 (the roster itself verified fine — the mismatch is this relay's identity, not the "
      "file)\n"))
      << relay.process.err();
  for (const char* path : {"/v1/admin/stats", "/v1/mailbox/poll", "/v1/roster/descriptors"}) {
    HttpAnswer refused = relay.get(path);
    EXPECT_EQ(refused.status, 503) << path;
    EXPECT_EQ(refused.body, kUnlistedBody) << path;
  }
  // Closing the data routes leaves health and identity open. The key equals the one read in
  // `SetUp`, which shows that the restart kept the identity.
  EXPECT_EQ(relay.get("/health").status, 200);
  auto info = relay.client->relay_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->relay_pubkey, relay_pubkey_);
}

TEST_F(RelayMembershipE2e, RefusedRosterFilesAreNamed) {
  const std::string me = relay_pubkey_;
  const std::string good = roster_file({me}, 2);
  // An even number of hex digits, 126 for 63 bytes, still decodes. The expected warning is
  // therefore about verification and not about a malformed file.
  std::string short_sig(126, 'a');
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string warning;
  };
  // Each row has one thing wrong. The duplicate list is properly signed, and the file without a
  // root key would be accepted if the key were set.
  const Case cases[] = {
      {"the same key twice", with_roster(roster_file({me, upper(me)}, 2)),
       ": roster file malformed: duplicate member key"},
      {"a 126-digit signature", with_roster(roster_file({me}, 2, short_sig)),
       ": roster snapshot signature did not verify"},
      {"no root key", env({{"TAVRIN_RELAY_ROSTER_FILE", good}}),
       "Tavrin relay: UNLISTED: roster_file " + good +
           " is set but roster_root_pubkey is not — an unpinned roster is unverifiable"},
  };
  for (const auto& c : cases) {
    RunningRelay relay(c.env);
    ASSERT_TRUE(relay.client) << c.what;
    EXPECT_TRUE(relay.says("membership=UNLISTED roster_source=FILE (data routes 503)")) << c.what;
    EXPECT_TRUE(relay.warns(c.warning)) << c.what << "\n" << relay.process.err();
    EXPECT_EQ(relay.get("/v1/admin/stats").status, 503) << c.what;
  }
}

TEST_F(RelayMembershipE2e, AChainGatewayWithoutARosterLeavesTheFileUnreadUnlessDeclared) {
  // This file would make the relay active if it were read, so UNLISTED below proves that it was
  // not.
  const std::string listing_me = roster_file({relay_pubkey_}, 3);
  auto chain = with_roster(listing_me);
  // The spaces around the URL are deliberate: the start-up line must show it trimmed. The test
  // expects no gateway to answer on this loopback port.
  chain["TAVRIN_RELAY_GATEWAY_URL"] = " http://127.0.0.1:1 ";
  chain["TAVRIN_RELAY_CHAIN_GENESIS"] = std::string(64, '0');
  {
    // The block ends the first relay before the second one opens the same directory.
    RunningRelay relay(chain);
    ASSERT_TRUE(relay.client);
    EXPECT_TRUE(relay.says("Tavrin relay: источник ростера — ЦЕПЬ через http://127.0.0.1:1 "
                           "(файловый ростер не читается)"));
    EXPECT_TRUE(relay.says("membership=UNLISTED roster_source=NONE (data routes 503)"));
    EXPECT_TRUE(relay.warns("Tavrin relay: UNLISTED: цепной ростер не получен (шлюз недоступен: "));
    EXPECT_TRUE(relay.warns(") — файловый ростер НЕ ЧИТАЕТСЯ.")) << relay.process.err();
    EXPECT_EQ(relay.get("/v1/admin/stats").status, 503);
  }
  // The one setting that differs from the run above. Height 0 declares the fallback, and the same
  // file now decides membership, while the warning still gives the gateway failure as the reason.
  chain["TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT"] = "0";
  RunningRelay relay(chain);
  ASSERT_TRUE(relay.client);
  EXPECT_TRUE(relay.says("membership=ROSTER_ACTIVE roster_source=FILE_LEGACY_DECLARED (data "
                         "routes served)"));
  EXPECT_TRUE(relay.warns("Tavrin relay: ВНИМАНИЕ: членство решено ФАЙЛОВЫМ ростером по "
                          "объявленному откату с высоты 0, а не цепью (цепь: шлюз недоступен: "))
      << relay.process.err();
  EXPECT_NE(relay.get("/v1/admin/stats").status, 503);
}

}  // namespace
}  // namespace e2e
