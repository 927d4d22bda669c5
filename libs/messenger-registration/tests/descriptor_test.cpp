/*
 * Holds relay descriptors and the signed lookup request to frozen bytes, signatures and JSON, and
 * checks how a descriptor is judged against its anchor. known_descriptor() feeds known_signed(),
 * and known_anchor() is the chain record that accepts the result; the refusal cases start from
 * this matching set and spoil part of it. The fixtures and the frozen constants describe the same
 * relay, so they have to change together. The last tests fix the error texts, the variant names
 * and the lookup payload.
 */
#include "messenger_registration/descriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/descriptor_lookup.h"
#include "messenger_registration/signed_bytes.h"

namespace {

namespace descriptor = messenger_registration::descriptor;
using descriptor::DescriptorAnchor;
using descriptor::DescriptorError;
using descriptor::RelayDescriptor;
using descriptor::SignedRelayDescriptor;
using Kind = DescriptorError::Kind;

// Frozen from Python's cryptography and hashlib: relay key seed 32 x 0A, the descriptor of
// known_descriptor() signed with seq 7, valid_until_height 1000 and tls_spki_next 32 x 66.
constexpr const char* kRelayPublic =
    "43a72e714401762df66b68c26dfbdf2682aaec9f2474eca4613e424a0fbafd3c";
// Strings and byte fields carry a 4-byte big-endian length; region, tier and flags are single
// bytes (03 01 25). Unset endpoint strings become a zero length, and the unset payout_commitment
// becomes 32 zero bytes with length 20. max_db_bytes of 1 << 30 shows as 0000000040000000.
constexpr const char* kCanonical =
    "0000002043a72e714401762df66b68c26dfbdf2682aaec9f2474eca4613e424a0fbafd3c0000000772656c6179"
    "2d610000001668747470733a2f2f612e6578616d706c653a38343433000000000000000000000000026f700000"
    "0000000000026e6c0000002043a72e714401762df66b68c26dfbdf2682aaec9f2474eca4613e424a0fbafd3c00"
    "000005303030303003012500000002000000010000000040000000000000205555555555555555555555555555"
    "555555555555555555555555555555555555000000200000000000000000000000000000000000000000000000"
    "00000000000000000000000064";
// What the signature covers after the canonical bytes: version 30 (1e), seq 7 in 8 bytes,
// valid_until_height 1000 (000003e8) in 4 bytes, then 01 for a present next TLS key and the key
// itself.
constexpr const char* kPreimageTail =
    "1e0000000000000007000003e80166666666666666666666666666666666666666666666666666666666666666"
    "66";
constexpr const char* kSig =
    "9bd9374150b6f50162b6bf139d7ccd9c23b2d5540f357e39540e9b950bd8a0a05bd10960b5428cc33be87abdf8"
    "05754b87298c2972471889647cb345d5618907";
constexpr const char* kAnchor = "43117d16164943132fd1a7f4bec60cdbd9a6a757d94e8c99e42b77233e7104ce";
// Byte fields are written as arrays of numbers and unset optionals as null. The text is compared
// character by character, so the order of the fields counts too.
constexpr std::string_view kSignedJson =
    R"({"descriptor":{"relay_pubkey":[67,167,46,113,68,1,118,45,246,107,104,194,109,251,223,38,)"
    R"(130,170,236,159,36,116,236,164,97,62,66,74,15,186,253,60],"endpoint":{"label":"relay-a",)"
    R"("https":"https://a.example:8443","onion":null,"bridge":null,"official":false,"operator_i)"
    R"(d":"op","provider_id":null,"geo":"nl","relay_pubkey":[67,167,46,113,68,1,118,45,246,107,)"
    R"(104,194,109,251,223,38,130,170,236,159,36,116,236,164,97,62,66,74,15,186,253,60],"tls_sp)"
    R"(ki":[48,48,48,48,48],"placement_id":[68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,)"
    R"(68,68,68,68,68,68,68,68,68,68,68,68,68,68,68]},"region":3,"tier":1,"capabilities":{"mess)"
    R"(age":true,"onion_forward":false,"file":true,"replication":false,"clearnet":false,"onion")"
    R"(:true},"protocol_version":2,"min_client_version":1,"max_db_bytes":1073741824,"stake_comm)"
    R"(itment":[85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,8)"
    R"(5,85,85,85,85,85],"payout_commitment":null,"weight":100},"version":30,"seq":7,"valid_unt)"
    R"(il_height":1000,"tls_spki_next":[102,102,102,102,102,102,102,102,102,102,102,102,102,102)"
    R"(,102,102,102,102,102,102,102,102,102,102,102,102,102,102,102,102,102,102],"sig":[155,217)"
    R"(,55,65,80,182,245,1,98,182,191,19,157,124,205,156,35,178,213,84,15,53,126,57,84,14,155,1)"
    R"(49,11,216,160,160,91,209,9,96,181,66,140,195,59,232,122,189,248,5,117,75,135,41,140,41,1)"
    R"(14,71,24,137,100,124,179,69,213,97,137,7]})";

