// The LAN record on a real profile database: what reads as a record, the checks of `configure`
// and what each refusal leaves behind, the relay settings derived from it, the relay-list reset
// and the mirror onto another identity.
#include "app_lib/lan/lan_config.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/utf8.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"

namespace app_lib::lan {
namespace {

using messenger_app::testing::kLanConfigKey;

namespace t = messenger_app::testing;

// Where the profile keeps its relay lists' root key, the version 2 list's floor and its
// legacy copy.
constexpr std::string_view kRootPubKey = "relay_list_root_pub";
// The entry holds twelve bytes, an eight-byte epoch and then a four-byte version, both big-endian.
// The reset test writes 00…09 followed by 00 00 00 04 and reads back epoch 9 and version 4.
constexpr std::string_view kV2FloorKey = "relay_list_v2_floor";
constexpr std::string_view kV2LegacyKey = "relay_list_v2";
using messenger_app::face::TransportConfig;
using testing::FailingReads;
using testing::test_root_hex;

// The cast matters: `std::toupper` is undefined for a negative `char`. Tests use the upper-case
// key to tell the text kept in the record from the pinned bytes, which come back as lower-case
// hex.
std::string upper(std::string text) {
  for (auto& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Each test gets its own database in its own directory. `dir` is declared before `db` because `db`
// is built from it, and because members are destroyed in reverse order the profile goes away
// before its directory does.
class LanRecord : public ::testing::Test {
 protected:
  // Returns the raw bytes of an entry, without the parsing that `load_cfg` does. The marker keeps
  // a missing entry apart from an empty one; the reset test relies on that when it expects "" for
  // the emptied list.
  std::string stored(std::string_view key) {
    auto value = messenger_store::get_blob(store_of(db), key);
    return value ? std::string(base::as_text(*value)) : "<absent>";
  }
  // Asks the relay session for the pin instead of reading the entry, so it shows the key that
  // relay lists are checked with. The hex is lower-case however the key was typed.
  std::optional<std::string> pinned_hex() {
    auto key = messenger_app::face::core_session().relays().pinned_root(db);
    if (!key) return std::nullopt;
    return base::to_hex(*key);
  }

  t::TempDir dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(dir));
};

// A record counts only when all four members are present as strings. Member order and extra
// members make no difference, while a missing `network`, a null `ca_path`, an array or broken text
// each read as the empty config.
TEST_F(LanRecord, ReadsOnlyAnObjectWithAllFourStrings) {
  const LanConfig full{"https://reg.example", "ab", "/ca.pem", "ttav-closed"};
  struct Case {
    const char* stored;  // nullptr: no entry
    LanConfig read;
  } cases[] = {
      {nullptr, {}},
      {R"({"registry_url":"https://reg.example","root_pubkey_hex":"ab","ca_path":"/ca.pem","network":"ttav-closed"})",
       full},
      {R"({"network":"ttav-closed","extra":{"x":[1]},"ca_path":"/ca.pem","root_pubkey_hex":"ab","registry_url":"https://reg.example"})",
       full},
      {R"({"registry_url":"https://reg.example","root_pubkey_hex":"ab","ca_path":"/ca.pem"})", {}},
      {R"({"registry_url":"https://reg.example","root_pubkey_hex":"ab","ca_path":null,"network":""})",
       {}},
      {R"(["https://reg.example","ab","/ca.pem","ttav-closed"])", {}},
      {"not json", {}},
      {"", {}},
  };
  // The absent case has to stay first in the table: the later cases overwrite one shared entry and
  // nothing deletes it in between.
  for (const auto& c : cases) {
    if (c.stored) t::put(store_of(db), kLanConfigKey, base::as_bytes(std::string_view(c.stored)));
    EXPECT_EQ(load_cfg(core(), db), c.read) << (c.stored ? c.stored : "<absent>");
    // Malformed text is a successful read of an empty config here, just like an absent entry.
    // `read_cfg` reports an error when the store itself fails, as the next test shows.
    EXPECT_EQ(MUST(read_cfg(core(), db)), c.read);
  }
}

TEST_F(LanRecord, AFailingReadIsAnErrorForReadCfgAndEmptyForLoadCfg) {
  // The record is stored before reads start failing, so the empty answers below come from the
  // failure and not from an unconfigured profile.
  ASSERT_TRUE(configure(core(), db, "https://reg.example", test_root_hex(), "", "n"));
  FailingReads failing(store_of(db));
  EXPECT_FALSE(read_cfg(core(), db).has_value());
  // `load_cfg` turns the error into an empty config, so its callers cannot tell a failing store
  // from an unconfigured profile. Code that would overwrite the record on that answer needs
  // `read_cfg`.
  EXPECT_EQ(load_cfg(core(), db), LanConfig{});
  EXPECT_EQ(current_root_hex(core(), db), std::nullopt);
}

// The order of the checks shows in the case where both inputs are bad: an `ftp` URL with a
// 62-digit key gives the key's error, so the URL is judged only after the key has passed.
TEST_F(LanRecord, ConfigureChecksTheKeyThenTheUrl) {
  const std::string key = test_root_hex();
  // This is 64 hex digits, byte 0x02 and then 31 zero bytes, so it passes the length and digit
  // check. The refusal can then only come from the test that the bytes are an Ed25519 key.
  const std::string not_a_point = "02" + std::string(62, '0');
  const std::string https = "https://reg.example";
  struct Case {
    std::string url;
    std::string key;
    std::optional<std::string_view> error;  // none: accepted
  } cases[] = {
      // Keys.
      {https, key, std::nullopt},
      {https, upper(key), std::nullopt},
      {https, "  " + key + "\n", std::nullopt},
      {https, key.substr(1), kRootKeyNotHex},
      {https, key + "0", kRootKeyNotHex},
      {https, "zz" + key.substr(2), kRootKeyNotHex},
      {https, "", kRootKeyNotHex},
      {https, not_a_point, kRootKeyNotEd25519},
      {"ftp://reg.example", key.substr(2), kRootKeyNotHex},
      // Accepted URLs.
      {"https://", key, std::nullopt},
      {"  https://reg.example/v1/  ", key, std::nullopt},
      {"http://localhost:8080/registry", key, std::nullopt},
      {"http://LOCALHOST:8080", key, std::nullopt},
      {"http://user:pw@LOCALHOST:9000/x", key, std::nullopt},
      {"http://user@127.0.0.5:8080/path", key, std::nullopt},
      {"http://127.0.0.1", key, std::nullopt},
      {"http://127.255.255.254:1/", key, std::nullopt},
      {"http://[::1]:8090", key, std::nullopt},
      {"http://localhost?x=1", key, std::nullopt},
      // Refused URLs.
      {"", key, kRegistryUrlRefused},
      {"   ", key, kRegistryUrlRefused},
      {"http://10.0.0.1:8080", key, kRegistryUrlRefused},
      {"http://localhost.evil.example", key, kRegistryUrlRefused},
      {"http://localhost.:80", key, kRegistryUrlRefused},
      {"http://128.0.0.1", key, kRegistryUrlRefused},
      {"http://[::2]:80", key, kRegistryUrlRefused},
      {"HTTPS://reg.example", key, kRegistryUrlRefused},
      {"HTTP://localhost", key, kRegistryUrlRefused},
      {"ftp://localhost", key, kRegistryUrlRefused},
      {"socks5://127.0.0.1:9050", key, kRegistryUrlRefused},
      {"reg.example", key, kRegistryUrlRefused},
      {"http://127.0.0.1:80@relay.example", key, kRegistryUrlRefused},
      // Loopback by the rule, but libcurl would connect elsewhere or not at all.
      {"http://evil.example#@127.0.0.1", key, kRegistryUrlRefused},
      {"http://[::1]evil.example:80/", key, kRegistryUrlRefused},
      {"http:// localhost/", key, kRegistryUrlRefused},
      {"http://localhost\t:80/", key, kRegistryUrlRefused},
      {"http://localhost:99999/", key, kRegistryUrlRefused},
      {"http://localhost:80\\evil.example/", key, kRegistryUrlRefused},
      {"http://localhost:8080;evil.example", key, kRegistryUrlRefused},
      {"http://localhost@evil.example@127.0.0.1", key, kRegistryUrlRefused},
      // libcurl spells this host "::1": another reading of the text, so refused too.
      {"http://[0:0:0:0:0:0:0:1]:80", key, kRegistryUrlRefused},
  };
  // Refusals all go to one database, which must stay empty; each acceptance pins anew.
  t::TempDir refused_dir;
  auto refused_db = messenger_app::face::profile_over(t::scratch_db(refused_dir));
  for (const auto& c : cases) {
    SCOPED_TRACE("url '" + c.url + "' key '" + c.key + "'");
    // The accepted cases all use the same key, so a pin left over from an earlier case would hide
    // a call that pinned nothing. Deleting it first makes `pinned_hex` below speak for this case
    // alone.
    ASSERT_TRUE(messenger_store::delete_blob(store_of(db), kRootPubKey));
    auto done = configure(core(), c.error ? refused_db : db, c.url, c.key, "", "");
    if (c.error) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), *c.error);
      // Neither the pin nor the record may exist after a refusal, which shows that both checks
      // come before the first write.
      EXPECT_FALSE(messenger_store::get_blob(store_of(refused_db), kRootPubKey).has_value());
      EXPECT_FALSE(messenger_store::get_blob(store_of(refused_db), kLanConfigKey).has_value());
    } else {
      ASSERT_TRUE(done.has_value()) << done.error();
      EXPECT_EQ(pinned_hex(), key);
      // Only the surrounding blanks are removed. Trailing slashes, the user part and the case of
      // the host stay in the record as they were typed.
      EXPECT_EQ(load_cfg(core(), db).registry_url, base::trim(c.url));
    }
  }
}

// Compares the stored bytes exactly, so the member order is fixed as well as the values. The three
// trailing slashes survive here; they are dropped later, when the relay settings are derived.
TEST_F(LanRecord, ConfigureStoresTheTrimmedTextsInOrderAndPinsTheKey) {
  const std::string key = upper(test_root_hex());
  ASSERT_TRUE(configure(core(), db, " http://localhost:8080/// ", " " + key + " ", " /etc/ca.pem\t",
                        " n1 "));
  EXPECT_EQ(stored(kLanConfigKey),
            R"({"registry_url":"http://localhost:8080///","root_pubkey_hex":")" + key +
                R"(","ca_path":"/etc/ca.pem","network":"n1"})");
  // One key has two spellings after this call: the pin is held as bytes and prints in lower case,
  // while `current_root_hex` returns the record's text in upper case. Comparing the two as strings
  // needs one case first.
  EXPECT_EQ(pinned_hex(), test_root_hex());
  EXPECT_EQ(current_root_hex(core(), db), key);

