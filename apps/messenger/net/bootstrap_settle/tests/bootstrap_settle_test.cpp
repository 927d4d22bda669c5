/*
 * Runs the settling of bootstrap documents against scratch profiles and compares the stored
 * summary lines word for word. The fixture signs generated documents with a test key, trusts that
 * key in its context and keeps one store per test, so consecutive settles in a test share the
 * serial floor. Defaults in DocTerms, the fixture's chain and accepted_line describe the same
 * document, which lets a test change one term and see the one check it trips. The final test
 * settles the document embedded in the build under the build's own release key.
 */
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "messenger_app/relay_bootstrap/release_data.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/release_signer.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_bootstrap {
namespace {

namespace t = messenger_app::testing;
namespace fs = std::filesystem;
using Error = BootstrapLoadError;

// Used by both the generated documents and the fixture's chain, so a default document belongs to
// the chain it is judged against.
constexpr std::string_view kGenesis =
    "00000000abcdef0123456789abcdef0123456789abcdef0123456789abcdef01";
// Lies before kNotAfter, so default documents are current whatever the machine's clock says.
constexpr uint64_t kNow = 1'797'379'200;       // 2026-12-16T00:00:00Z
// The same instant as the not_after text in DocTerms and accepted_line; all three have to change
// together.
constexpr uint64_t kNotAfter = 1'801'867'533;  // 2027-02-05T22:45:33Z

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The defaults pass every check of the fixture's context, so a single changed field is the sole
// cause of a refusal.
struct DocTerms {
  uint64_t serial = 3;
  std::string chain_id = "ttav-closed";
  std::string genesis{kGenesis};
  std::string not_after = "2027-02-05T22:45:33Z";
};

// Three gateways, five clearnet anchors, three onion anchors, three operators.
std::string document(const DocTerms& terms = {}) {
  const char* ops[] = {"op-a", "op-b", "op-c"};
  std::string gateways, anchors;
  // The index drives the comma, the host and the key hash: gateway 0 has no comma before it and a
  // hash of 64 'a', gateway 1 has 64 'b'.
  for (int i = 0; i < 3; ++i)
    gateways += std::string(i ? "," : "") + R"({"url":"https://gw)" + std::to_string(i) +
                R"(.test","spki_sha256":")" + std::string(64, char('a' + i)) + R"(","operator":")" +
                ops[i] + "\"}";
  // Five anchors over three operators wrap around: op-a, op-b, op-c, op-a, op-b.
  for (int i = 0; i < 5; ++i)
    anchors += std::string(i ? "," : "") + R"({"kind":"clearnet","endpoint":"https://anchor)" +
               std::to_string(i) + R"(.test","spki_sha256":")" + std::string(64, char('1' + i)) +
               R"(","operator":")" + ops[i % 3] + "\"}";
  // These follow the clearnet anchors in the same array, so even the first one opens with a comma.
  // The host has 56 characters, the length of a version 3 onion address.
  for (int i = 0; i < 3; ++i)
    anchors += R"(,{"kind":"onion","endpoint":")" + std::string(56, char('a' + i)) +
               R"(.onion:443","operator":")" + ops[i] + "\"}";
  return R"({"schema":"tavrin-bootstrap/v1","chain_id":")" + terms.chain_id +
         R"(","genesis_hash":")" + terms.genesis + R"(","serial":)" + std::to_string(terms.serial) +
         R"(,"not_after":")" + terms.not_after + R"(","gateways":[)" + gateways +
         R"(],"anchors":[)" + anchors + "]}";
}

// Everything but origin and serial is fixed to the DocTerms defaults and to the counts that
// document() generates.
std::string accepted_line(std::string_view origin, uint64_t serial = 3) {
  return "accepted origin=" + std::string(origin) + " serial=" + std::to_string(serial) +
         " not_after=2027-02-05T22:45:33Z chain=ttav-closed gateways=3 clearnet=5 onion=3";
}

