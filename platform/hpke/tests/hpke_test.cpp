// HPKE base mode against RFC 9180's appendix vectors, BoringSSL's conversion of the official
// vectors (all 257 encryptions of the suite), and an independent Python model (tests/model.py).
#include "hpke/hpke.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "hpke/primitives.h"

namespace {

using base::testing::hex;
std::string hex_of(base::ByteView bytes) { return base::to_hex(bytes); }

// Relative paths resolve against the working directory, so the tests must run from the directory
// that holds tests/. A file that cannot be opened records a failure with its path, but the
// function still returns, with an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << path;
  return buffer.str();
}

// The strings are hex. `sequence` is the message's number in the sender's context, and a Vector
// must list its encryptions in increasing order, because contexts only move forward.
struct Encryption {
  std::string aad, pt, ct;
  uint64_t sequence = 0;
};
// `size` counts bytes, so the hex in `value` is twice as long.
struct Export {
  std::string context, value;
  size_t size = 0;
};
// Both vector tests fill this by position, and the leading fields are all strings, so reordering
// them would still compile and put values in the wrong place. An empty ikm_e means that only the
// receiving side is checked.
struct Vector {
  std::string name, info, ikm_r, ikm_e, sk_r, pk_r, enc;
  std::vector<Encryption> encryptions;
  std::vector<Export> exports;
};

// Checks one vector: key derivation, every decryption and export on the receiving side and, where
// the vector gives the ephemeral key's input keying material, the same on the sending side.
void check(const Vector& v) {
  SCOPED_TRACE(v.name);
  auto recipient = hpke::derive_key_pair(hex(v.ikm_r));
  EXPECT_EQ(hex_of(recipient.private_key.view()), v.sk_r);
  EXPECT_EQ(hex_of(recipient.public_key), v.pk_r);

  // Stays empty for a vector without an ephemeral seed; the sending checks below then drop out.
  std::optional<hpke::SenderContext> sender;
  if (!v.ikm_e.empty()) {
    sender = MUST(hpke::setup_base_sender_from_seed(hex(v.pk_r), hex(v.info), hex(v.ikm_e)));
    EXPECT_EQ(hex_of(sender->enc), v.enc);
  }
  // One receiver serves all encryptions of the vector, so each open depends on the count left by
  // those before it.
  auto receiver = MUST(hpke::setup_base_receiver(hex(v.enc), hex(v.sk_r), hex(v.info)));
  for (size_t i = 0; i < v.encryptions.size(); ++i) {
    const auto& e = v.encryptions[i];
    SCOPED_TRACE(i);
    // With listed numbers 2 and then 4, skip starts at 3 and one empty message is sealed and
    // opened, which brings both counters to 4. Without a sender nothing is stepped over, so such a
    // vector must number its messages 0, 1, 2 and so on.
    if (sender) {
      // The appendix lists a selection of sequence numbers: both sides step over the others.
      for (uint64_t skip = i == 0 ? 0 : v.encryptions[i - 1].sequence + 1; skip < e.sequence;
           ++skip)
        MUST(receiver.open({}, MUST(sender->context.seal({}, {}))));
      EXPECT_EQ(hex_of(MUST(sender->context.seal(hex(e.aad), hex(e.pt)))), e.ct);
    }
    auto opened = receiver.open(hex(e.aad), hex(e.ct));
    // Stops this check at the first failure, since the next line reads the opened value and later
    // messages would be out of step. ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex_of(opened->view()), e.pt);
  }
  // Exporting does not use the message counter, so the values match even after all the encryptions
  // above.
  for (const auto& x : v.exports) {
    if (sender) {
      EXPECT_EQ(hex_of(MUST(sender->context.export_secret(hex(x.context), x.size)).view()),
                x.value);
    }
    EXPECT_EQ(hex_of(MUST(receiver.export_secret(hex(x.context), x.size)).view()), x.value);
  }
}

TEST(Hpke, Rfc9180AppendixBaseModeAes128Gcm) {
  auto all = nlohmann::json::parse(read_file("tests/vectors/rfc9180-appendix.json"));
  size_t checked = 0;
  for (const auto& j : all) {
    // Keeps base mode with the one suite implemented here; 32, 1 and 1 are the same ids that
    // kHpkeSuite encodes.
    if (j["mode"] != 0 || j["kem_id"] != 32 || j["kdf_id"] != 1 || j["aead_id"] != 1) continue;
    Vector v{j["rfc_section"], j["info"], j["ikmR"], j["ikmE"], j["skRm"],
             j["pkRm"],        j["enc"],  {},        {}};
    for (const auto& e : j["encryptions"])
      v.encryptions.push_back({e["aad"], e["pt"], e["ct"], e["sequence_number"]});
    for (const auto& x : j["exports"])
      v.exports.push_back({x["exporter_context"], x["exported_value"], x["L"]});
    check(v);
    ++checked;
  }
  // Without this count the test would pass having checked nothing if the filter matched no entry.
  EXPECT_EQ(checked, 1u);
}