core_crypto::signatures::KeyPair relay_key(uint8_t fill = 0x0A) {
  return core_crypto::testing::filled_key(fill);
}

using base::testing::hex;

using base::testing::filled;

// Fields not set here keep their defaults, and the frozen constants depend on those as well.
// onion, bridge, provider_id and payout_commitment stay unset and show up as null in kSignedJson.
RelayDescriptor known_descriptor() {
  RelayDescriptor d;
  d.relay_pubkey = hex(kRelayPublic);
  d.endpoint.label = "relay-a";
  d.endpoint.https = "https://a.example:8443";
  d.endpoint.operator_id = "op";
  d.endpoint.geo = "nl";
  d.endpoint.relay_pubkey = hex(kRelayPublic);
  d.endpoint.tls_spki = base::Bytes(5, 0x30);
  d.endpoint.placement_id = filled(0x44);
  d.region = 3;
  d.tier = 1;
  d.capabilities.message = d.capabilities.file = d.capabilities.onion = true;
  d.protocol_version = 2;
  d.min_client_version = 1;
  d.max_db_bytes = uint64_t(1) << 30;
  d.stake_commitment = filled(0x55);
  d.weight = 100;
  return d;
}

// The defaults give exactly the frozen signature. Tests pass other arguments to get a descriptor
// that is validly signed but no longer fits known_anchor().
SignedRelayDescriptor known_signed(uint64_t seq = 7, uint32_t valid_until = 1000,
                                   std::optional<descriptor::Hash32> next = filled(0x66)) {
  return SignedRelayDescriptor::sign_with(known_descriptor(), seq, valid_until, next, relay_key())
      .value();
}

// Built from the frozen constants and not from known_signed(), so a wrong anchor_hash() can't
// agree with itself.
DescriptorAnchor known_anchor() {
  DescriptorAnchor anchor;
  // A temporary returned by hex() lives to the end of this statement, long enough for the copy.
  std::copy_n(hex(kRelayPublic).begin(), 32, anchor.relay_pubkey.begin());
  anchor.seq = 7;
  anchor.anchor_hash = base::from_hex_fixed<32>(kAnchor).value();
  anchor.tls_spki_next = filled(0x66);
  return anchor;
}

TEST(RelayDescriptor, BytesSignatureAnchorAndJsonMatchAnIndependentSigner) {
  auto signed_descriptor = known_signed();
  EXPECT_EQ(base::to_hex(signed_descriptor.descriptor.canonical_bytes()), kCanonical);
  EXPECT_EQ(base::to_hex(signed_descriptor.signing_preimage()),
            std::string(kCanonical) + kPreimageTail);
  EXPECT_EQ(base::to_hex(signed_descriptor.sig), kSig);
  EXPECT_EQ(base::to_hex(signed_descriptor.anchor_hash()), kAnchor);
  EXPECT_EQ(wire_json::to_json(signed_descriptor), kSignedJson);
  EXPECT_EQ(wire_json::from_json<SignedRelayDescriptor>(kSignedJson).value(), signed_descriptor);
  EXPECT_TRUE(signed_descriptor.verify());
  // Height 1000 equals valid_until_height: the last height is still valid.
  EXPECT_TRUE(signed_descriptor.check_against_anchor(known_anchor(), 1000).has_value());
}

