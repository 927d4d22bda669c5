/*
 * Checks the sealed backup container byte by byte: its header layout, the JSON body inside the
 * encryption, the errors for damaged input and the limits on key derivation costs. The fixture
 * seals one sample file; the tests take copies of it, damage them at fixed offsets and pass them
 * to open. Other tests decrypt the body themselves, or wrap a body of their own in a valid header
 * with the same salt and key. Cases with two faults at once pin the order in which open makes its
 * checks.
 */
#include "messenger_vault/container.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/canonical.h"
#include "base/encoding.h"
#include "core_crypto/aead.h"

namespace messenger_vault::container {
namespace {

constexpr std::string_view kAppId = "tavrin-messenger";
constexpr std::string_view kPassword = "correct horse";

// Offsets of the header fields for an app id of 16 bytes and a binding of 255 bytes.
constexpr size_t kA = 16;
constexpr size_t kB = 255;
// The magic takes the first 8 bytes. Multi-byte numbers in the header are big-endian, which is how
// put32 writes them when a test changes one.
constexpr size_t kVersionAt = 8;
constexpr size_t kKdfAt = 12;
constexpr size_t kMemoryAt = 13;
constexpr size_t kPassesAt = 17;
constexpr size_t kLanesAt = 21;
constexpr size_t kSaltLengthAt = 25;
constexpr size_t kSaltAt = 26;
constexpr size_t kNetworkAt = 42;
// The byte before this one, at 43, is the app id's length. The offsets after the app id depend on
// kA, so they hold only for an app id of 16 bytes.
constexpr size_t kAppIdAt = 44;
constexpr size_t kCreatedAt = 44 + kA;
constexpr size_t kBackupIdAt = 52 + kA;
// The binding's length byte sits just before, at 68 + kA.
constexpr size_t kBindingAt = 69 + kA;
// With the sample's sizes this is 69 + 16 + 255 = 340, which puts the nonce at 340, the body
// length at 364 and the ciphertext at 368.
constexpr size_t kHeaderSize = 69 + kA + kB;
constexpr size_t kNonceAt = kHeaderSize;
constexpr size_t kLengthAt = kHeaderSize + 24;
constexpr size_t kCiphertextAt = kHeaderSize + 28;

base::ByteView password() { return base::as_bytes(kPassword); }

OpaqueSection section(uint32_t version, std::string_view text) {
  return {version, base::to_bytes(text)};
}

// The sections differ in version and content, so two that changed places would not compare equal.
// The third is empty, and the last has the largest 32-bit version and 300 bytes that are not valid
// UTF-8, which shows that section bytes are carried as numbers and not as text.
BackupPayload sample_payload() {
  return {section(1, "manifest"),
          section(2, "identity"),
          section(3, ""),
          section(4, "contacts"),
          section(5, "chats"),
          section(6, "relays"),
          section(7, "registration"),
          section(0xFFFFFFFF, std::string(300, '\xAB'))};
}

// The cost fields keep their defaults. The tests that derive the key themselves pass 65536, 3 and
// 4, so they fail if those defaults change.
BackupMeta sample_meta() {
  BackupMeta meta;
  meta.app_id = std::string(kAppId);
  // 255 bytes is the most a one-byte length can express; the seal test shows that 256 is refused.
  meta.binding = std::string(kB, 'b');
  meta.created_at_ms = 1765800000123;
  for (size_t i = 0; i < meta.backup_id.size(); ++i) meta.backup_id[i] = uint8_t(0xA0 + i);
  meta.network = Network::Testnet;
  return meta;
}

// One sealed file for all tests: each seal or open costs a 64 MiB Argon2id run.
class BackupContainer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = new base::Bytes(MUST(seal(sample_payload(), password(), sample_meta())));
  }
  static void TearDownTestSuite() { delete file_; }

