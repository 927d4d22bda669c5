/*
 * Checks how a pasted relay binding code is stored, read back, refused and replaced. Each test has
 * its own scratch database and compares both the parsed binding and the raw code text, because the
 * two are kept in different forms.
 */
#include "messenger_app/relay_wizard/relay_binding.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_wizard {
namespace {

// The endpoint hash is the first 8 bytes of SHA-256 of the endpoint (Python hashlib).
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Prefix, 64 hex digits of relay key, endpoint and endpoint hash. The hash has to match the
// endpoint, so changing relay.onion:443 means computing it again.
const std::string kCode = "tavrin-relay:" + kKey + "#relay.onion:443#dbdf77002174b2bf";

class RelayBinding : public ::testing::Test {
 protected:
  // Declared before db, so the database is closed before its directory goes away.
  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
};

TEST_F(RelayBinding, PastedCodeIsKeptTrimmedAndReadBack) {
  EXPECT_EQ(saved_binding(db), std::nullopt);
  // Upper-case digits in both the key and the hash, with whitespace around the code at binding,
  // show what is normalised: the parsed relay id comes out in lower case, while the stored text
  // loses only the whitespace and keeps its case.
  const std::string upper = "tavrin-relay:" + std::string("00112233445566778899AABBCCDDEEFF") +
                            kKey.substr(32) + "#relay.onion:443#DBDF77002174B2BF";
  SavedBinding bound = MUST(bind_relay_code(db, "  \t" + upper + "\n"));
  EXPECT_EQ(bound, (SavedBinding{kKey, "relay.onion:443"}));
  EXPECT_EQ(wire_json::to_json(bound),
            R"({"relay_id":")" + kKey + R"(","endpoint":"relay.onion:443"})");
  EXPECT_EQ(messenger_store::get_text(db, kRelayBindingKey), upper);
  EXPECT_EQ(saved_binding_code(db), upper);
  EXPECT_EQ(saved_binding(db), bound);

  // Binding again replaces the code.
  MUST(bind_relay_code(db, kCode));
  EXPECT_EQ(saved_binding_code(db), kCode);
}

TEST_F(RelayBinding, MalformedCodeIsRefusedAndNothingStored) {
  // A good code is bound first, so the last check can show that none of the refused codes replaced
  // it.
  MUST(bind_relay_code(db, kCode));
  // Each case breaks one part. substr(13) cuts off the 13-character prefix so that a capitalised
  // one can take its place. Dropping one key digit leaves 63, an odd count that cannot be hex
  // bytes; dropping two leaves valid hex of only 31 bytes. The last case alters the final digit of
  // the hash.
  struct Case {
    std::string code;
    std::string reason;
  } cases[] = {
      {"Tavrin-relay:" + kCode.substr(13), "missing 'tavrin-relay:' prefix"},
      {kCode + "#more", "expected <pubkey>#<endpoint>#<ephash>"},
      {"tavrin-relay:" + kKey.substr(1) + "#relay.onion:443#dbdf77002174b2bf",
       "relay pubkey is not hex"},
      {"tavrin-relay:" + kKey.substr(2) + "#relay.onion:443#dbdf77002174b2bf",
       "relay pubkey must be 32 bytes"},
      {"tavrin-relay:" + kKey + "#relay.onion:443#dbdf77002174b2be",
       "endpoint hash does not match the endpoint (corrupted or forged code)"},
  };
  for (const Case& c : cases) {
    auto bound = bind_relay_code(db, c.code);
    ASSERT_FALSE(bound.has_value()) << c.code;
    EXPECT_EQ(bound.error(), (RelayWizardError{RelayWizardErrorKind::BadBinding,
                                               "relay binding code is malformed: " + c.reason}));
  }
  EXPECT_EQ(saved_binding_code(db), kCode);
}

TEST_F(RelayBinding, StoredTextThatNoLongerParsesIsNothingBound) {
  // Written straight to the store, since bind_relay_code would refuse this text.
  messenger_app::testing::put_text(db, kRelayBindingKey, "tavrin-relay:old-form");
  EXPECT_EQ(saved_binding_code(db), std::nullopt);
  EXPECT_EQ(saved_binding(db), std::nullopt);
  // 0xc3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the stored blob is not
  // text at all. Reading it must give an empty result, not an error.
  messenger_app::testing::put(db, kRelayBindingKey, base::Bytes{0xc3, 0x28});
  EXPECT_EQ(saved_binding(db), std::nullopt);
}

TEST_F(RelayBinding, StoreFailureIsATransactionError) {
  // The code itself is valid here, so the refused write is the only thing that can fail. The error
  // is not retryable: the fault lies in the local profile, and another gateway would not help.
  messenger_app::testing::refuse_kv_writes(db, "relay_binding%");
  auto bound = bind_relay_code(db, kCode);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().kind, RelayWizardErrorKind::Tx);
  EXPECT_FALSE(bound.error().retryable);
  EXPECT_TRUE(bound.error().text.starts_with("transaction build/broadcast error: "));
}

}  // namespace
}  // namespace messenger_app::relay_wizard
