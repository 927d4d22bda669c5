/*
 * Checks how a profile's gateway settings are trimmed, stored and read back, and how a list of
 * bootstrap entries fills them in. Tests read the stored keys directly, so a wrong write shows
 * even where the loader would hide it. Seeding rests on a marker kept beside the address pair: a
 * pair that still matches the marker may be replaced by a later list, and a stored pair that
 * differs from it counts as chosen by hand. Steps inside a test build on each other, since the
 * pair and marker left by one call decide the next.
 */
#include "messenger_app/registration/gateway_config.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::put;
using messenger_app::testing::put_text;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using messenger_registration::bootstrap::BootstrapGateway;
using namespace gateway_seeding;

// A hex SHA-256 digest has 64 digits, so this default passes as a pin, while the "xyz" in the
// seeding test does not.
const std::string kPinA(64, 'a');
const std::string kPinB(64, 'b');

// "<absent>" also stands for bytes that are not UTF-8, because blob_str returns no value for both.
std::string stored(messenger_store::EncryptedDb& db, std::string_view key) {
  return blob_str(db, key).value_or("<absent>");
}

BootstrapGateway gateway_entry(std::string url, std::string op, std::optional<std::string> pin = kPinA) {
  return {.url = std::move(url), .operator_name = std::move(op), .spki_sha256 = std::move(pin)};
}

// Members are built in declaration order, so dir has to stay above db, whose initialiser uses it.
class GatewayConfigStore : public ::testing::Test {
 protected:
  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
};

