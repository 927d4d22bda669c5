// The labelled operations of cipher suite 1 against the official crypto-basics vectors.
#include "mls/crypto.h"

#include <gtest/gtest.h>

#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

// Runs each labelled operation on the inputs of every vector and compares the hex output.
// Deterministic operations must match exactly, while encryption is checked by opening, and wrong
// labels or changed content must be refused.
TEST(MlsCrypto, OfficialCryptoBasics) {
  for (const auto& v : testing::load_vectors("crypto-basics.json")) {
    // The expected values hold for one cipher suite only, so a vector for another stops the test
    // here instead of failing at each comparison.
    ASSERT_EQ(v["cipher_suite"].get<uint64_t>(), 1u);
    const auto& rh = v["ref_hash"];
    EXPECT_EQ(hex_of(ref_hash(rh["label"].get<std::string>(), hex(rh["value"]))),
              rh["out"].get<std::string>());

    const auto& ewl = v["expand_with_label"];
    EXPECT_EQ(hex_of(expand_with_label(hex(ewl["secret"]), ewl["label"].get<std::string>(),
                                       hex(ewl["context"]), ewl["length"].get<uint16_t>())
                         .view()),
              ewl["out"].get<std::string>());

    const auto& ds = v["derive_secret"];
    EXPECT_EQ(hex_of(derive_secret(hex(ds["secret"]), ds["label"].get<std::string>()).view()),
              ds["out"].get<std::string>());

    const auto& dts = v["derive_tree_secret"];
    EXPECT_EQ(
        hex_of(derive_tree_secret(hex(dts["secret"]), dts["label"].get<std::string>(),
                                  dts["generation"].get<uint32_t>(), dts["length"].get<uint16_t>())
                   .view()),
        dts["out"].get<std::string>());

    const auto& swl = v["sign_with_label"];
    auto key = MUST(SignatureKeyPair::from_private(hex(swl["priv"])));
    // The vector supplies both halves of the key, so this confirms that the public key computed
    // from the private one is the expected one.
    EXPECT_EQ(hex_of(key.public_key), swl["pub"].get<std::string>());
    const std::string label = swl["label"].get<std::string>();
    // Ed25519 is deterministic, so our signature is the vector's.
    EXPECT_EQ(hex_of(sign_with_label(key, label, hex(swl["content"]))),
              swl["signature"].get<std::string>());
    EXPECT_TRUE(
        verify_with_label(hex(swl["pub"]), label, hex(swl["content"]), hex(swl["signature"]))
            .has_value());
    auto tampered = hex(swl["content"]);
    // One flipped bit in the content is enough to break the signature; the key, label and
    // signature stay valid, so nothing else can cause the error.
    tampered[0] ^= 1;
    EXPECT_EQ(verify_with_label(hex(swl["pub"]), label, tampered, hex(swl["signature"])).error(),
              Error::InvalidSignature);
    // Here the content is intact and only the label differs, which shows that the label is part of
    // the signed data.
    EXPECT_EQ(
        verify_with_label(hex(swl["pub"]), "other", hex(swl["content"]), hex(swl["signature"]))
            .error(),
        Error::InvalidSignature);

    const auto& enc = v["encrypt_with_label"];
    HpkeCiphertext ct{hex(enc["kem_output"]), hex(enc["ciphertext"])};
    auto opened = MUST(decrypt_with_label(hex(enc["priv"]), enc["label"].get<std::string>(),
                                          hex(enc["context"]), ct));
    EXPECT_EQ(hex_of(opened.view()), enc["plaintext"].get<std::string>());
    // And what we encrypt to the vector's key opens with its private key.
    auto ours = MUST(encrypt_with_label(hex(enc["pub"]), "EncryptWithLabel", hex(enc["context"]),
                                        hex(enc["plaintext"])));
    // HPKE uses a fresh ephemeral key for each encryption, so the ciphertext cannot be compared
    // with the vector's; a round trip is the usable check.
    EXPECT_EQ(hex_of(MUST(decrypt_with_label(hex(enc["priv"]), "EncryptWithLabel",
                                             hex(enc["context"]), ours))
                         .view()),
              enc["plaintext"].get<std::string>());
    // The official ciphertext opened above with its own label, so this failure comes from the
    // label alone.
    EXPECT_EQ(decrypt_with_label(hex(enc["priv"]), "Other", hex(enc["context"]), ct).error(),
              Error::DecryptionFailed);
  }
}

}  // namespace
}  // namespace mls