class BootstrapSettle : public ::testing::Test {
 protected:
  // Takes its key from the signer that signs the test files, so a signature fails here when the
  // bytes were changed, not because the key differs.
  VerificationContext context() const {
    return {swarm_routing::BuildChain::bound("testnet", "закрытая тестовая сеть",
                                             std::string(kGenesis)),
            MUST(messenger_registration::release_signature::MinisignPublicKey::parse(
                t::release_signer().public_key()))};
  }
  // A signed document in the test's directory, by name.
  fs::path signed_file(std::string_view name, const DocTerms& terms = {}) {
    auto path = dir.path() / name;
    // Writes the document and its .minisig file beside it.
    t::release_signer().sign_to(path, document(terms));
    return path;
  }
  // The embedded pair, kept alive by the fixture.
  SignedDocument embedded(const DocTerms& terms = {}) {
    // Each call adds two texts, so the names run embedded-0, embedded-2 and so on, and do not
    // collide.
    auto path = signed_file("embedded-" + std::to_string(embedded_texts.size()) + ".json", terms);
    embedded_texts.push_back(read_text(path));
    embedded_texts.push_back(read_text(path.string() + ".minisig"));
    // The returned views point into the deque. Adding at its end leaves existing elements where
    // they are, so pairs from earlier calls stay valid until the fixture goes.
    return {base::as_bytes(embedded_texts[embedded_texts.size() - 2]),
            base::as_bytes(embedded_texts.back())};
  }
  BootstrapState settle(std::optional<SignedDocument> pair, std::optional<fs::path> path,
                        uint64_t now = kNow, std::optional<std::string_view> label = {}) {
    return settle_bootstrap_under(context(), db, pair, path, now, label);
  }
  uint64_t floor() {
    auto value = messenger_store::get_blob(db, kSerialFloorKey);
    if (!value) return 0;
    // Decodes the entry on its own, without the code under test, and so pins the format to eight
    // big-endian bytes.
    EXPECT_EQ(value->size(), 8u);
    uint64_t n = 0;
    for (uint8_t b : *value) n = (n << 8) | b;
    return n;
  }

  t::TempDir dir;
  // Declared after the directory it is made in, so it is destroyed before the directory.
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  std::deque<std::string> embedded_texts;
};

TEST_F(BootstrapSettle, SourcesAndRefusals) {
  auto good = signed_file("good.json");
  auto unsigned_path = dir.path() / "unsigned.json";
  write_text(unsigned_path, document());
  auto tampered = signed_file("tampered.json");
  // Replaces the document after signing. The .minisig still belongs to serial 3, so these bytes
  // fail verification.
  write_text(tampered, document({.serial = 4}));
  auto malformed = dir.path() / "malformed.json";
  // Broken JSON with a valid signature, which gets past the signature check and fails at parsing.
  t::release_signer().sign_to(malformed, "{\"schema\":");
  // The path exists, so it is not Missing; it fails when it is read.
  fs::create_directory(dir.path() / "a-directory.json");

  struct Case {
    std::string name;
    std::optional<fs::path> path;
    // Compared as a prefix: the last two rows stop where the error text of the signature or
    // document reader begins.
    std::string line;
  } cases[] = {
      {"embedded", std::nullopt, accepted_line("embedded")},
      {"override beats embedded", good, accepted_line("override")},
      {"missing file", dir.path() / "nowhere.json",
       "refused origin=override: файла начальной загрузки нет по пути " +
           (dir.path() / "nowhere.json").string() +
           " — положите его туда или поправьте TAVRIN_BOOTSTRAP_FILE"},
      {"missing signature", unsigned_path,
       "refused origin=override: у файла начальной загрузки нет подписи выпуска (" +
           unsigned_path.string() + ".minisig) — неподписанный файл не читается [Unsigned]"},
      {"unreadable", dir.path() / "a-directory.json",
       "refused origin=override: файл начальной загрузки " +
           (dir.path() / "a-directory.json").string() + " не читается: Is a directory"},
      {"bad signature", tampered,
       "refused origin=override: подпись файла начальной загрузки не принята: "},
      {"malformed", malformed, "refused origin=override: файл начальной загрузки отвергнут: "},
  };
  // Each row gets this valid pair, so the refused rows also show that a bad override is not
  // replaced by the embedded document.
  auto pair = embedded();
  for (const auto& c : cases) {
    auto state = settle(pair, c.path);
    auto line = stored_bootstrap_state(db);
    ASSERT_TRUE(line) << c.name;
    EXPECT_EQ(line->substr(0, c.line.size()), c.line) << c.name;
    EXPECT_EQ(*line, state.summary()) << c.name;
    // The expected state follows from the wording of the row, so text and state cannot disagree.
    EXPECT_EQ(c.line.starts_with("accepted"),
              std::holds_alternative<BootstrapState::Accepted>(state.value))
        << c.name;
  }
  // Neither an embedded document nor an override: the state is NotInBuild, and it is stored like
  // the others.
  EXPECT_EQ(settle(std::nullopt, std::nullopt), BootstrapState{BootstrapState::NotInBuild{}});
  EXPECT_EQ(stored_bootstrap_state(db), "not_in_build");
  // An override that is refused does not fall back to the embedded document.
  auto refused = settle(pair, unsigned_path);
  ASSERT_TRUE(std::holds_alternative<BootstrapState::Refused>(refused.value));
  EXPECT_EQ(std::get<BootstrapState::Refused>(refused.value).error,
            (Error{Error::Unsigned{unsigned_path.string() + ".minisig"}}));
}