  // A second call replaces the whole record. The empty `ca_path` and `network` overwrite
  // "/etc/ca.pem" and "n1" instead of leaving them in place.
  ASSERT_TRUE(configure(core(), db, "https://reg.example", test_root_hex(), "", ""));
  EXPECT_EQ(load_cfg(core(), db), (LanConfig{"https://reg.example", test_root_hex(), "", ""}));
}

// `configure` writes the pin first and the record second, and the pin is not rolled back when the
// second write fails. The profile then has key 2 pinned beside a record that still names key 1.
TEST_F(LanRecord, AFailedStoreLeavesTheNewKeyPinnedAndTheOldRecord) {
  ASSERT_TRUE(configure(core(), db, "https://old.example", test_root_hex(1), "", "old"));
  const LanConfig old = load_cfg(core(), db);
  // Only writes to the record's entry are refused, so the pin that comes before it still succeeds.
  t::refuse_kv_writes(store_of(db), std::string(kLanConfigKey));
  auto done = configure(core(), db, "https://new.example", test_root_hex(2), "", "new");
  ASSERT_FALSE(done.has_value());
  // The store's own message reaches the caller in this failure, unlike a failed pin, which gives
  // the fixed text "Store".
  EXPECT_NE(done.error().find("injected"), std::string::npos) << done.error();
  EXPECT_EQ(pinned_hex(), test_root_hex(2));
  EXPECT_EQ(load_cfg(core(), db), old);
}

// With the pin refused, `configure` stops before the record, so the profile stays unconfigured
// rather than holding a record whose key was not pinned.
TEST_F(LanRecord, AFailedPinIsStoreAndStoresNoRecord) {
  t::refuse_kv_writes(store_of(db), std::string(kRootPubKey));
  auto done = configure(core(), db, "https://reg.example", test_root_hex(), "", "");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "Store");
  EXPECT_EQ(stored(kLanConfigKey), "<absent>");
}