  // Returns a copy, so a test can damage its file without affecting the others.
  static base::Bytes file() { return *file_; }
  // seal takes no salt argument, so the salt is read back from the file. It is needed to encode
  // the same header again and to derive the same key. The suite file must exist by then.
  static std::array<uint8_t, kSaltSize> salt() {
    std::array<uint8_t, kSaltSize> s{};
    std::copy_n(file_->begin() + kSaltAt, kSaltSize, s.begin());
    return s;
  }

  static base::Bytes* file_;
};
base::Bytes* BackupContainer::file_ = nullptr;

TEST_F(BackupContainer, SealThenOpenKeepsEveryField) {
  base::Bytes f = file();
  // The stored length counts the ciphertext alone, so header, nonce and length field come on top:
  // 340 + 24 + 4 = 368 bytes.
  ASSERT_EQ(f.size(), kCiphertextAt + base::load_be32(f.data() + kLengthAt));
  // The explicit length of 8 is needed because the magic ends in a zero byte, where a plain string
  // literal would stop.
  EXPECT_EQ(base::as_text(base::ByteView(f).first(8)), std::string_view("TAVBAK\x01\x00", 8));
  // The sizes are compared separately because std::equal below looks at kHeaderSize bytes and
  // would not notice a longer encoded header.
  EXPECT_EQ(base::ByteView(f).first(kHeaderSize).size(),
            encode_header(sample_meta(), salt()).size());
  EXPECT_TRUE(
      std::equal(f.begin(), f.begin() + kHeaderSize, encode_header(sample_meta(), salt()).begin()));

  auto opened = MUST(open(f, password(), Network::Testnet, kAppId));
  EXPECT_EQ(opened.payload, sample_payload());
  EXPECT_EQ(opened.meta, sample_meta());
}

// Decrypts the file without open, so the exact text of the body is pinned down. A round trip alone
// would still pass if writer and reader changed the key names or their order together.
TEST_F(BackupContainer, BodyIsCompactJsonInKeyOrder) {
  base::Bytes f = file();
  auto key = MUST(derive_vault_key(password(), salt(), 65536, 3, 4));
  // The whole header goes in as associated data. This ties fields that open merely reports, such
  // as created_at_ms, to the ciphertext: changing one makes decryption fail.
  auto body = MUST(core_crypto::aead::decrypt(
      core_crypto::aead::AeadKey(std::move(key)), base::ByteView(f).subspan(kNonceAt, 24),
      base::ByteView(f).first(kHeaderSize), base::ByteView(f).subspan(kCiphertextAt)));
  std::string app_data;
  // 0xAB is 171 in decimal, and the comma goes before each number except the first.
  for (int i = 0; i < 300; ++i) app_data += i ? ",171" : "171";
  EXPECT_EQ(base::as_text(body),
            "{\"manifest\":{\"version\":1,\"bytes\":[109,97,110,105,102,101,115,116]},"
            "\"identity_blob\":{\"version\":2,\"bytes\":[105,100,101,110,116,105,116,121]},"
            "\"sessions_blob\":{\"version\":3,\"bytes\":[]},"
            "\"contacts\":{\"version\":4,\"bytes\":[99,111,110,116,97,99,116,115]},"
            "\"chats\":{\"version\":5,\"bytes\":[99,104,97,116,115]},"
            "\"relay_settings\":{\"version\":6,\"bytes\":[114,101,108,97,121,115]},"
            "\"registration_meta\":{\"version\":7,"
            "\"bytes\":[114,101,103,105,115,116,114,97,116,105,111,110]},"
            "\"app_data\":{\"version\":4294967295,\"bytes\":[" +
                app_data + "]}}");
}

void put32(base::Bytes& f, size_t at, uint32_t value) { base::store_be32(f.data() + at, value); }

// One way to damage the file and the error that open must return for it. The network and app id
// are what the caller expects, not what the file holds; they default to the sample's values, so a
// case that leaves them out cannot fail on them.
struct HeaderCase {
  const char* name;
  std::function<void(base::Bytes&)> damage;
  BackupError error;
  Network network = Network::Testnet;
  std::string_view app_id = kAppId;
};