TEST_F(BootstrapSettle, ExpiryAtTheSecondAndNowZero) {
  auto pair = embedded();
  // The limit is inclusive: the document holds through the second named in not_after and is
  // refused one second later.
  EXPECT_EQ(settle(pair, std::nullopt, kNotAfter).summary(), accepted_line("embedded"));
  // A clock at 0 gives a date in 1970, long before the expiry, so the document is accepted.
  EXPECT_EQ(settle(pair, std::nullopt, 0).summary(), accepted_line("embedded"));
  auto expired = settle(pair, std::nullopt, kNotAfter + 1);
  EXPECT_EQ(stored_bootstrap_state(db),
            "refused origin=embedded: файл начальной загрузки отвергнут: файл начальной загрузки "
            "истёк 2027-02-05T22:45:33Z (сейчас 2027-02-05T22:45:34Z) — нужна свежая сборка "
            "приложения; работать по просроченным якорям приложение не будет");
  EXPECT_EQ(floor(), 3u);  // a refusal leaves the floor alone
}

TEST_F(BootstrapSettle, SerialFloorOnlyRises) {
  // The rows run in order on one store, each against the floor the previous one left. Serial 5 is
  // accepted twice while the floor is 5, and refused in the last row once 6 has been accepted.
  struct Case {
    uint64_t serial;
    std::string line;
    uint64_t floor_after;
  } cases[] = {
      {5, accepted_line("embedded", 5), 5},
      {5, accepted_line("embedded", 5), 5},
      {4,
       "refused origin=embedded: файл начальной загрузки отвергнут: serial 4 не больше "
       "известного 5 — старый файл нельзя отличить от нового",
       5},
      {6, accepted_line("embedded", 6), 6},
      {5,
       "refused origin=embedded: файл начальной загрузки отвергнут: serial 5 не больше "
       "известного 6 — старый файл нельзя отличить от нового",
       6},
  };
  for (const auto& c : cases) {
    // Each row signs a new document, so the serial is what differs between them.
    settle(embedded({.serial = c.serial}), std::nullopt);
    EXPECT_EQ(stored_bootstrap_state(db), c.line) << c.serial;
    EXPECT_EQ(floor(), c.floor_after) << c.serial;
  }
  // A floor entry shorter than 8 bytes reads as 0.
  t::put(db, kSerialFloorKey, base::Bytes{9});
  // Serial 2 settles the question: it would be refused if the byte counted as 9, or if the earlier
  // floor of 6 were still in place.
  EXPECT_EQ(settle(embedded({.serial = 2}), std::nullopt).summary(), accepted_line("embedded", 2));
}

