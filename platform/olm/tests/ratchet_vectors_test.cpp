// Known answers computed by make_vectors.py with Python's `cryptography`.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "olm/account.h"
#include "test_support.h"

namespace {

using olm::SessionConfig;
using olm_test::scripted_random;

constexpr const char* kAliceEd25519 =
    "d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737";
constexpr const char* kAliceSignature =
    "86fdc7ff778691d9ad14f47a75c4e7d43655ab2f8a04113d838fe1c59099533dab75d3d4b8bb642bdbd919f3ed30"
    "f6a3001e330516972a18ac4b29fa2101bc03";
// The same 32 bytes appear in both pre_key vectors behind 1a20, the identity key field.
constexpr const char* kAliceCurve25519 =
    "052a50773ac8d91773f2dc9662e12f0defe915e415b8a1c8e20a5a3d6ab2b843";
// One value serves both configurations: the session id does not depend on the version.
constexpr const char* kSessionId =
    "87567381a024ca1ce8fd0336e8e2e2dd33adfc4cb3bf5473033918d6d3078a75";

// Each text is the hex of a complete message, version byte included, so one differing byte
// anywhere fails the comparison.
struct Vectors {
  SessionConfig config;
  const char* pre_key;
  const char* second;  // the message inside Alice's second pre-key message
  const char* reply;
};

// The two entries differ only in the code at the end of each message and in the length that covers
// it. Version 1 keeps the first 8 bytes of the 32 that version 2 sends, so the inner message grows
// by 24 bytes, from 3f (63) to 57 (87).
const Vectors kVectors[] = {
    {SessionConfig::Version1,
     "030a209a4503a98ab10fe8d354c9c42cbd0c9d7944f52e7d14d8ea59775e7dc9e3bf4b1220197fc2c567dc03ee2a"
     "adf0ed86681dac24daa76e83ca555875dd3be7376e53061a20052a50773ac8d91773f2dc9662e12f0defe915e415"
     "b8a1c8e20a5a3d6ab2b843223f030a2018a6f8c1a7fddf22bd410138f79f7298cd38d1d0a542d4266d556be8609d"
     "88621000221047531cffbd20c2a94fde0a4d5f28a17107a66666deaf608c",
     "030a2018a6f8c1a7fddf22bd410138f79f7298cd38d1d0a542d4266d556be8609d886210012210feb8845bb318a3"
     "be8b71dcf596df8586143345b7f9b1b4a1",
     "030a2004bcd2e0d00f2cce5fe8f1c6c2fbec5c07fa56e3aa5c88a5689975d88b3fce05100022102e9ba792f4fc8b"
     "27b1d307c1b059ebca1252b84f163b5984"},
    {SessionConfig::Version2,
     "030a209a4503a98ab10fe8d354c9c42cbd0c9d7944f52e7d14d8ea59775e7dc9e3bf4b1220197fc2c567dc03ee2a"
     "adf0ed86681dac24daa76e83ca555875dd3be7376e53061a20052a50773ac8d91773f2dc9662e12f0defe915e415"
     "b8a1c8e20a5a3d6ab2b8432257030a2018a6f8c1a7fddf22bd410138f79f7298cd38d1d0a542d4266d556be8609d"
     "88621000221047531cffbd20c2a94fde0a4d5f28a17107a66666deaf608ce40f083455a8607623b2dafdb206dc28"
     "ce6c90d84abc73d3",
     "030a2018a6f8c1a7fddf22bd410138f79f7298cd38d1d0a542d4266d556be8609d886210012210feb8845bb318a3"
     "be8b71dcf596df8586143345b7f9b1b4a16184ea378e285ffe9d576355200ecb800facf841048a749f",
     "030a2004bcd2e0d00f2cce5fe8f1c6c2fbec5c07fa56e3aa5c88a5689975d88b3fce05100022102e9ba792f4fc8b"
     "27b1d307c1b059ebca1252b84f163b5984bddafda74ebd9733d4f7909b2b02db807d88fa8184fa6c07"},
};

// Turns bytes into hex, so the checks compare text with the constants and a failure prints both
// sides readably.
std::string hex(base::ByteView bytes) { return base::to_hex(bytes); }

TEST(OlmRatchetVectors, IdentityKeysAndSignatureMatchTheOracle) {
  // The script holds one byte per draw, and a draw beyond its end fails the test. A change in the
  // number or order of draws therefore shows up here.
  const auto alice = olm::Account::create(scripted_random({0x11, 0x12}));
  EXPECT_EQ(hex(alice.ed25519_key().bytes()), kAliceEd25519);
  EXPECT_EQ(hex(alice.curve25519_key().bytes()), kAliceCurve25519);
  EXPECT_EQ(hex(alice.sign(base::as_bytes("tavrin")).bytes()), kAliceSignature);
}

TEST(OlmRatchetVectors, MessagesOfBothConfigurationsMatchTheOracle) {
  for (const Vectors& v : kVectors) {
    SCOPED_TRACE(int(v.config));
    // Accounts and scripts are made anew for each configuration, since a script is used up as it
    // is drawn from; v.config is then the only input that differs.
    const auto alice = olm::Account::create(scripted_random({0x11, 0x12}));
    auto bob = olm::Account::create(scripted_random({0x21, 0x22}));
    bob.generate_one_time_keys(1, scripted_random({0x23}));
    const auto bob_one_time = bob.unpublished_one_time_keys().at(0).key;

    auto outbound = MUST(alice.create_outbound_session(bob.curve25519_key(), bob_one_time, v.config,
                                                       scripted_random({0x13, 0x14})));
    EXPECT_EQ(hex(MUST(base::from_base64(outbound.session_id(), base::Base64::StandardUnpadded))),
              kSessionId);
    const auto first = MUST(outbound.encrypt(base::as_bytes("Hello, Bob")));
    ASSERT_EQ(first.type(), olm::MessageType::PreKey);
    EXPECT_EQ(hex(first.bytes()), v.pre_key);
    // Encrypting advances the chain, so the order of the two calls is part of the vector: the
    // index field is 1000 in the first message and 1001 in this one. It is still a pre-key message
    // because Alice has received nothing.
    const auto second = MUST(outbound.encrypt(base::as_bytes("again")));
    // Stops the test before the next line would follow a null pointer.
    ASSERT_NE(second.pre_key(), nullptr);
    EXPECT_EQ(hex(second.pre_key()->message().bytes()), v.second);

    auto inbound = MUST(bob.create_inbound_session(*first.pre_key(), v.config));
    EXPECT_EQ(base::as_text(inbound.plaintext.view()), "Hello, Bob");
    EXPECT_EQ(inbound.session.session_id(), outbound.session_id());
    // Bob's first reply starts his own sending chain with a fresh ratchet key, which is what the
    // 0x24 draw is for; its index is 0 again.
    const auto reply =
        MUST(inbound.session.encrypt(base::as_bytes("Hi, Alice"), scripted_random({0x24})));
    ASSERT_EQ(reply.type(), olm::MessageType::Normal);
    EXPECT_EQ(hex(reply.bytes()), v.reply);
    EXPECT_EQ(base::as_text(MUST(outbound.decrypt(reply)).view()), "Hi, Alice");
  }
}

}  // namespace