// None of these reach the key derivation, except the weak parameters, which the derivation
// refuses before any work.
TEST_F(BackupContainer, OpenRefusesDamagedHeaders) {
  // The sizes passed to cut are all below the file's size, so resize shortens the file and never
  // pads it with zeros.
  auto cut = [](size_t size) { return [size](base::Bytes& f) { f.resize(size); }; };
  auto set = [](size_t at, uint8_t value) {
    return [at, value](base::Bytes& f) { f[at] = value; };
  };
  auto set32 = [](size_t at, uint32_t value) {
    return [at, value](base::Bytes& f) { put32(f, at, value); };
  };
  // The order of the checks is magic, version, KDF identifier, the remaining fields' form,
  // network, app id, cost limits, body length and last the weak costs. A file with two faults must
  // report the earlier one: m_cost 0xFFFFFFFF with another network gives WrongNetwork, not Kdf. A
  // field that is cut off gives Corrupt, unless something before it has already been refused.
  const HeaderCase cases[] = {
      {"empty", cut(0), BackupError::Corrupt},
      {"7 bytes", cut(7), BackupError::Corrupt},
      {"other magic",
       [](base::Bytes& f) {
         // Eight bytes are enough to judge the magic, so its error comes before the one for the
         // missing version. With seven bytes the result is Corrupt.
         f[5] = 'X';
         f.resize(8);
       },
       BackupError::BadMagic},
      {"magic tail 02 00", set(6, 0x02), BackupError::BadMagic},
      {"magic tail 01 01", set(7, 0x01), BackupError::BadMagic},
      {"11 bytes", cut(11), BackupError::Corrupt},
      {"container version 2", set32(kVersionAt, 2), BackupError::UnsupportedVersion},
      {"container version 0", set32(kVersionAt, 0), BackupError::UnsupportedVersion},
      {"version 2 in 12 bytes",
       [](base::Bytes& f) {
         // Twelve bytes end right after the version, which is judged before the missing KDF byte
         // is noticed. With a valid version the same 12 bytes are Corrupt.
         put32(f, kVersionAt, 2);
         f.resize(12);
       },
       BackupError::UnsupportedVersion},
      {"12 bytes", cut(12), BackupError::Corrupt},
      {"KDF identifier 2", set(kKdfAt, 2), BackupError::UnsupportedVersion},
      {"KDF identifier 0", set(kKdfAt, 0), BackupError::UnsupportedVersion},
      {"cut in m_cost", cut(kMemoryAt + 3), BackupError::Corrupt},
      {"cut in p_cost", cut(kLanesAt + 2), BackupError::Corrupt},
      {"salt length 15", set(kSaltLengthAt, 15), BackupError::Corrupt},
      {"salt length 17", set(kSaltLengthAt, 17), BackupError::Corrupt},
      {"cut in salt", cut(kSaltAt + 15), BackupError::Corrupt},
      {"network 0", set(kNetworkAt, 0), BackupError::Corrupt},
      {"network 4", set(kNetworkAt, 4), BackupError::Corrupt},
      {"cut before network", cut(kNetworkAt), BackupError::Corrupt},
      {"app id length past the end",
       [](base::Bytes& f) {
         // The length byte now claims 255 bytes of app id while 100 remain, so the reader has to
         // compare the length with what is left before it takes the text.
         f[kNetworkAt + 1] = 255;
         f.resize(kAppIdAt + 100);
       },
       BackupError::Corrupt},
      {"app id not UTF-8", set(kAppIdAt + 3, 0xFF), BackupError::Corrupt},
      {"cut in created_at_ms", cut(kCreatedAt + 7), BackupError::Corrupt},
      {"cut in backup_id", cut(kBackupIdAt + 15), BackupError::Corrupt},
      {"cut before binding length", cut(kBindingAt - 1), BackupError::Corrupt},
      {"cut in binding", cut(kBindingAt + kB - 1), BackupError::Corrupt},
      {"binding not UTF-8", set(kBindingAt + 10, 0xC3), BackupError::Corrupt},
      {"network of another file", [](base::Bytes&) {}, BackupError::WrongNetwork, Network::Mainnet},
      {"network before the parameters", set32(kMemoryAt, 0xFFFFFFFF), BackupError::WrongNetwork,
       Network::Devnet},
      {"app id in another case", [](base::Bytes&) {}, BackupError::WrongAppId, Network::Testnet,
       "Tavrin-messenger"},
      {"app id a prefix of the file's", [](base::Bytes&) {}, BackupError::WrongAppId,
       Network::Testnet, "tavrin"},
      {"app id longer than the file's", [](base::Bytes&) {}, BackupError::WrongAppId,
       Network::Testnet, "tavrin-messenger-desktop"},
      {"app id before the body length", cut(kHeaderSize), BackupError::WrongAppId, Network::Testnet,
       "tavrin-desktop"},
      {"m_cost 2097153", set32(kMemoryAt, 2097153), BackupError::Kdf},
      {"t_cost 65", set32(kPassesAt, 65), BackupError::Kdf},
      {"p_cost 0", set32(kLanesAt, 0), BackupError::Kdf},
      {"p_cost 17", set32(kLanesAt, 17), BackupError::Kdf},
      {"parameters before the body length",
       [](base::Bytes& f) {
         // 17 lanes are over the limit, and limits are checked before the body, so the missing
         // nonce and length are not what gets reported.
         put32(f, kLanesAt, 17);
         f.resize(kHeaderSize);
       },
       BackupError::Kdf},
      {"header only", cut(kHeaderSize), BackupError::Corrupt},
      {"27 bytes after the header", cut(kHeaderSize + 27), BackupError::Corrupt},
      {"one byte missing", [](base::Bytes& f) { f.pop_back(); }, BackupError::Corrupt},
      {"one trailing byte", [](base::Bytes& f) { f.push_back(0); }, BackupError::Corrupt},
      {"length one more",
       [](base::Bytes& f) { put32(f, kLengthAt, base::load_be32(f.data() + kLengthAt) + 1); },
       BackupError::Corrupt},
      {"length 0xFFFFFFFF", set32(kLengthAt, 0xFFFFFFFF), BackupError::Corrupt},
      {"m_cost 65535", set32(kMemoryAt, 65535), BackupError::Kdf},
      {"t_cost 2", set32(kPassesAt, 2), BackupError::Kdf},
      {"p_cost 3", set32(kLanesAt, 3), BackupError::Kdf},
      {"weak parameters after the body length",
       [](base::Bytes& f) {
         // Two passes are within the limits but too weak. That is found after the body length has
         // been checked, so the missing last byte decides the error.
         put32(f, kPassesAt, 2);
         f.pop_back();
       },
       BackupError::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes f = file();
    c.damage(f);
    auto opened = open(f, password(), c.network, c.app_id);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(display(opened.error()), display(c.error));
  }
}

// Each change leaves a well-formed file, so open gets as far as decryption. An altered salt yields
// another key; the other changes hit the associated data, the nonce or the ciphertext.
TEST_F(BackupContainer, AlteredBytesAndWrongPasswordFailDecryption) {
  struct Case {
    const char* name;
    size_t at;
  };
  const Case cases[] = {
      {"created_at_ms", kCreatedAt + 7},
      {"backup_id", kBackupIdAt},
      {"salt", kSaltAt + 5},
      {"binding", kBindingAt + 1},
      {"nonce", kNonceAt + 23},
      {"ciphertext", kCiphertextAt + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes f = file();
    // Flipping the lowest bit keeps the binding valid UTF-8, as 'b' becomes 'c'. A bit that broke
    // the encoding would give Corrupt before decryption.
    f[c.at] ^= 0x01;
    auto opened = open(f, password(), Network::Testnet, kAppId);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), BackupError::WrongPassword);
  }
  // The trailing space matters: a password is used as given, without trimming.
  auto opened = open(file(), base::as_bytes("correct horse "), Network::Testnet, kAppId);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), BackupError::WrongPassword);
}