TEST_F(BootstrapSettle, ChainBindingAndRunningLabel) {
  auto pair = embedded();
  // No label and blank labels skip the comparison, surrounding white space is trimmed, and letter
  // case counts.
  struct Case {
    std::optional<std::string_view> label;
    bool accepted;
  } labels[] = {{std::nullopt, true},   {"", true},        {"  ", true}, {" ttav-closed\n", true},
                {"TTAV-closed", false}, {"testnet", false}};
  for (const auto& c : labels) {
    auto state = settle(pair, std::nullopt, kNow, c.label);
    EXPECT_EQ(std::holds_alternative<BootstrapState::Accepted>(state.value), c.accepted)
        << c.label.value_or("<none>");
  }
  auto wrong = settle(pair, std::nullopt, kNow, "TTAV-closed ");
  // The error holds the trimmed label, without the trailing space passed in.
  EXPECT_EQ(std::get<BootstrapState::Refused>(wrong.value).error,
            (Error{Error::WrongChain{"ttav-closed", "TTAV-closed"}}));
  EXPECT_EQ(stored_bootstrap_state(db),
            "refused origin=embedded: файл начальной загрузки описывает цепь ttav-closed, а "
            "приложение работает в TTAV-closed — нужна сборка этой сети");

  // As long as a real genesis and correctly signed, so the document gets as far as the chain check
  // and fails there.
  std::string foreign(64, 'f');
  auto refused = settle(embedded({.genesis = foreign}), std::nullopt);
  const auto& error = std::get<BootstrapState::Refused>(refused.value).error;
  ASSERT_TRUE(std::holds_alternative<Error::ChainRefused>(error.reason));
  EXPECT_EQ(std::get<Error::ChainRefused>(error.reason).refusal.kind,
            swarm_routing::ChainBindRefusal::Kind::ForeignGenesis);
  EXPECT_EQ(stored_bootstrap_state(db),
            "refused origin=embedded: файл начальной загрузки: genesis " + foreign +
                " — не цепь этой сборки, сборка привязана к testnet · закрытая тестовая сеть · "
                "genesis " +
                std::string(kGenesis) + " [ForeignGenesis]");
}

TEST_F(BootstrapSettle, OverridePathFromTheEnvironment) {
  // A null value stands for an unset variable. The byte 0xff cannot occur in UTF-8, so that row is
  // dropped for its encoding, while the last row loses just its outer white space.
  struct Case {
    const char* value;
    std::optional<fs::path> path;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\xff/boot.json", std::nullopt},
      {"  /etc/tavrin/boot.json \n", fs::path("/etc/tavrin/boot.json")},
  };
  for (const auto& c : cases) {
    // Created anew in each round, so a value applies to its own row.
    t::EnvGuard guard("TAVRIN_BOOTSTRAP_FILE", c.value);
    EXPECT_EQ(bootstrap_file_path(), c.path) << (c.value ? c.value : "<unset>");
  }
}

// The document this build embeds, under this build's release key.
TEST(ShippedBootstrap, SettlesBeforeItsExpiry) {
  auto shipped = embedded_bootstrap();
  ASSERT_TRUE(shipped);
  // Parsed first just to learn its genesis, from which the context is built. The chain check
  // therefore fits by construction, and the test is about signature, expiry and contents.
  auto doc = MUST(messenger_registration::bootstrap::TavrinBootstrapV1::parse(shipped->document));
  VerificationContext context{
      swarm_routing::BuildChain::bound("testnet", "ttav-closed", doc.genesis_hash),
      MUST(messenger_registration::release_signature::MinisignPublicKey::parse(
          release_public_key()))};
  t::TempDir dir;
  auto db = t::scratch_db(dir);
  // Settled at the fixed kNow, so the result does not change as real time passes. The label has to
  // match the document's chain id.
  auto state = settle_bootstrap_under(context, db, shipped, std::nullopt, kNow, "ttav-closed");
  // Pins serial, expiry, chain id and the gateway and anchor counts of the embedded document;
  // embedding another one means updating the shared expectations.
  EXPECT_EQ(state.summary(), accepted_line("embedded"));
}

}  // namespace
}  // namespace messenger_app::relay_bootstrap