TEST(RelayDescriptor, CanonicalBytesOfDefaultsFlagsAndUncoveredFields) {
  // Only relay_pubkey and endpoint.label are given; other fields fall back to defaults, and the
  // unknown field is ignored.
  auto minimal = wire_json::from_json<RelayDescriptor>(
      R"({"relay_pubkey":[1,2],"endpoint":{"label":"x"},"unknown":true})");
  ASSERT_TRUE(minimal.has_value());
  // From Python: zero region, tier and flags, zero integers, two blocks of 32 zero bytes.
  EXPECT_EQ(base::to_hex(minimal->canonical_bytes()),
            "000000020102000000017800000000000000000000000000000000000000000000000000000000000000"
            "000000000000000000000000000000000000000000000000200000000000000000000000000000000000"
            "000000000000000000000000000000000000200000000000000000000000000000000000000000000000"
            "00000000000000000000000000");
  // The parser refuses a descriptor without its endpoint, one without its relay_pubkey, and one
  // that names tier twice.
  EXPECT_FALSE(wire_json::from_json<RelayDescriptor>(R"({"relay_pubkey":[1]})"));
  EXPECT_FALSE(wire_json::from_json<RelayDescriptor>(R"({"endpoint":{"label":"x"}})"));
  EXPECT_FALSE(wire_json::from_json<RelayDescriptor>(
      R"({"relay_pubkey":[],"endpoint":{"label":"x"},"tier":1,"tier":2})"));

  descriptor::RelayCapabilities all{true, true, true, true, true, true};
  EXPECT_EQ(all.flags(), 0x3F);
  // Bits follow the order of the fields from the lowest up: first, third and sixth set give 1 + 4
  // + 32 = 0x25, the flags byte in kCanonical.
  EXPECT_EQ((descriptor::RelayCapabilities{true, false, true, false, false, true}.flags()), 0x25);

  auto base_bytes = known_descriptor().canonical_bytes();
  auto changed = known_descriptor();
  // None of these three changes reaches the canonical bytes: placement_id is left out, an empty
  // onion encodes like an unset one, and an all-zero payout_commitment like an unset one. The
  // signature therefore doesn't tell these variants apart.
  changed.endpoint.placement_id = filled(0x01);
  changed.endpoint.onion = "";
  changed.payout_commitment = descriptor::Hash32{};
  EXPECT_EQ(changed.canonical_bytes(), base_bytes);
}

TEST(RelayDescriptor, SignWithRefusesAnotherKey) {
  auto other = known_descriptor();
  // A declared key of 31 bytes can't equal the signer's 32-byte key, so it counts as a wrong
  // signing key.
  other.relay_pubkey.pop_back();
  EXPECT_EQ(SignedRelayDescriptor::sign_with(other, 1, 1, std::nullopt, relay_key()).error().kind,
            Kind::WrongSigningKey);
  EXPECT_EQ(
      SignedRelayDescriptor::sign_with(known_descriptor(), 1, 1, std::nullopt, relay_key(0x0B))
          .error()
          .kind,
      Kind::WrongSigningKey);
  auto foreign = known_descriptor();
  // The descriptor's own key still matches the signer, so only the endpoint's key can cause this
  // refusal.
  foreign.endpoint.relay_pubkey[0] ^= 1;
  EXPECT_EQ(SignedRelayDescriptor::sign_with(foreign, 1, 1, std::nullopt, relay_key()).error().kind,
            Kind::ForeignIdentity);
  auto keyless = known_descriptor();
  // An empty endpoint key declares no identity and is accepted; only a differing one is foreign.
  keyless.endpoint.relay_pubkey.clear();
  auto signed_keyless = SignedRelayDescriptor::sign_with(keyless, 1, 1, std::nullopt, relay_key());
  ASSERT_TRUE(signed_keyless.has_value());
  EXPECT_TRUE(signed_keyless->verify());
}