// BoringSSL's text form: "key = value" lines, a vector starting at each "mode = " line.
std::vector<std::map<std::string, std::vector<std::string>>> read_boringssl(
    const std::string& text) {
  // One map for each vector. Every key holds a list, because keys such as ct repeat within a
  // vector and their order gives the sequence.
  std::vector<std::map<std::string, std::vector<std::string>>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find(" =");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // The value starts three characters after the blank before the equals sign. In "L = 32" eq is
    // 1 and the value starts at 4. For "aad =" eq + 3 is 6, past the length of 5, so the value is
    // empty and substr is not called out of range.
    std::string value = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
    // A mode line must come before any other key line, since the line after this one needs a
    // record to write into.
    if (key == "mode") out.emplace_back();
    out.back()[key].push_back(value);
  }
  return out;
}

TEST(Hpke, BoringSslBaseModeAes128GcmAllEncryptions) {
  size_t checked = 0;
  // The reference is not const because operator[] on a map may insert. A missing key would yield
  // an empty list, so each key read with [0] must occur in the record.
  for (auto& r : read_boringssl(read_file("tests/vectors/boringssl-x25519-sha256.txt"))) {
    if (r["mode"][0] != "0" || r["aead_id"][0] != "1") continue;
    // Its sender seed is the ephemeral private key itself, not keying material for DeriveKeyPair,
    // so this file checks the receiving side.
    Vector v{"boringssl",  r["info"][0], r["ikmR"][0], "", r["skRm"][0],
             r["pkRm"][0], r["enc"][0],  {},           {}};
    // The n-th aad, pt and ct lines belong together, and their index is the sequence number, which
    // gives the gapless run that a receiver without a sender needs.
    for (size_t i = 0; i < r["ct"].size(); ++i)
      v.encryptions.push_back({r["aad"][i], r["pt"][i], r["ct"][i], i});
    for (size_t i = 0; i < r["exported_value"].size(); ++i)
      v.exports.push_back(
          {r["exporter_context"][i], r["exported_value"][i], std::stoul(r["L"][i])});
    // 257 messages reach sequence 256, the first whose counter spills into a second nonce byte:
    // out[10] changes and out[11] is back at its base value. A shorter list would miss that carry.
    ASSERT_EQ(v.encryptions.size(), 257u);
    check(v);
    ++checked;
  }
  // Exactly one record of the file must pass the filter, so an empty or misread file fails here.
  EXPECT_EQ(checked, 1u);
}