// A file around a body of our choosing, under the suite file's key and salt.
base::Bytes file_with_body(const base::Secret<kKeySize>& key,
                           std::span<const uint8_t, kSaltSize> salt, std::string_view body) {
  // The header must carry the salt that the key was derived from, because open derives its key
  // again from the salt and costs it reads there.
  base::Bytes header = encode_header(sample_meta(), salt);
  std::array<uint8_t, 24> nonce{};
  nonce[0] = 7;
  // The clone leaves the caller's key intact for the next case.
  auto ciphertext = MUST(core_crypto::aead::encrypt(core_crypto::aead::AeadKey(key.clone()), nonce,
                                                    header, base::as_bytes(body)));
  base::CanonicalWriter w;
  // This is the layout that the offsets above describe, and the length must match the ciphertext
  // exactly, or open refuses the file before it looks at the body.
  w.raw(header).raw(nonce).u32(uint32_t(ciphertext.size())).raw(ciphertext);
  return w.take();
}

TEST_F(BackupContainer, BodyReading) {
  auto key = MUST(derive_vault_key(password(), salt(), 65536, 3, 4));
  // Writes seven valid sections and then one entry from the arguments. The value is inserted as
  // raw text, so it may close its own section and go on with further keys, which is how the extra
  // key and the repeated "chats" get in.
  auto sections = [](std::string_view last_key, std::string_view last_value) {
    std::string body = "{";
    for (std::string_view k : {"manifest", "identity_blob", "sessions_blob", "contacts", "chats",
                               "relay_settings", "registration_meta"}) {
      body += "\"" + std::string(k) + "\":{\"version\":1,\"bytes\":[1]},";
    }
    return body + "\"" + std::string(last_key) + "\":" + std::string(last_value) + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    bool accepted;
  };
  // In this form the position stands for the key, and a section is a pair of version and bytes.
  // The last section is an object with its keys swapped, which shows that the two forms mix and
  // that key order does not matter when reading.
  const std::string array_form =
      "[[1,[1]],[1,[1]],[1,[1]],[1,[1]],[1,[1]],[1,[1]],[1,[1]],{\"bytes\":[9],\"version\":3}]";
  // Unknown keys are ignored both beside the sections and inside one, while a missing or repeated
  // key is refused. The number cases sit one past the largest value: 256 for a byte and 4294967296
  // for a 32-bit version.
  const Case cases[] = {
      {"all eight", sections("app_data", "{\"version\":3,\"bytes\":[9]}"), true},
      {"extra key", sections("app_data", "{\"version\":3,\"bytes\":[9]},\"extra\":{\"x\":[1]}"),
       true},
      {"extra key in a section", sections("app_data", "{\"version\":3,\"x\":null,\"bytes\":[9]}"),
       true},
      {"array form", array_form, true},
      {"without app_data", sections("other", "{\"version\":3,\"bytes\":[9]}"), false},
      {"section without version", sections("app_data", "{\"bytes\":[9]}"), false},
      {"section without bytes", sections("app_data", "{\"version\":3}"), false},
      {"byte out of range", sections("app_data", "{\"version\":3,\"bytes\":[256]}"), false},
      {"version too wide", sections("app_data", "{\"version\":4294967296,\"bytes\":[]}"), false},
      {"key given twice",
       sections("app_data", "{\"version\":3,\"bytes\":[9]},\"chats\":{\"version\":1,\"bytes\":[]}"),
       false},
      {"seven in array form", "[[1,[1]],[1,[1]],[1,[1]],[1,[1]],[1,[1]],[1,[1]],[1,[1]]]", false},
      {"not JSON", "{\"manifest\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(file_with_body(key, salt(), c.body), password(), Network::Testnet, kAppId);
    ASSERT_EQ(opened.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(opened->payload.app_data, section(3, "\x09"));
      // The repeated key is "chats" too, so this also shows that accepted bodies keep the value
      // written by sections.
      EXPECT_EQ(opened->payload.chats, section(1, "\x01"));
    } else {
      // Decryption has succeeded by now, so an unreadable body counts as Corrupt and not as
      // WrongPassword.
      EXPECT_EQ(opened.error(), BackupError::Corrupt);
    }
  }
}

// Uses no fixture, since nothing here needs a sealed file. The lengths of binding and app id are
// stored in one byte each, so 256 cannot be written. The refused costs are ones that open refuses
// as well, so seal does not produce a file that could not be opened again.
TEST(BackupContainerSeal, RefusesWhatTheHeaderCannotHold) {
  struct Case {
    const char* name;
    std::function<void(BackupMeta&)> change;
    BackupError error;
  };
  const Case cases[] = {
      {"binding of 256 bytes", [](BackupMeta& m) { m.binding = std::string(256, 'b'); },
       BackupError::Corrupt},
      {"app id of 256 bytes", [](BackupMeta& m) { m.app_id = std::string(256, 'a'); },
       BackupError::Corrupt},
      {"m_cost 2097153", [](BackupMeta& m) { m.m_cost = 2097153; }, BackupError::Kdf},
      {"t_cost 65", [](BackupMeta& m) { m.t_cost = 65; }, BackupError::Kdf},
      {"p_cost 0", [](BackupMeta& m) { m.p_cost = 0; }, BackupError::Kdf},
      {"p_cost 17", [](BackupMeta& m) { m.p_cost = 17; }, BackupError::Kdf},
      {"m_cost 65535", [](BackupMeta& m) { m.m_cost = 65535; }, BackupError::Kdf},
      {"t_cost 2", [](BackupMeta& m) { m.t_cost = 2; }, BackupError::Kdf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupMeta meta = sample_meta();
    c.change(meta);
    auto sealed = seal(sample_payload(), password(), meta);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), c.error);
  }
}