TEST(RelayDescriptor, CheckAgainstAnchorRefusesInOrder) {
  // make builds the descriptor, change_anchor spoils the matching anchor (null leaves it alone),
  // and an empty error means acceptance. The error's two numbers are the value found and the
  // limit, for example 1001 and 1000 for an expired descriptor.
  struct Case {
    const char* name;
    std::function<SignedRelayDescriptor()> make;
    std::function<void(DescriptorAnchor&)> change_anchor;
    uint32_t height;
    std::optional<DescriptorError> error;
  };
  // The order shows where two rules are broken at once. With valid_until_height 0, height 1 is
  // also past expiry, yet NoExpiry is expected. The descriptor with seq 9 passes the comparison
  // with 7 and then fails on the hash.
  const Case cases[] = {
      {"the anchored descriptor at its last height", [] { return known_signed(); }, nullptr, 1000,
       std::nullopt},
      {"version 0, before the broken signature",
       [] {
         auto d = known_signed();
         d.version = 0;
         // Breaks the signature as well, so the expected VersionTooLow proves that the version is
         // looked at first.
         d.sig.clear();
         return d;
       },
       nullptr, 1000, DescriptorError{Kind::VersionTooLow, 0, 30}},
      {"endpoint of another relay, validly signed",
       [] {
         // sign_with refuses to make this one, so it is signed by hand.
         auto d = known_signed();
         auto other = relay_key(0x0B);
         d.descriptor.relay_pubkey.assign(other.public_key_bytes().begin(),
                                          other.public_key_bytes().end());
         // Signed after the key was replaced, because the preimage contains that key. The
         // signature is thus valid for 0x0B, and only the endpoint, which still names the 0x0A
         // relay, is wrong.
         d.sig = messenger_registration::sign_bytes(
             other, core_crypto::signatures::kRelayDescriptor, d.signing_preimage());
         return d;
       },
       nullptr, 1000, DescriptorError{Kind::ForeignIdentity}},
      {"relay key of 31 bytes",
       [] {
         auto d = known_signed();
         d.descriptor.relay_pubkey.pop_back();
         // Without this the endpoint's 32-byte key would differ from the shortened one and the
         // case could end in ForeignIdentity instead.
         d.descriptor.endpoint.relay_pubkey.clear();
         return d;
       },
       nullptr, 1000, DescriptorError{Kind::BadSelfSignature}},
      {"signature of 63 bytes",
       [] {
         auto d = known_signed();
         d.sig.pop_back();
         return d;
       },
       nullptr, 1000, DescriptorError{Kind::BadSelfSignature}},
      {"changed weight",
       [] {
         auto d = known_signed();
         // The weight is part of the signed bytes, so the signature made over 100 doesn't fit 101.
         d.descriptor.weight = 101;
         return d;
       },
       nullptr, 1000, DescriptorError{Kind::BadSelfSignature}},
      {"no expiry", [] { return known_signed(7, 0); }, nullptr, 1, DescriptorError{Kind::NoExpiry}},
      {"one height past expiry", [] { return known_signed(); }, nullptr, 1001,
       DescriptorError{Kind::ExpiredAtHeight, 1001, 1000}},
      {"anchor of another relay", [] { return known_signed(); },
       [](DescriptorAnchor& a) { a.relay_pubkey[0] ^= 1; }, 1000,
       DescriptorError{Kind::AnchorOtherRelay}},
      {"seq below the chain's", [] { return known_signed(); },
       [](DescriptorAnchor& a) { a.seq = 8; }, 1000, DescriptorError{Kind::SeqBelowChain, 7, 8}},
      {"re-signed with a higher seq", [] { return known_signed(9); }, nullptr, 1000,
       DescriptorError{Kind::AnchorHashMismatch}},
      {"next TLS key missing on chain", [] { return known_signed(); },
       [](DescriptorAnchor& a) { a.tls_spki_next.reset(); }, 1000,
       DescriptorError{Kind::TransportKeyMismatch}},
      {"another next TLS key on chain", [] { return known_signed(); },
       [](DescriptorAnchor& a) { a.tls_spki_next = filled(0x67); }, 1000,
       DescriptorError{Kind::TransportKeyMismatch}},
  };
  for (const auto& c : cases) {
    auto anchor = known_anchor();
    // A null entry makes an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.change_anchor) c.change_anchor(anchor);
    auto result = c.make().check_against_anchor(anchor, c.height);
    if (c.error) {
      // ASSERT and not EXPECT: error() may be read only when there is no value.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
  // Without a next TLS key on either side the step passes.
  auto without_next = known_signed(7, 1000, std::nullopt);
  auto anchor = known_anchor();
  anchor.tls_spki_next.reset();
  // kAnchor belongs to the descriptor with a next TLS key, so the hash is taken from this one;
  // otherwise the check would stop at AnchorHashMismatch.
  anchor.anchor_hash = without_next.anchor_hash();
  EXPECT_TRUE(without_next.check_against_anchor(anchor, 5).has_value());
}

TEST(RelayDescriptor, JsonWithoutVersionIsTooLowBeforeAnySignatureCheck) {
  auto d = wire_json::from_json<SignedRelayDescriptor>(
      R"({"descriptor":{"relay_pubkey":[],"endpoint":{"label":"x"}},"sig":[]})");
  ASSERT_TRUE(d.has_value());
  // A missing version reads as 0 and not as a parse error. The refusal comes later, from
  // check_against_anchor, even though the key and signature are empty.
  EXPECT_EQ(d->version, 0);
  EXPECT_EQ(d->check_against_anchor(known_anchor(), 0).error(),
            (DescriptorError{Kind::VersionTooLow, 0, 30}));
  // A missing sig, in contrast, fails the parse; the empty array above was enough.
  EXPECT_FALSE(wire_json::from_json<SignedRelayDescriptor>(
      R"({"descriptor":{"relay_pubkey":[],"endpoint":{"label":"x"}}})"));
}

TEST(RelayDescriptor, ErrorTexts) {
  struct Case {
    DescriptorError error;
    const char* text;
  };
  // The texts are compared exactly, numbers included. 4294967296 is 2^32, one more than 32 bits
  // hold, so the error has to carry its numbers in a wider type.
  const Case cases[] = {
      {{Kind::WrongSigningKey}, "ключ подписи не тот, что объявлен дескриптором"},
      {{Kind::ForeignIdentity}, "эндпоинт объявляет чужую личность"},
      {{Kind::BadSelfSignature}, "самоподпись не сошлась"},
      {{Kind::VersionTooLow, 0, 30}, "версия дескриптора 0, нужна не ниже 30"},
      {{Kind::NoExpiry}, "срок годности не объявлен (valid_until_height = 0)"},
      {{Kind::ExpiredAtHeight, 1001, 1000}, "дескриптор истёк: высота 1001 > 1000"},
      {{Kind::AnchorOtherRelay}, "якорь в цепи о другом реле"},
      {{Kind::AnchorHashMismatch}, "хеш дескриптора не совпал с якорем в цепи"},
      {{Kind::TransportKeyMismatch}, "транспортный ключ не совпал с записанным в цепи"},
      {{Kind::SeqBelowChain, 7, 8}, "номер объявления 7 ниже записанного в цепи 8"},
      {{Kind::SeqTooLarge, 4294967296}, "номер объявления 4294967296 не влезает в запись TREP"},
  };
  for (const auto& c : cases) EXPECT_EQ(descriptor::display(c.error), c.text);
}

TEST(RelayDescriptor, VariantNamesAreTheLoggedOnes) {
  struct Case {
    Kind kind;
    const char* name;
  };
  // Several names differ from their enumerators, such as NotAuthorized for WrongSigningKey, so
  // they can't be derived from the enum. Renaming an enumerator must leave these strings as they
  // are.
  const Case cases[] = {
      {Kind::WrongSigningKey, "NotAuthorized"},   {Kind::ForeignIdentity, "KeyMismatch"},
      {Kind::BadSelfSignature, "BadSignature"},   {Kind::VersionTooLow, "VersionTooLow"},
      {Kind::NoExpiry, "NoExpiry"},               {Kind::ExpiredAtHeight, "Expired"},
      {Kind::AnchorOtherRelay, "WrongRelay"},     {Kind::AnchorHashMismatch, "AnchorMismatch"},
      {Kind::TransportKeyMismatch, "SpkiMismatch"}, {Kind::SeqBelowChain, "SeqRegressed"},
      {Kind::SeqTooLarge, "SeqTooLarge"},
  };
  for (const auto& c : cases) EXPECT_EQ(descriptor::variant_name({c.kind}), c.name);
}

TEST(RelayDescriptor, SigningAnIssuanceBindsItsThreeValues) {
  descriptor::DescriptorIssuance issuance{7, 1000, filled(0x66)};
  auto signed_descriptor =
      SignedRelayDescriptor::sign_with(known_descriptor(), issuance, relay_key()).value();
  // The overload taking an issuance must sign the same bytes as the one taking three separate
  // values, and issuance() must give the three back unchanged.
  EXPECT_EQ(signed_descriptor, known_signed());
  EXPECT_EQ(signed_descriptor.issuance(), issuance);
  EXPECT_EQ(base::to_hex(signed_descriptor.sig), kSig);
}

// Frozen from Python's cryptography: relay key seed 32 x 0A; the lookup payload and its
// signature under "tavrin/registry/descriptor-lookup/v1", version 1, purpose 1.
TEST(DescriptorLookup, PayloadAndSignatureMatchAnIndependentSigner) {
  namespace lookup = messenger_registration::descriptor_lookup;
  // Both payloads share their first 29 bytes, followed by the 32-byte relay key and the time as 8
  // big-endian bytes, 69 in all. The time 1700000000 ends the second one as 6553f100; time 0 shows
  // that the field keeps its width.
  struct Case {
    uint64_t time;
    const char* payload;
    const char* signature;
  };
  const Case cases[] = {
      {0,
       "474554202f76312f72656769737472792f64657363726970746f72732f43a72e714401762df66b68c26dfbd"
       "f2682aaec9f2474eca4613e424a0fbafd3c0000000000000000",
       "6382f5ff58af2dd00738c06ce2e7ab529a5f2466ee210bc5769c50bf5c25170692359479424e6725f8f52f87"
       "68f1d7114631c9daa4a5ce8b6deee61fa1c2c201"},
      {1700000000,
       "474554202f76312f72656769737472792f64657363726970746f72732f43a72e714401762df66b68c26dfbd"
       "f2682aaec9f2474eca4613e424a0fbafd3c000000006553f100",
       "5dab906964c97987049bdfe7bcd1e8a907bd9a90ab778a07048758c78399b691738b5bc54bbddfad9aa592da"
       "86dc869c86b3b53cdde2ce8cb9b19e3b9074c200"},
  };
  for (const auto& c : cases) {
    auto payload = lookup::payload(relay_key(), c.time);
    EXPECT_EQ(payload.size(), 69u);
    EXPECT_EQ(base::to_hex(payload), c.payload);
    auto signature = lookup::sign(relay_key(), c.time);
    EXPECT_EQ(signature.size(), 128u);
    // sign returns hex text, 128 characters for 64 bytes, so it is compared without to_hex.
    EXPECT_EQ(signature, c.signature);
  }
  // Reads the real clock, so this holds only on a machine set later than that time.
  EXPECT_GT(lookup::now_unix(), 1700000000u);
}

}  // namespace