// Rows printed by tests/model.py: ikmR, ikmE, info, aad, plaintext, then the model's skR, pkR,
// enc and ciphertext.
struct ModelCase {
  // All fields are hex text, in the order of the rows below.
  const char *ikm_r, *ikm_e, *info, *aad, *pt, *sk_r, *pk_r, *enc, *ct;
};
// Adjacent literals without a comma join into one field, which is how the long values are wrapped;
// a comma inside one would shift every later field. The first row has empty info, aad and
// plaintext, so its ciphertext is the 16-byte tag alone.
const ModelCase kModel[] = {
    {"726563697069656e74206f6e65", "657068656d6572616c206f6e65", "", "", "",
     "47a28e146170387fc866dcf03969b9c5e6eeae4e94aafb5f1ffb46acd68cf97a",
     "9e6c06783043c48fd5fefdbf399fc789efb77450e53d17f8753783948463d06e",
     "255166c233c483a3e0e731fd0e8e378097ff485ee5ee8b23a067c75b4d25fc74",
     "cb88e22eeb112cc6cfed149f5ad1aa8e"},
    {"726563697069656e742074776f", "657068656d6572616c2074776f", "74617672696e20696e666f",
     "6173736f636961746564",
     "61206d657373616765206f6620736f6d65206c656e6774682061206d657373616765206f6620736f6d65206c656e6"
     "774682061206d657373616765206f6620736f6d65206c656e67746820",
     "6a6a391e03855db68219cef316b6d9d6211d3cec68a9958128de38decc93e4c2",
     "60fd295ff29e122bf493dca29c73b0be30686faddd4c05f92c84a62f18d8057b",
     "9eb29c0666fac5062e44d2b7a0f3da3c4365259f57fba5d3f54b015fded31606",
     "2ebdb2c219dcda83bf0420fd1b5e37f903702788ef92c8f2e64ef34937857ffad03a61cc11eef3015e67001381ad0"
     "85d65037327f31b8e47b478a1f90d2b80898f6737fc6d2f61c897f666fef884b7333b3dc7997d0982ca0b291b"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2"
     "e2f303132333435363738393a3b3c3d3e3f",
     "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f90919"
     "2939495969798999a9b9c9d9e9fa0a1a2a3",
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000",
     "ffffffffffffffffffffffffffffffffff",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2"
     "e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c"
     "5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8"
     "b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9"
     "babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e"
     "8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "e8d0c12c6a221b2a39708d2d62129c70f5ab4f52e1f4c45fff0351394d2a28b3",
     "e028158799f2d3e1ab3da89e91ae45790450e05ed11e4a2ac2622c4cdb32bb5d",
     "9dc72d8ad14e91d147ec61ee5d151b509ac8376f58d732f70a0c657cbe3e9461",
     "64ab40ab6c0d3b97cbeb9a94f61dbed5c92cdb017d7e1d55f66b459936e964a4ce35dab4f6be5709357d29e0224be"
     "5390513a080e3ab9fc3d7aec7b11539f49ac95e7493230ec4ed43c909cb45c1de577fccfda3dc27201ca6e2d33bbd"
     "764d77923a09902c293b7a55c21f77d681b4454c9288f9c718d0a4911419b82a18d1d066afa2eb4e7e934b29eb447"
     "6e568c2195b078825438bc45e274c5994b10406fc987f225dfac5742d2bb7dabf02a66a90da787de2d2758d3a3599"
     "29006130b046c46bbe32b3d846651c12a2e7fb88a9de6fd50c50bf7a556c1c3b0826203624f115df9b8a6d2f2ffa2"
     "965c5b0e54ccab4bcdfe578b6ae7c0df2ed416d626fb2bfafc4d164363248c0b11f84ab29310a70"},
};

// The fixed seeds make both key pairs, and with them the ciphertext, reproducible, so sealing can
// be compared byte for byte with the model and not only by a round trip.
TEST(Hpke, AgreesWithTheModelBothWays) {
  for (const auto& c : kModel) {
    SCOPED_TRACE(c.ikm_r);
    auto recipient = hpke::derive_key_pair(hex(c.ikm_r));
    EXPECT_EQ(hex_of(recipient.private_key.view()), c.sk_r);
    EXPECT_EQ(hex_of(recipient.public_key), c.pk_r);
    // The model opens what we seal: our encryption under its ephemeral seed is its ciphertext.
    auto sender = MUST(hpke::setup_base_sender_from_seed(hex(c.pk_r), hex(c.info), hex(c.ikm_e)));
    EXPECT_EQ(hex_of(sender.enc), c.enc);
    // Both sides use sequence 0: this is the context's first seal, and open_base below starts a
    // new context.
    EXPECT_EQ(hex_of(MUST(sender.context.seal(hex(c.aad), hex(c.pt)))), c.ct);
    // We open what the model sealed.
    auto opened =
        MUST(hpke::open_base(hex(c.enc), hex(c.sk_r), hex(c.info), hex(c.aad), hex(c.ct)));
    EXPECT_EQ(hex_of(opened.view()), c.pt);
  }
}

// Keys are random here, so no fixed output can be expected; the test compares two seals with each
// other and checks a round trip.
TEST(Hpke, SealThenOpenWithFreshKeys) {
  auto recipient = hpke::generate_key_pair();
  auto pt = base::to_bytes("hello group");
  auto sealed = MUST(
      hpke::seal_base(recipient.public_key, base::to_bytes("info"), base::to_bytes("aad"), pt));
  auto again = MUST(
      hpke::seal_base(recipient.public_key, base::to_bytes("info"), base::to_bytes("aad"), pt));
  EXPECT_NE(sealed.enc, again.enc) << "each seal draws a fresh ephemeral key";
  auto opened =
      MUST(hpke::open_base(sealed.enc, recipient.private_key.view(), base::to_bytes("info"),
                           base::to_bytes("aad"), sealed.ciphertext));
  EXPECT_EQ(base::Bytes(opened.view().begin(), opened.view().end()), pt);
}

