// The shipped defaults and the operator anchors on real profile databases: the strict reader,
// the CA path of a defaults file, which file decides, fail-closed refusals, the environment's
// variables, and a store that cannot read the record.
#include "app_lib/lan/lan_defaults.h"

#include <gtest/gtest.h>

#include <deque>

#include "app_lib/lan/lan_config.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"

namespace app_lib::lan {
namespace {

using messenger_app::testing::kLanConfigKey;

namespace fs = std::filesystem;
namespace t = messenger_app::testing;

// Where the profile keeps the pinned root key of its relay lists.
constexpr std::string_view kRelayListRootKey = "relay_list_root_pub";
using Kind = LanBootstrapOutcome::Kind;
using testing::test_root_hex;
using testing::write_text;

// Parse refusals start with this text, which lets the bootstrap tests tell a file that did not
// parse from one that parsed and was then refused by `configure`.
constexpr std::string_view kParseError = "lan-defaults.json parse error: ";

// `more` is pasted in unescaped after the root key, so it must begin with a comma: `,"network":7`
// gives `{"registry_url":…,"root_pubkey_hex":…,"network":7}`. The two values are not escaped
// either and must contain no quotes or backslashes.
std::string defaults_json(std::string_view registry, std::string_view root,
                          std::string_view more = "") {
  return R"({"registry_url":")" + std::string(registry) + R"(","root_pubkey_hex":")" +
         std::string(root) + "\"" + std::string(more) + "}";
}

TEST(LanDefaultsFile, ParsesTheStrictFormat) {
  struct Case {
    std::string text;
    std::optional<LanDefaults> parsed;  // none: refused
    // An empty part is found in every message, so those cases check only the common prefix and
    // leave the parser's wording open.
    std::string error_part;
  } cases[] = {
      {defaults_json(" https://r ", "ab", R"(,"network":"n","ca_path":"ca.pem","x":[{}])"),
       LanDefaults{" https://r ", "ab", "n", "ca.pem"}},
      {defaults_json("https://r", "ab", R"(,"chain_id":"ttav-closed")"),
       LanDefaults{"https://r", "ab", "ttav-closed", ""}},
      {defaults_json("https://r", "ab"), LanDefaults{"https://r", "ab", "", ""}},
      {defaults_json("https://r", "ab", R"(,"x":1,"x":2)"), LanDefaults{"https://r", "ab", "", ""}},
      {R"({"root_pubkey_hex":"ab"})", std::nullopt, "missing field `registry_url`"},
      {R"({"registry_url":"https://r"})", std::nullopt, "missing field `root_pubkey_hex`"},
      {defaults_json("https://r", "ab", R"(,"registry_url":"https://s")"), std::nullopt,
       "duplicate field `registry_url`"},
      {defaults_json("https://r", "ab", R"(,"network":"a","chain_id":"b")"), std::nullopt,
       "duplicate field `network`"},
      {defaults_json("https://r", "ab", R"(,"network":7)"), std::nullopt, "network"},
      {defaults_json("https://r", "ab", R"(,"ca_path":null)"), std::nullopt, "ca_path"},
      {R"(["https://r","ab"])", std::nullopt, ""},
      {"{", std::nullopt, ""},
      {defaults_json("https://r", "ab") + " trailing", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_defaults(base::as_bytes(std::string_view(c.text)));
    if (c.parsed) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_TRUE(parsed.error().starts_with(kParseError)) << parsed.error();
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
  }
}

// A relative CA path is trimmed and joined to the defaults file's directory, and an absolute one
// is kept. An empty path means "use the `ca.crt` beside the file, if there is one", so existence
// matters only in that case.
TEST(LanDefaultsFile, TheCaPathIsResolvedAgainstTheFilesDirectory) {
  t::TempDir root;
  const fs::path with_ca = root.path() / "with";
  // This directory also holds a `ca.crt`, yet an empty path resolves to nothing here because of
  // the `.mount_tavrin` directory above it. Naming "ca.crt" in the file still resolves to it.
  const fs::path mounted = root.path() / ".mount_tavrin" / "res";
  for (const auto& dir : {with_ca, mounted}) {
    fs::create_directories(dir);
    write_text(dir / "ca.crt", "pem");
  }
  // Never created on disk. The explicit paths below it still resolve, which shows that a named CA
  // file is not required to exist at this point.
  const fs::path plain = root.path() / "plain";
  struct Case {
    fs::path file;
    std::string ca_path;
    std::string resolved;
  } cases[] = {
      {plain / "lan-defaults.json", "/abs/ca.pem", "/abs/ca.pem"},
      {plain / "lan-defaults.json", " certs/ca.pem ", (plain / "certs/ca.pem").string()},
      {plain / "lan-defaults.json", "", ""},
      {with_ca / "lan-defaults.json", "", (with_ca / "ca.crt").string()},
      {with_ca / "lan-defaults.json", "other.pem", (with_ca / "other.pem").string()},
      {mounted / "lan-defaults.json", "", ""},
      {mounted / "lan-defaults.json", "ca.crt", (mounted / "ca.crt").string()},
      {"lan-defaults.json", "x.pem", "./x.pem"},
  };
  // "other.pem" does not exist in `with_ca` either and is returned in preference to the `ca.crt`
  // that does: a named path is not replaced by the default. A bare file name takes "." as its
  // directory, giving "./x.pem".
  for (const auto& c : cases)
    EXPECT_EQ(resolve_ca_path(c.file, c.ca_path), c.resolved) << c.file << " " << c.ca_path;
}

class LanBootstrap : public ::testing::Test {
 protected:
  // A shipped directory, by name, with its defaults file when `text` is given.
  fs::path shipped(std::string_view name, std::optional<std::string> text = std::nullopt) {
    auto dir = root.path() / name;
    fs::create_directories(dir);
    // Without text the directory exists but holds no defaults file, which is a different case from
    // a directory that is absent.
    if (text) write_text(dir / kDefaultsFileName, *text);
    return dir;
  }
  // Both entries are checked because `configure` pins the key before it stores the record. Looking
  // at the record alone would miss a call that stopped halfway.
  bool untouched() {
    return !messenger_store::get_blob(store_of(db), kLanConfigKey) &&
           !messenger_store::get_blob(store_of(db), kRelayListRootKey);
  }

  t::TempDir root;
  t::TempDir db_dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(db_dir));
  const std::string key = test_root_hex();
};

TEST_F(LanBootstrap, TheFirstReadableDefaultsFileDecides) {
  auto empty = shipped("empty");
  auto as_dir = shipped("as-dir");
  // A directory that bears the defaults file's name cannot be read as a file, so the search passes
  // over it as it does over a missing one.
  fs::create_directories(as_dir / kDefaultsFileName);
  // Three ways of having no file: no directory, a directory without the file, and a directory in
  // the file's place. Together they give `NoDefaults`, not a refusal.
  const std::vector<fs::path> nothing{root.path() / "absent", empty, as_dir};
  EXPECT_EQ(bootstrap_from_defaults(core(), db, nothing),
            (LanBootstrapOutcome{Kind::NoDefaults, ""}));
  EXPECT_TRUE(untouched());

  // An invalid file ahead of a valid one is refused and the valid one never looked at.
  auto invalid = shipped("invalid", "{\"registry_url\":");
  // The blanks around the URL and the network are deliberate: the parser keeps them, and the
  // record expected at the end of this test has them trimmed.
  auto valid = shipped("valid", defaults_json(" https://reg.example ", key,
                                              R"(,"chain_id":" ttav-closed ")"));
  // The defaults name no CA, so this neighbouring file is what puts a CA path into the record.
  write_text(valid / "ca.crt", "pem");
  auto refused = bootstrap_from_defaults(core(), db, std::vector{empty, invalid, valid});
  EXPECT_EQ(refused.kind, Kind::Rejected);
  EXPECT_TRUE(refused.reason.starts_with(kParseError)) << refused.reason;
  EXPECT_TRUE(untouched());

  // A file that configure refuses is refused with its text.
  auto bad_url = shipped("bad-url", defaults_json("http://10.0.0.1", key));
  // The search stops at the first file that can be read, even when its contents are then refused.
  // Here `valid` stands second and is not used, so a bad file cannot be bypassed by a good one
  // behind it.
  EXPECT_EQ(bootstrap_from_defaults(core(), db, std::vector{bad_url, valid}),
            (LanBootstrapOutcome{Kind::Rejected, std::string(kRegistryUrlRefused)}));
  EXPECT_TRUE(untouched());

  // The same `valid` directory now configures the profile because only an empty one stands before
  // it.
  EXPECT_EQ(bootstrap_from_defaults(core(), db, std::vector{empty, valid}),
            (LanBootstrapOutcome{Kind::Configured, ""}));
  EXPECT_EQ(load_cfg(core(), db),
            (LanConfig{"https://reg.example", key, (valid / "ca.crt").string(), "ttav-closed"}));
}

// The plain call keeps an existing record whatever the shipped file says, and the forced call
// replaces it. The second file carries another root key, so forcing must also get past the pin
// made by the first.
TEST_F(LanBootstrap, AConfiguredProfileIsLeftAloneUnlessForced) {
  auto first = shipped("first", defaults_json("https://first.example", key));
  auto second = shipped("second", defaults_json("https://second.example", test_root_hex(7)));
  ASSERT_EQ(bootstrap_from_defaults(core(), db, std::vector{first}).kind, Kind::Configured);
  EXPECT_EQ(bootstrap_from_defaults(core(), db, std::vector{second}).kind, Kind::AlreadyConfigured);
  EXPECT_EQ(load_cfg(core(), db).registry_url, "https://first.example");

  EXPECT_EQ(bootstrap_from_defaults_forced(core(), db, std::vector{second}).kind, Kind::Configured);
  EXPECT_EQ(load_cfg(core(), db).registry_url, "https://second.example");
  EXPECT_EQ(bootstrap_from_defaults_forced(core(), db, std::vector<fs::path>{}).kind,
            Kind::NoDefaults);
}

// The operator anchors of the environment, set for the life of the value.
struct Anchors {
  // A null pointer stands for an unset variable and "" for one that is set but empty. The tests
  // need both, since an empty file variable must count as no file.
  const char* file = nullptr;
  const char* registry_url = nullptr;
  const char* root_pubkey_hex = nullptr;
  const char* swarm_ca = nullptr;
  const char* tls_ca = nullptr;
  const char* network = nullptr;
};
class AnchorEnvironment {
 public:
  // All six variables are given a guard, including those the case leaves null, so values already
  // present in the environment of the test run cannot decide a case.
  explicit AnchorEnvironment(const Anchors& a) {
    guards_.emplace_back("TAVRIN_ANCHORS_FILE", a.file);
    guards_.emplace_back("TAVRIN_REGISTRY_URL", a.registry_url);
    guards_.emplace_back("TAVRIN_ROOT_PUBKEY_HEX", a.root_pubkey_hex);
    guards_.emplace_back("TAVRIN_SWARM_CA_FILE", a.swarm_ca);
    guards_.emplace_back("TAVRIN_TLS_CA_FILE", a.tls_ca);
    guards_.emplace_back("TAVRIN_NETWORK", a.network);
  }

 private:
  // A deque constructs each guard in place and does not relocate it as more are added, so the
  // guard type need not be movable, as it would have to be in a vector.
  std::deque<t::EnvGuard> guards_;
};

// A non-empty file variable decides alone: when that file is missing or invalid the result is a
// refusal, even with complete variables beside it. Otherwise the URL and the key must both be set,
// not blank and valid text, or there are no anchors; "\xff" is not UTF-8 and counts as absent.
TEST_F(LanBootstrap, OperatorAnchorsComeFromTheFileElseTheVariables) {
  auto anchors_dir = shipped("anchors", defaults_json("https://file.example", key,
                                                      R"(,"network":"f","ca_path":"ca.pem")"));
  // `Anchors` stores bare pointers, so these strings have to be named locals that outlive the
  // table; `c_str()` of a temporary would dangle.
  const std::string file = (anchors_dir / kDefaultsFileName).string();
  const std::string missing = (root.path() / "missing.json").string();
  // Valid JSON of the wrong kind, so the refusal names the array at byte 0 instead of a syntax
  // error.
  const std::string invalid = shipped("invalid", "[]").string() + "/" + std::string(kDefaultsFileName);
  // Of the two CA variables the swarm one wins when it is not blank: " /swarm.pem " is stored
  // trimmed although `tls_ca` is set too, while "  " falls through to "/tls.pem".
  struct Case {
    Anchors env;
    LanBootstrapOutcome outcome;
    std::optional<LanConfig> record;
  } cases[] = {
      {{}, {Kind::NoAnchors, ""}, std::nullopt},
      {{.file = file.c_str(), .registry_url = "https://vars.example", .root_pubkey_hex = key.c_str()},
       {Kind::Configured, ""},
       LanConfig{"https://file.example", key, (anchors_dir / "ca.pem").string(), "f"}},
      {{.file = missing.c_str(), .registry_url = "https://vars.example", .root_pubkey_hex = key.c_str()},
       {Kind::Rejected, "TAVRIN_ANCHORS_FILE unreadable: No such file or directory"},
       std::nullopt},
      {{.file = invalid.c_str()},
       {Kind::Rejected, std::string(kParseError) + "expected an object, found an array (at byte 0)"},
       std::nullopt},
      {{.file = "", .registry_url = " https://vars.example ", .root_pubkey_hex = key.c_str(),
        .swarm_ca = " /swarm.pem ", .tls_ca = "/tls.pem", .network = " v "},
       {Kind::Configured, ""},
       LanConfig{"https://vars.example", key, "/swarm.pem", "v"}},
      {{.registry_url = "https://vars.example", .root_pubkey_hex = key.c_str(), .swarm_ca = "  ",
        .tls_ca = "/tls.pem"},
       {Kind::Configured, ""},
       LanConfig{"https://vars.example", key, "/tls.pem", ""}},
      {{.registry_url = "https://vars.example"}, {Kind::NoAnchors, ""}, std::nullopt},
      {{.registry_url = "https://vars.example", .root_pubkey_hex = " "},
       {Kind::NoAnchors, ""},
       std::nullopt},
      {{.root_pubkey_hex = key.c_str()}, {Kind::NoAnchors, ""}, std::nullopt},
      {{.registry_url = "\xff", .root_pubkey_hex = key.c_str()}, {Kind::NoAnchors, ""}, std::nullopt},
      {{.registry_url = "http://192.168.1.2", .root_pubkey_hex = key.c_str()},
       {Kind::Rejected, std::string(kRegistryUrlRefused)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A record left by the previous case would end this one as `AlreadyConfigured` before the
    // environment is read. The pin goes as well, so each case starts from an unconfigured profile.
    // The loop's `key` hides the fixture's root key here.
    for (auto key : {kLanConfigKey, kRelayListRootKey})
      ASSERT_TRUE(messenger_store::delete_blob(store_of(db), key));
    // Lives for one turn of the loop, so its guards are released before the next case sets its
    // own.
    AnchorEnvironment env(c.env);
    SCOPED_TRACE(std::string("file=") + (c.env.file ? c.env.file : "<unset>") +
                 " url=" + (c.env.registry_url ? c.env.registry_url : "<unset>"));
    auto outcome = bootstrap_from_external_anchors(core(), db);
    EXPECT_EQ(outcome.kind, c.outcome.kind);
    EXPECT_EQ(outcome.reason, c.outcome.reason);
    if (c.record) {
      EXPECT_EQ(load_cfg(core(), db), *c.record);
    } else {
      EXPECT_FALSE(messenger_store::get_blob(store_of(db), kLanConfigKey).has_value());
    }
  }
}

TEST_F(LanBootstrap, AConfiguredProfileDoesNotReadTheEnvironment) {
  // The variable set below names a missing file, which would be a refusal if it were read. Getting
  // `AlreadyConfigured` therefore shows that the record is checked before the environment.
  ASSERT_TRUE(configure(core(), db, "https://mine.example", key, "", ""));
  const std::string missing = (root.path() / "missing.json").string();
  AnchorEnvironment env({.file = missing.c_str()});
  EXPECT_EQ(bootstrap_from_external_anchors(core(), db).kind, Kind::AlreadyConfigured);
  EXPECT_EQ(load_cfg(core(), db).registry_url, "https://mine.example");
}

// A store that fails to read the record must not be taken for an unconfigured profile: neither
// reader may then replace what is configured.
TEST_F(LanBootstrap, AFailingReadOfTheRecordRefusesEverySourceAndWritesNothing) {
  ASSERT_TRUE(configure(core(), db, "https://mine.example", key, "", "mine"));
  // Both sources carry this other key and other URLs, so a write from either would show in the
  // checks at the end.
  const std::string other_key = test_root_hex(9);
  auto valid = shipped("valid", defaults_json("https://shipped.example", other_key));
  AnchorEnvironment env({.registry_url = "https://vars.example", .root_pubkey_hex = other_key.c_str()});
  {
    // The inner scope ends the read failures before the final checks, which have to read the
    // database again.
    testing::FailingReads failing(store_of(db));
    // Both calls run while the list is being built, before the first turn of the loop and while
    // reads still fail.
    for (auto outcome : {bootstrap_from_defaults(core(), db, std::vector{valid}),
                         bootstrap_from_external_anchors(core(), db)}) {
      EXPECT_EQ(outcome.kind, Kind::Rejected);
      // The reason carries the store's error, so the refusal comes from the failed read and not
      // from the contents of the defaults file or the variables.
      EXPECT_NE(outcome.reason.find("database error"), std::string::npos) << outcome.reason;
    }
  }
  EXPECT_EQ(load_cfg(core(), db), (LanConfig{"https://mine.example", key, "", "mine"}));
  EXPECT_EQ(current_root_hex(core(), db), key);
  // The pin is checked apart from the record because `configure` writes it first: an overwrite
  // that failed at the record would leave the record intact and the pin changed.
  EXPECT_EQ(base::to_hex(*messenger_app::face::core_session().relays().pinned_root(db)), key);
}

}  // namespace
}  // namespace app_lib::lan