TEST(GatewayTargets, OrderAndDuplicates) {
  struct Case {
    std::string url, backup;
    std::vector<std::string> targets;
  } cases[] = {
      {" https://a ", "https://b", {"https://a", "https://b"}},
      {"https://a", " https://a\t", {"https://a"}},
      {"", "https://b", {"https://b"}},
      {" ", "\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gateway_targets({.url = c.url, .backup_url = c.backup}), c.targets) << c.url;
}

TEST_F(GatewayConfigStore, LoadSaveAndDefaults) {
  EXPECT_EQ(load_gateway(db), GatewayConfig{});
  put_text(db, kGatewayTrustKey, "Official");
  put_text(db, kNetworkKey, "");
  put(db, kGatewayUrlKey, base::Bytes{0xff, 0xfe});  // not UTF-8: absent
  GatewayConfig loaded = load_gateway(db);
  EXPECT_EQ(loaded.trust, GatewayTrust::Unknown);
  EXPECT_EQ(loaded.network, "testnet");
  EXPECT_EQ(loaded.url, "");

  ASSERT_TRUE(save_gateway(db, {.url = " https://a/ ", .backup_url = " https://b",
                                .trust = GatewayTrust::SelfHosted, .network = " devnet "})
                  .has_value());
  EXPECT_EQ(stored(db, kGatewayUrlKey), "https://a/");
  EXPECT_EQ(stored(db, kGatewayBackupKey), "https://b");
  EXPECT_EQ(stored(db, kGatewayTrustKey), "self-hosted");
  EXPECT_EQ(stored(db, kNetworkKey), "devnet");
  EXPECT_EQ(gateway_targets_from_db(db), (std::vector<std::string>{"https://a/", "https://b"}));

  // A load followed by a save does not keep an unrecognised trust text: it is read as Unknown and
  // written back as "unknown".
  put_text(db, kGatewayTrustKey, "Official");
  ASSERT_TRUE(save_gateway(db, load_gateway(db)).has_value());
  EXPECT_EQ(stored(db, kGatewayTrustKey), "unknown");
}

TEST_F(GatewayConfigStore, ActiveSlot) {
  EXPECT_EQ(active_gateway_status(db), (std::pair<std::string, std::string>{"none", ""}));
  ASSERT_TRUE(save_gateway(db, {.url = "https://a", .backup_url = "https://a"}).has_value());
  struct Case {
    std::string noted;
    std::string slot;
  } cases[] = {{" https://a ", "primary"}, {"", "none"}, {"https://c", "other"}};
  // The slot is worked out from the saved pair; with the same address in both slots, the primary
  // wins. An empty note gives "none", and an address in neither slot is still returned, as
  // "other".
  for (const auto& c : cases) {
    note_active_gateway(db, c.noted);
    EXPECT_EQ(active_gateway_status(db),
              (std::pair<std::string, std::string>{c.slot, std::string(base::trim(c.noted))}));
  }
  ASSERT_TRUE(save_gateway(db, {.url = "https://a", .backup_url = " https://b "}).has_value());
  note_active_gateway(db, "https://b");
  EXPECT_EQ(active_gateway_status(db).first, "backup");
}

TEST_F(GatewayConfigStore, SeedingFromTheBootstrapFile) {
  put_text(db, messenger_store::kAccountKindKey, "open");
  // Unpinned and badly pinned entries never become candidates, even first in the file.
  std::vector<BootstrapGateway> two_operators = {
      gateway_entry("https://u.example", "op1", std::nullopt), gateway_entry("https://x.example", "op1", "xyz"),
      gateway_entry("https://g1.example/", " op1 "), gateway_entry("https://g2.example", "op1"),
      gateway_entry("https://g3.example", "op2")};
  // The first well-pinned entry becomes the primary, here g1 with its final slash removed. Another
  // operator is preferred for the backup: " op1 " is trimmed to "op1", so g2 counts as the same
  // operator and g3 is taken.
  EXPECT_EQ(seed_gateways_from_bootstrap(db, two_operators),
            GatewaySeeding(Seeded{"https://g1.example", "https://g3.example"}));
  EXPECT_EQ(stored(db, kGatewaySeededKey), "https://g1.example\nhttps://g3.example");
  EXPECT_EQ(seed_gateways_from_bootstrap(db, two_operators), GatewaySeeding(Unchanged{}));

  // One operator: the first two pinned gateways.
  std::vector<BootstrapGateway> one_operator = {gateway_entry("https://g4.example", "op"),
                                                gateway_entry("https://g5.example", "op"),
                                                gateway_entry("https://g6.example", "op")};
  // The stored pair still equals the marker, so a new list may replace it. With no second operator
  // to choose, the backup comes from the same one.
  EXPECT_EQ(seed_gateways_from_bootstrap(db, one_operator),
            GatewaySeeding(Seeded{"https://g4.example", "https://g5.example"}));

  // A single pinned gateway: no backup; the marker without a backup part still counts.
  std::vector<BootstrapGateway> single = {gateway_entry("https://g7.example", "op")};
  EXPECT_EQ(seed_gateways_from_bootstrap(db, single),
            GatewaySeeding(Seeded{"https://g7.example", ""}));
  put_text(db, kGatewaySeededKey, "https://g7.example");
  EXPECT_EQ(seed_gateways_from_bootstrap(db, single), GatewaySeeding(Unchanged{}));
  EXPECT_EQ(seed_gateways_from_bootstrap(db, one_operator),
            GatewaySeeding(Seeded{"https://g4.example", "https://g5.example"}));

  EXPECT_EQ(seed_gateways_from_bootstrap(db, std::vector{gateway_entry("https://u", "op", std::nullopt)}),
            GatewaySeeding(NoPinnedGateway{}));

  // A stored pair that is not the seeded one was set by hand.
  put_text(db, kGatewayUrlKey, "https://mine.example");
  // Changing the primary alone is enough: the marker still names g4 and g5, so the pair no longer
  // matches it.
  EXPECT_EQ(seed_gateways_from_bootstrap(db, single), GatewaySeeding(KeptByHand{}));
  EXPECT_EQ(stored(db, kGatewayUrlKey), "https://mine.example");
}

TEST_F(GatewayConfigStore, SeedingLeavesHandSetAndVazovoProfilesAlone) {
  std::vector<BootstrapGateway> file = {gateway_entry("https://g1.example", "op")};
  put_text(db, messenger_store::kAccountKindKey, " GHOST ");
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file), GatewaySeeding(Skipped{}));
  // 0xc3 opens a two-byte UTF-8 sequence that never continues. An unreadable kind is skipped
  // rather than taken as ordinary, as it might belong to a ghost account.
  put(db, messenger_store::kAccountKindKey, base::Bytes{0xc3});
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file), GatewaySeeding(Skipped{}));  // kind unread
  // A kind kept as a value that is no bytes may be an onion-only account's too.
  ASSERT_TRUE(db.connection()
                  .execute("INSERT OR REPLACE INTO security_state(key, value) "
                           "VALUES ('account_kind', 'open')")
                  .has_value());
  // The word is the same "open" that passes once put_text stores it below; the type of the stored
  // value alone causes the skip.
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file), GatewaySeeding(Skipped{}));
  put_text(db, messenger_store::kAccountKindKey, "open");
  put_text(db, kGatewaySeededKey, "manual");
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file), GatewaySeeding(KeptByHand{}));
  EXPECT_EQ(stored(db, kGatewayUrlKey), "<absent>");
  // A marker that cannot be read ends in an error naming its key; taking it as missing could
  // overwrite a choice made by hand.
  put(db, kGatewaySeededKey, base::Bytes{0xc3});
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file),
            GatewaySeeding(ReadFailed{"reg_gateway_seeded: не UTF-8"}));

  // A profile that never stored a kind is an ordinary one and gets the file's gateway.
  for (auto key : {messenger_store::kAccountKindKey, kGatewaySeededKey})
    ASSERT_TRUE(messenger_store::delete_blob(db, key));
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file), GatewaySeeding(Seeded{"https://g1.example", ""}));
}