// Compares one key with the output of the argon2 command line tool, whose -m 16 means 2 to the
// power of 16, or 65536 KiB. A change to the algorithm, the salt handling or the output length
// shows up here even if seal and open still agree with each other.
TEST(BackupContainerKey, DerivesArgon2idAndKeepsTheBounds) {
  std::array<uint8_t, kSaltSize> salt{};
  std::string_view salt_text = "0123456789abcdef";
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  // argon2 0123456789abcdef -id -m 16 -t 3 -p 4 -l 32 -r
  EXPECT_EQ(base::to_hex(MUST(derive_vault_key(password(), salt, 65536, 3, 4)).view()),
            "2f56f5363a695288ff28810e46ad69a1fe3068bc6494cd26a8a673b7d9c2b0a2");
  // Each entry moves one cost away from the accepted 65536, 3 and 4. The first names the tuple
  // type and the others take it from there.
  for (auto [m, t, p] : {std::tuple{2097153u, 3u, 4u},
                         {65536u, 65u, 4u},
                         {65536u, 3u, 17u},
                         {65536u, 3u, 0u},
                         {65535u, 3u, 4u},
                         {65536u, 2u, 4u},
                         {65536u, 3u, 3u}}) {
    auto key = derive_vault_key(password(), salt, m, t, p);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), BackupError::Kdf);
  }
}

// The header test compares errors through these texts, so they have to stay distinct from one
// another.
TEST(BackupContainerErrors, Texts) {
  EXPECT_EQ(display(BackupError::BadMagic), "not a .tavbak container (bad magic)");
  EXPECT_EQ(display(BackupError::UnsupportedVersion), "unsupported container/KDF version");
  EXPECT_EQ(display(BackupError::Corrupt), "corrupt or truncated container");
  // An altered byte fails decryption as a wrong password does: the file cannot tell them apart.
  EXPECT_EQ(display(BackupError::WrongPassword), "wrong password or damaged file");
  EXPECT_EQ(display(BackupError::WrongNetwork), "wrong network");
  EXPECT_EQ(display(BackupError::WrongAppId), "wrong app id");
  EXPECT_EQ(display(BackupError::Kdf), "kdf failure or weak parameters");
}

}  // namespace
}  // namespace messenger_vault::container
