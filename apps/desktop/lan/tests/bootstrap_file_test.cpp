// Settling the signed bootstrap file for a profile on a real database through the core's session,
// under a release key of the test: the network label it is settled against, what an accepted
// file leaves (pins in the process's book, seeded gateways), what a refusal or a failed seeding
// says on standard error; and the unlock hook with its timing phase.
#include "app_lib/lan/bootstrap_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app_lib/lan/lan_config.h"
#include "base/file_io.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/first_contact_checks.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/release_signer.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace app_lib::lan {
namespace {

namespace fs = std::filesystem;
namespace t = messenger_app::testing;
namespace face = messenger_app::face;

// Each generated document carries this hash, and context() binds the chain to the same value, so
// no case here is refused over its genesis.
constexpr std::string_view kGenesis =
    "00000000abcdef0123456789abcdef0123456789abcdef0123456789abcdef01";

face::GatewayConfig load_gateway(messenger_app::face::Profile& db) {
  return face::core_session().registration().load_gateway(db);
}

// The pin the process's book holds for the base's key, in hex; nothing when it holds none.
std::optional<std::string> gateway_pin_for_base(std::string_view base) {
  return face::core_session().first_contact().gateway_pin_report(base).spki_sha256;
}

// A document of `chain` naming three pinned gateways of three operators under `host_prefix`,
// three clearnet and three onion anchors.
std::string document(std::string_view chain, std::string_view host_prefix) {
  std::string gateways, anchors;
  for (int i = 0; i < 3; ++i) {
    std::string op = R"(","operator":"op-)" + std::to_string(i) + "\"}";
    gateways += std::string(i ? "," : "") + R"({"url":"https://)" + std::string(host_prefix) +
                std::to_string(i) + R"(.test/","spki_sha256":")" + std::string(64, char('a' + i)) +
                op;
    // Each round adds two anchors of one operator: a clearnet one pinned with 64 digits ("1" for i
    // = 0) and an onion one with a 56-letter host and no pin.
    anchors += std::string(i ? "," : "") + R"({"kind":"clearnet","endpoint":"https://anchor)" +
               std::to_string(i) + R"(.test","spki_sha256":")" + std::string(64, char('1' + i)) +
               op + R"(,{"kind":"onion","endpoint":")" + std::string(56, char('a' + i)) +
               R"(.onion:443)" + op;
  }
  return R"({"schema":"tavrin-bootstrap/v1","chain_id":")" + std::string(chain) +
         R"(","genesis_hash":")" + std::string(kGenesis) +
         R"(","serial":5,"not_after":"2099-12-31T00:00:00Z","gateways":[)" + gateways +
         R"(],"anchors":[)" + anchors + "]}";
}