TEST_F(LanRecord, RelaySettingsComeFromTheRecordAndTheTransport) {
  const LanConfig record{"https://reg.example/v1///", "k", "", "  "};
  auto plain = settings_over(core(), db, record, TransportConfig::direct());
  EXPECT_EQ(plain.registry_url, "https://reg.example/v1");
  EXPECT_EQ(plain.network, kDefaultNetworkName);
  EXPECT_TRUE(plain.relays.empty());
  EXPECT_FALSE(plain.use_cached_list);
  EXPECT_FALSE(plain.use_onion);

  // The onion flag comes from the transport, here the `true` given to `socks5`, and not from the
  // record. The network name is trimmed in the same step.
  auto proxied = settings_over(core(), db, {"https://r", "k", "", " ttav-closed "},
                               TransportConfig::socks5("127.0.0.1:9050", true));
  EXPECT_EQ(proxied.network, "ttav-closed");
  EXPECT_TRUE(proxied.use_onion);

  // With no relay source at all, the self-hosted relay stands in.
  t::put(store_of(db), "my_mailbox", base::as_bytes(std::string_view("mb-1")));
  ASSERT_TRUE(messenger_app::face::core_session().relays().set_self_host_relay(
      db, "https://mine.example:8443"));
  // The record is the same one that gave an empty relay list above, so the relay here comes from
  // the profile database and not from the record.
  EXPECT_EQ(settings_over(core(), db, record, TransportConfig::direct()).relays,
            std::vector<std::string>{"https://mine.example:8443"});

  // settings() reads the stored record, which keeps its blank network.
  ASSERT_TRUE(configure(core(), db, "https://reg.example/", test_root_hex(), "", ""));
  EXPECT_EQ(settings(core(), db).registry_url, "https://reg.example");
  EXPECT_EQ(settings(core(), db).network, kDefaultNetworkName);
  // The default network name is filled in while the settings are derived and is not written back,
  // so code reading the record directly still has to handle an empty name.
  EXPECT_EQ(load_cfg(core(), db).network, "");
}