TEST(Hpke, Refusals) {
  auto recipient = hpke::generate_key_pair();
  auto info = base::to_bytes("info");
  auto sealed = MUST(hpke::seal_base(recipient.public_key, info, {}, base::to_bytes("secret")));
  // Takes every argument of open_base explicitly, so each case below can start from the valid call
  // and spoil a single argument.
  auto open = [&](base::ByteView enc, base::ByteView sk, base::ByteView in, base::ByteView aad,
                  base::ByteView ct) { return hpke::open_base(enc, sk, in, aad, ct); };
  auto flipped = sealed.ciphertext;
  // Alters the first byte of the encrypted text, not the tag; GCM's tag covers both, so opening
  // must fail.
  flipped[0] ^= 1;
  // A low-order point: X25519 of any scalar with it is zero.
  auto small_order = hex("0000000000000000000000000000000000000000000000000000000000000000");
  // Another low-order point, this one not zero itself. X25519 scalars are clamped to multiples of
  // 8, so a point whose order divides 8 always gives zero.
  auto order_eight = hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  const std::vector<std::pair<hpke::Error, base::Result<base::SecretBytes, hpke::Error>>> cases =
      [&] {
        std::vector<std::pair<hpke::Error, base::Result<base::SecretBytes, hpke::Error>>> v;
        v.emplace_back(hpke::Error::DecryptionFailed,
                       open(sealed.enc, recipient.private_key.view(), info, {}, flipped));
        // A different info changes the derived key and nonce. The receiver has no way to tell this
        // from tampering, so it shows up as a failed decryption.
        v.emplace_back(hpke::Error::DecryptionFailed,
                       open(sealed.enc, recipient.private_key.view(), base::to_bytes("other"), {},
                            sealed.ciphertext));
        v.emplace_back(hpke::Error::DecryptionFailed,
                       open(sealed.enc, recipient.private_key.view(), info, base::to_bytes("x"),
                            sealed.ciphertext));
        // 15 bytes cannot even hold the 16-byte tag, so aes128gcm_open returns before it creates a
        // cipher context.
        v.emplace_back(hpke::Error::DecryptionFailed,
                       open(sealed.enc, recipient.private_key.view(), info, {},
                            base::ByteView(sealed.ciphertext).first(15)));
        // The encapsulation's length is checked before the private key is looked at, hence
        // InvalidPublicKey.
        v.emplace_back(hpke::Error::InvalidPublicKey,
                       open(base::ByteView(sealed.enc).first(31), recipient.private_key.view(),
                            info, {}, sealed.ciphertext));
        // Refused by public_key_of, before dh could read 32 bytes from a 31-byte view.
        v.emplace_back(
            hpke::Error::InvalidPrivateKey,
            open(sealed.enc, recipient.private_key.view().first(31), info, {}, sealed.ciphertext));
        // Has the right length, so it passes the size check and is refused only by dh.
        v.emplace_back(
            hpke::Error::ZeroSharedSecret,
            open(small_order, recipient.private_key.view(), info, {}, sealed.ciphertext));
        v.emplace_back(
            hpke::Error::ZeroSharedSecret,
            open(order_eight, recipient.private_key.view(), info, {}, sealed.ciphertext));
        return v;
      }();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // error() may be read only when there is no value, so an unexpected success must end the test
    // here.
    ASSERT_FALSE(cases[i].second.has_value());
    EXPECT_EQ(cases[i].second.error(), cases[i].first);
  }
  // The sending side goes through the same dh, so a low-order recipient key is refused before
  // anything is encrypted.
  for (auto bad : {small_order, order_eight}) {
    auto s = hpke::seal_base(bad, info, {}, base::to_bytes("x"));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), hpke::Error::ZeroSharedSecret);
  }
  // Too short a recipient key is refused by setup_sender with the error that the receiver gives
  // for a short encapsulation.
  auto short_key = hpke::seal_base(base::ByteView(recipient.public_key).first(31), info, {}, {});
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error(), hpke::Error::InvalidPublicKey);
}

TEST(Hpke, FailedOpenKeepsTheSequence) {
  auto recipient = hpke::generate_key_pair();
  auto sender = MUST(hpke::setup_base_sender(recipient.public_key, {}));
  auto receiver = MUST(hpke::setup_base_receiver(sender.enc, recipient.private_key.view(), {}));
  auto first = MUST(sender.context.seal({}, base::to_bytes("one")));
  auto second = MUST(sender.context.seal({}, base::to_bytes("two")));
  // `second` was sealed with sequence 1 while the receiver is at 0, so the nonces differ and the
  // tag fails. The counter stays at 0; then `first` opens and moves it to 1, which is what
  // `second` needs.
  EXPECT_FALSE(receiver.open({}, second).has_value()) << "out of sequence";
  EXPECT_TRUE(receiver.open({}, first).has_value());
  EXPECT_TRUE(receiver.open({}, second).has_value());
  // 8161 bytes is one more than HKDF-Expand can give, and must come back as an error instead of
  // stopping the program.
  EXPECT_EQ(receiver.export_secret({}, 255 * 32 + 1).error(), hpke::Error::ExportTooLong);
}

}  // namespace