// The lines written to standard error while `run` ran.
template <class F>
std::vector<std::string> stderr_lines(F run) {
  ::testing::internal::CaptureStderr();
  // The capture must already be on here, and it is ended before the split. An expectation that
  // fails inside `run` does not stop the lines from being returned.
  run();
  std::istringstream text(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

class LanBootstrapFile : public ::testing::Test {
 protected:
  // The other profiles opened in this file get the same "account_kind" value before they are
  // settled.
  LanBootstrapFile() {
    t::put(store_of(db), "account_kind", base::as_bytes(std::string_view("open")));
  }

  // Stands in for the build's own chain and release key: the label is "ttav-closed", and the key
  // is the one override_with() signs with. A document for that label therefore passes, and one
  // settled for another network does not.
  messenger_app::relay_bootstrap::VerificationContext context() const {
    return {messenger_app::swarm_routing::BuildChain::bound("testnet", "ttav-closed",
                                                            std::string(kGenesis)),
            MUST(messenger_registration::release_signature::MinisignPublicKey::parse(
                t::release_signer().public_key()))};
  }
  // Signs `text` into the override file and names it in TAVRIN_BOOTSTRAP_FILE.
  t::EnvGuard override_with(std::string_view text) {
    // The file has a fixed name in the fixture's directory, so a second call replaces the document
    // of the first. Callers hold the returned guard in a local for as long as the variable has to
    // name the file.
    auto path = dir.path() / "bootstrap.json";
    t::release_signer().sign_to(path, text);
    return t::EnvGuard("TAVRIN_BOOTSTRAP_FILE", path.c_str());
  }
  // Runs the core's settling on `db` under the test context. The label comes from the record
  // through network_label_hint(), so a default record is settled as "ttav-closed". Without the
  // optional arguments there is neither an embedded document nor a devnet gateway, and the
  // override file is the only source.
  BootstrapState settle(
      const LanConfig& record,
      std::optional<messenger_app::relay_bootstrap::SignedDocument> embedded = std::nullopt,
      std::optional<std::string> devnet_gateway = std::nullopt) {
    return face::testing::settle_bootstrap_file_under(
        db, context(), std::move(embedded), network_label_hint(record), std::move(devnet_gateway));
  }

  // Declared before `db` because the database is created inside it. Members are destroyed in
  // reverse order, so the profile goes before its directory.
  t::TempDir dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(dir));
};

TEST(LanBootstrapHint, TheRecordsNetworkElseTheBuildHint) {
  // A missing network and one of blanks only both fall back to the build's label. A real label is
  // trimmed, so " ttav-main " gives "ttav-main".
  EXPECT_EQ(network_label_hint({}), "ttav-closed");
  EXPECT_EQ(network_label_hint({.network = " \t"}), "ttav-closed");
  EXPECT_EQ(network_label_hint({.network = " ttav-main "}), "ttav-main");
}

TEST_F(LanBootstrapFile, AnAcceptedFileRemembersItsPinsAndSeedsTheGateways) {
  auto env = override_with(document("ttav-closed", "accepted"));
  BootstrapState state;
  // A blank network is settled against the build hint's "ttav-closed".
  EXPECT_TRUE(stderr_lines([&] { state = settle(LanConfig{.network = "  "}); }).empty());
  ASSERT_TRUE(std::holds_alternative<BootstrapState::Accepted>(state.value)) << state.summary();

  // Two of the three gateways are checked, the same two that are seeded below. The document writes
  // the address with a closing slash and the book is asked without it, so this also holds the two
  // spellings to one key.
  for (int i = 0; i < 2; ++i) {
    auto pin = gateway_pin_for_base("https://accepted" + std::to_string(i) + ".test");
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(*pin, std::string(64, char('a' + i)));
  }
  auto gateways = load_gateway(db);
  // The first gateway of the document becomes the main one and the second the backup, both stored
  // without the closing slash.
  EXPECT_EQ(gateways.url, "https://accepted0.test");
  EXPECT_EQ(gateways.backup_url, "https://accepted1.test");
  // The profile keeps the same text that summary() gives, so a later reader sees the state without
  // settling again.
  EXPECT_EQ(face::core_session().first_contact().stored_bootstrap_state(db), state.summary());
}

TEST_F(LanBootstrapFile, ARefusedFileIsToldOnceAndSeedsNothing) {
  // `host_prefix` repeats the prefix inside `document`. It is different in each case because the
  // pin book belongs to the process and outlives a case: a shared host name could find a pin left
  // by an accepted document.
  struct Case {
    std::string document;
    LanConfig record;
    std::string host_prefix;
    bool tamper;
  } cases[] = {
      {document("ttav-closed", "wrongnet"), {.network = "ttav-main"}, "wrongnet", false},
      {document("ttav-closed", "tampered"), {}, "tampered", true},
  };
  for (const auto& c : cases) {
    auto env = override_with(c.document);
    // The signature was made over the text without the blank. The JSON still parses to the same
    // values, so only the signed bytes differ and the refusal has to come from the signature.
    if (c.tamper) testing::write_text(dir.path() / "bootstrap.json", c.document + " ");
    BootstrapState state;
    auto lines = stderr_lines([&] { state = settle(c.record); });
    ASSERT_TRUE(std::holds_alternative<BootstrapState::Refused>(state.value)) << state.summary();
    // The whole list is compared, so a second line, or the same line told twice, fails the case.
    EXPECT_EQ(lines, std::vector<std::string>{"[lan] bootstrap file: " + state.summary()});
    EXPECT_TRUE(state.summary().starts_with("refused origin=override: ")) << state.summary();
    EXPECT_FALSE(gateway_pin_for_base("https://" + c.host_prefix + "0.test").has_value());
    // Both cases share one database, so this also shows that the first refusal left nothing behind
    // for the second.
    EXPECT_EQ(load_gateway(db).url, "");
  }
}

TEST_F(LanBootstrapFile, TheEmbeddedDocumentServesWithoutAnOverride) {
  // A null value leaves the variable unset, so a setting in the developer's shell cannot become
  // the source.
  t::EnvGuard no_override("TAVRIN_BOOTSTRAP_FILE", nullptr);
  // With neither an override nor an embedded document there is nothing to verify, and that is a
  // state of its own rather than a refusal.
  EXPECT_TRUE(std::holds_alternative<BootstrapState::NotInBuild>(settle({}).value));

  auto path = dir.path() / "embedded.json";
  t::release_signer().sign_to(path, document("ttav-closed", "embedded"));
  // Reads back the exact signed bytes, at most 65536 of them, because an embedded document is
  // handed over as text and signature in memory. The signer leaves the signature beside the text
  // under the added ".minisig" suffix.
  base::Bytes text = MUST(base::read_file(path.string(), 1 << 16));
  base::Bytes signature = MUST(base::read_file(path.string() + ".minisig", 1 << 16));
  auto state = settle({}, messenger_app::relay_bootstrap::SignedDocument{text, signature});
  // The origin tells the embedded document from an override file, and serial 5 is the one
  // document() writes.
  EXPECT_TRUE(state.summary().starts_with("accepted origin=embedded serial=5")) << state.summary();
  EXPECT_EQ(load_gateway(db).url, "https://embedded0.test");
}

// The developer network's gateway is seeded as a document's would be: it follows the devnet to
// a new address, yields to a gateway saved by hand and to an accepted document.
TEST_F(LanBootstrapFile, TheDevnetGatewayIsSeededWhenNoDocumentIsAccepted) {
  t::EnvGuard no_override("TAVRIN_BOOTSTRAP_FILE", nullptr);
  using face::GatewayConfig;
  // No document is on offer here, so the devnet address is what gets seeded, and it has no backup.
  settle({}, std::nullopt, "http://127.0.0.1:4001");
  EXPECT_EQ(load_gateway(db).url, "http://127.0.0.1:4001");
  EXPECT_EQ(load_gateway(db).backup_url, "");
  // An address that was seeded may be replaced by a later seeding. 4001 gives way to 4002 because
  // nobody chose 4001 by hand.
  settle({}, std::nullopt, "http://127.0.0.1:4002");
  EXPECT_EQ(load_gateway(db).url, "http://127.0.0.1:4002") << "the devnet started again elsewhere";

  // Saving through this call marks the gateway as a person's choice, which the next settling must
  // leave alone: 4003 is offered and 5000 stays.
  ASSERT_TRUE(face::core_session().registration().save_gateway_by_human(
      db, GatewayConfig{.url = "http://127.0.0.1:5000"}));
  settle({}, std::nullopt, "http://127.0.0.1:4003");
  EXPECT_EQ(load_gateway(db).url, "http://127.0.0.1:5000") << "saved by hand";

  // The fixture's profile now holds a gateway saved by hand, which would hide whether the document
  // wins. A fresh profile leaves only the document and the devnet address to compete.
  t::TempDir other_dir;
  auto other = messenger_app::face::profile_over(t::scratch_db(other_dir));
  t::put(store_of(other), "account_kind", base::as_bytes(std::string_view("open")));
  auto env = override_with(document("ttav-closed", "accepted"));
  auto state = face::testing::settle_bootstrap_file_under(
      other, context(), std::nullopt, network_label_hint({}), "http://127.0.0.1:4004");
  ASSERT_TRUE(std::holds_alternative<BootstrapState::Accepted>(state.value)) << state.summary();
  EXPECT_EQ(load_gateway(other).url, "https://accepted0.test");

  t::TempDir third_dir;
  auto third = messenger_app::face::profile_over(t::scratch_db(third_dir));
  t::put(store_of(third), "account_kind", base::as_bytes(std::string_view("open")));
  // Makes writes to the gateway's keys fail in this profile, so the seeding is tried and cannot be
  // stored.
  t::refuse_kv_writes(store_of(third), "reg_gateway%");
  // `env` is still alive and names the accepted document. Unless the variable is cleared again,
  // that document would win and the devnet branch would not be reached.
  t::EnvGuard again("TAVRIN_BOOTSTRAP_FILE", nullptr);
  auto lines = stderr_lines([&] {
    face::testing::settle_bootstrap_file_under(third, context(), std::nullopt,
                                               network_label_hint({}), "http://127.0.0.1:4005");
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[lan] devnet gateway not seeded: ")) << lines[0];
}

TEST_F(LanBootstrapFile, AFailedSeedingIsToldAndKeepsTheAcceptedState) {
  auto env = override_with(document("ttav-closed", "unseeded"));
  // Only the gateway's keys are refused. The state and the pins can still be recorded, which lets
  // the case tell a failed seeding from a refused file.
  t::refuse_kv_writes(store_of(db), "reg_gateway%");
  BootstrapState state;
  auto lines = stderr_lines([&] { state = settle({}); });
  EXPECT_TRUE(std::holds_alternative<BootstrapState::Accepted>(state.value)) << state.summary();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[lan] bootstrap gateways not seeded: ")) << lines[0];
  // The line has to carry the cause from the store, here the text of the injected failure, and not
  // just the fact that seeding failed.
  EXPECT_NE(lines[0].find("injected"), std::string::npos) << lines[0];
  // The pins do not depend on the seeding: they are in the book although no gateway was stored.
  EXPECT_TRUE(gateway_pin_for_base("https://unseeded0.test").has_value());
}

TEST_F(LanBootstrapFile, PrepareOnUnlockAppliesTheCaAndSettlesUnderItsPhase) {
  auto ca = dir.path() / "own-ca.pem";
  testing::write_text(ca, "pem");
  ASSERT_TRUE(configure(messenger_app::face::core_session(), db, "https://reg.example",
                        testing::test_root_hex(), ca.string(), ""));
  // Clears what configure() may have published, so the path found at the end can only come from
  // prepare_on_unlock(). The stored bootstrap state is deleted next for the same reason.
  messenger_relay_client::set_tls_ca_file(std::nullopt);
  ASSERT_TRUE(
      messenger_store::delete_blob(store_of(db), messenger_app::testing::kBootstrapStateKey));
  auto env = override_with(document("ttav-closed", "unlock"));

  // Only "1" turns the timing line on; "0", an empty value and an unset variable all leave it off.
  for (const char* perf : std::initializer_list<const char*>{"1", "0", "", nullptr}) {
    t::EnvGuard perf_log("TAVRIN_PERF_LOG", perf);
    auto lines = stderr_lines([&] { prepare_on_unlock(messenger_app::face::core_session(), db); });
    // Counts the timing lines alone, because settling may write lines of its own to standard
    // error.
    size_t timing = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("apply_ca_local ");
    });
    EXPECT_EQ(timing, perf && std::string_view(perf) == "1" ? 1u : 0u) << (perf ? perf : "<unset>");
  }
  EXPECT_EQ(messenger_relay_client::tls_ca_file(), ca.string());
  // Only the presence of a state is asked for, not which one: the hook takes no test context, so
  // the outcome under the test's key is not this case's concern.
  EXPECT_TRUE(face::core_session().first_contact().stored_bootstrap_state(db).has_value());
}

}  // namespace
}  // namespace app_lib::lan