// The failure is forced on the marker, yet the address is missing afterwards too. A pair kept
// without its marker could not be recognised as seeded later.
TEST_F(GatewayConfigStore, SeedingWriteFailureKeepsNothing) {
  put_text(db, messenger_store::kAccountKindKey, "open");
  messenger_app::testing::refuse_kv_writes(db, "reg_gateway_seeded");
  auto seeding = seed_gateways_from_bootstrap(db, std::vector{gateway_entry("https://g1.example", "op")});
  ASSERT_TRUE(std::holds_alternative<WriteFailed>(seeding));
  EXPECT_TRUE(std::get<WriteFailed>(seeding).text.starts_with("reg_gateway_seeded: "));
  EXPECT_EQ(stored(db, kGatewayUrlKey), "<absent>");
}

TEST_F(GatewayConfigStore, SavingByHand) {
  put_text(db, messenger_store::kAccountKindKey, "open");
  std::vector<BootstrapGateway> file = {gateway_entry("https://g1.example", "op"),
                                        gateway_entry("https://g2.example", "op2")};
  ASSERT_EQ(seed_gateways_from_bootstrap(db, file),
            GatewaySeeding(Seeded{"https://g1.example", "https://g2.example"}));

  // The seeded pair saved again stays seeded: a later file may still replace it.
  ASSERT_TRUE(save_gateway_by_human(db, {.url = " https://g1.example", .backup_url = "https://g2.example "})
                  .has_value());
  // Both addresses are trimmed before the comparison with the marker, so stray blanks do not turn
  // the pair into a manual one.
  EXPECT_EQ(stored(db, kGatewaySeededKey), "https://g1.example\nhttps://g2.example");
  EXPECT_EQ(seed_gateways_from_bootstrap(db, std::vector{gateway_entry("https://g3.example", "op")}),
            GatewaySeeding(Seeded{"https://g3.example", ""}));

  ASSERT_TRUE(save_gateway_by_human(db, {.url = "https://mine.example"}).has_value());
  EXPECT_EQ(stored(db, kGatewaySeededKey), "manual");
  EXPECT_EQ(seed_gateways_from_bootstrap(db, file), GatewaySeeding(KeptByHand{}));
}

TEST_F(GatewayConfigStore, SavingByHandIsAllOrNothing) {
  messenger_app::testing::refuse_kv_writes(db, "reg_gateway_seeded");
  auto saved = save_gateway_by_human(db, {.url = "https://mine.example"});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("reg_gateway_seeded: ")) << saved.error();
  EXPECT_EQ(stored(db, kGatewayUrlKey), "<absent>");
}

TEST_F(GatewayConfigStore, SmallTexts) {
  EXPECT_EQ(hex(base::Bytes{0xAB, 0x01}), "ab01");
  EXPECT_EQ(unhex("aBc1"), (base::Bytes{0xab, 0xc1}));
  EXPECT_EQ(unhex("abc"), std::nullopt);
  EXPECT_EQ(unhex("zz"), std::nullopt);
  EXPECT_EQ(unhex(""), base::Bytes{});

  // blob_str returns the text untouched and folds bad UTF-8 into "no value". blob_str_strict
  // trims, turns a missing key into empty text and reports bad UTF-8 as an error, so its callers
  // can tell damaged from missing.
  put_text(db, "k", " \n value \n");
  EXPECT_EQ(blob_str(db, "k"), " \n value \n");
  EXPECT_EQ(blob_str_strict(db, "k").value(), "value");
  EXPECT_EQ(blob_str_strict(db, "absent").value(), "");
  put(db, "bad", base::Bytes{0xff});
  EXPECT_EQ(blob_str(db, "bad"), std::nullopt);
  EXPECT_EQ(blob_str_strict(db, "bad").error(), "bad: не UTF-8");
  EXPECT_GT(now_secs(), 1700000000u);
}

}  // namespace
}  // namespace messenger_app::registration