TEST_F(LanRecord, ResetForgetsTheListButKeepsItsFloorsTheRecordAndThePin) {
  ASSERT_TRUE(configure(core(), db, "https://reg.example", test_root_hex(), "", "n"));
  const LanConfig record = load_cfg(core(), db);
  // Epoch 9 in the first eight bytes and version 4 in the last four. Both must survive the reset,
  // so that forgetting a list does not also forget how new it was.
  base::Bytes floor = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 4};
  t::put(store_of(db), kV2FloorKey, floor);
  t::put(store_of(db), kV2LegacyKey, base::as_bytes(std::string_view("{\"list\":1}")));
  // The second round resets a profile whose list is already gone, so calling `reset` again must
  // succeed and change nothing.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(reset(core(), db));
    EXPECT_EQ(messenger_app::face::core_session().relays().stored_list_epoch(db), 9u);
    EXPECT_EQ(messenger_app::face::core_session().relays().stored_list_version(db), 4u);
    // The entry is emptied, not deleted: `stored` would give "<absent>" for a missing one.
    EXPECT_EQ(stored(kV2LegacyKey), "");
    EXPECT_EQ(load_cfg(core(), db), record);
    EXPECT_EQ(pinned_hex(), test_root_hex());
  }
  // The pattern covers the whole group of `relay_list_` entries, so the test does not depend on
  // which of them `reset` writes.
  t::refuse_kv_writes(store_of(db), "relay_list_%");
  auto failed = reset(core(), db);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Store");
}

TEST_F(LanRecord, MirrorCopiesAConfiguredRecordOnly) {
  t::TempDir other_dir;
  auto target = messenger_app::face::profile_over(t::scratch_db(other_dir));
  // Mirroring from an unconfigured profile is a success that writes nothing, so a caller need not
  // check the source first.
  ASSERT_TRUE(mirror_config(core(), db, target));
  EXPECT_FALSE(messenger_store::get_blob(store_of(target), kLanConfigKey).has_value());

  ASSERT_TRUE(configure(core(), db, "https://reg.example", test_root_hex(), "/ca.pem", "n"));
  ASSERT_TRUE(mirror_config(core(), db, target));
  EXPECT_EQ(load_cfg(core(), target), load_cfg(core(), db));
  // The pin has to travel with the record. Copying only the record would leave the target naming a
  // root key that its relay lists are not checked against.
  EXPECT_EQ(messenger_app::face::core_session().relays().pinned_root(target),
            messenger_app::face::core_session().relays().pinned_root(db));
}

}  // namespace
}  // namespace app_lib::lan
