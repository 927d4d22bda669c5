/*
 * Checks how Olm messages are read and written, both as bytes and as JSON text, mostly with inputs
 * put together from hex pieces. A pre-key message here is a version byte followed by tagged
 * fields, the last of which wraps a complete inner message with its own version byte. Pre-key
 * messages are checked field by field as they are parsed, while a normal message is parsed first
 * and its fields are judged only when a session decrypts it. That is why only the last test and
 * the text round trip need accounts and a session.
 */
#include "olm/message.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "olm/account.h"
#include "test_support.h"

namespace {

using olm::Error;
using olm::MessageType;
using olm::OlmMessage;
using olm_test::error_of;

using base::testing::hex;

// A 32-byte field of one repeated byte behind its tag (hex).
std::string key_field(const char* tag, uint8_t fill) {
  // "20" is the length byte, hex for 32, and has to agree with the fill count. key_field("0a", 1)
  // gives 0a 20 and then 01 thirty-two times, 34 bytes in all.
  return std::string(tag) + "20" + base::to_hex(base::Bytes(32, fill));
}

// A tag is the field number times 8 plus the wire type, so 0a, 12 and 1a are fields 1, 2 and 3
// with type 2 (length and bytes). The fill bytes differ so that two keys read into each other's
// place would show.
const std::string kOneTime = key_field("0a", 1);
const std::string kBase = key_field("12", 2);
const std::string kIdentity = key_field("1a", 3);
const std::string kInner = "220203ff";  // a message field holding version 3 and one byte

TEST(OlmPreKeyMessage, ReadsItsFieldsAndSkipsUnknownOnes) {
  // Unknown fields of each wire type: varint (field 5), fixed64 (6), bytes (7), fixed32 (8).
  const std::string unknown = "28013101020304050607083a01004501020304";
  // The unknown fields stand before the known ones, so the reader has to step over each by its
  // exact size to find the first key. They split as 28 01, 31 plus eight bytes, 3a 01 00, and 45
  // plus four bytes.
  auto message = MUST(
      olm::PreKeyMessage::from_bytes(hex("03" + unknown + kOneTime + kBase + kIdentity + kInner)));
  EXPECT_EQ(message.keys().one_time_key.bytes()[0], 1);
  EXPECT_EQ(message.keys().base_key.bytes()[0], 2);
  EXPECT_EQ(message.keys().identity_key.bytes()[0], 3);
  EXPECT_EQ(message.message().bytes(), hex("03ff"));

  // Building from the parts writes only the four known fields, in the order of their numbers; the
  // unknown ones are not carried over.
  const olm::PreKeyMessage rebuilt(message.keys(), message.message());
  EXPECT_EQ(rebuilt.bytes(), hex("03" + kOneTime + kBase + kIdentity + kInner));
  EXPECT_EQ(MUST(olm::PreKeyMessage::from_bytes(rebuilt.bytes())).keys(), message.keys());
}

TEST(OlmPreKeyMessage, RefusesBadEncodings) {
  struct Case {
    const char* name;
    // This member hides the function hex only inside Case, so the loop below can still call
    // hex(c.hex).
    std::string hex;
    Error error;
  };
  // Each row breaks one thing in an otherwise complete message. 1f announces 31 key bytes, 2205
  // announces five bytes where two follow, and 28ff ends on a byte that promises another. 2b is
  // field 5 with wire type 3, and the overlong varint carries bits beyond 64.
  const Case cases[] = {
      {"empty", "", Error::MalformedMessage},
      {"version 2", "02" + kOneTime + kBase + kIdentity + kInner, Error::UnsupportedVersion},
      {"missing one-time key", "03" + kBase + kIdentity + kInner, Error::MalformedMessage},
      {"missing message", "03" + kOneTime + kBase + kIdentity, Error::MalformedMessage},
      {"repeated base key", "03" + kOneTime + kBase + kBase + kIdentity + kInner,
       Error::MalformedMessage},
      {"short key", "030a1f" + base::to_hex(base::Bytes(31, 1)) + kBase + kIdentity + kInner,
       Error::MalformedMessage},
      {"key as varint", "030801" + kBase + kIdentity + kInner, Error::MalformedMessage},
      {"length past the end", "03" + kOneTime + kBase + kIdentity + "220503ff",
       Error::MalformedMessage},
      {"truncated varint", "03" + kOneTime + kBase + kIdentity + kInner + "28ff",
       Error::MalformedMessage},
      {"overlong varint", "0328ffffffffffffffffff7f" + kOneTime + kBase + kIdentity + kInner,
       Error::MalformedMessage},
      {"group wire type", "032b" + kOneTime + kBase + kIdentity + kInner, Error::MalformedMessage},
      {"field number zero", "030001" + kOneTime + kBase + kIdentity + kInner,
       Error::MalformedMessage},
      {"inner message of version 4", "03" + kOneTime + kBase + kIdentity + "220204ff",
       Error::UnsupportedVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = olm::PreKeyMessage::from_bytes(hex(c.hex));
    // A row that parses ends the whole test here, because there is no error to compare; a wrong
    // error fails its row and the loop goes on.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_of(result), c.error);
  }
}

TEST(OlmMessageText, RoundTripsBothTypes) {
  auto alice = olm::Account::create();
  auto bob = olm::Account::create();
  bob.generate_one_time_keys(1);
  auto session = MUST(alice.create_outbound_session(
      bob.curve25519_key(), bob.unpublished_one_time_keys()[0].key, olm::SessionConfig::Version2));
  // Nothing has come back from Bob yet, so this is a pre-key message; the expected "type":0 and
  // the use of pre_key() below depend on that.
  const OlmMessage pre_key = MUST(session.encrypt(base::as_bytes("x")));
  const std::string text = pre_key.to_json_text();
  const std::string body = base::to_base64(pre_key.bytes(), base::Base64::StandardUnpadded);
  EXPECT_EQ(text, "{\"type\":0,\"body\":\"" + body + "\"}");
  EXPECT_EQ(MUST(OlmMessage::from_json_text(text)).bytes(), pre_key.bytes());

  // Wrapping the inner message by itself gives a normal message without a second session or any
  // decryption.
  const OlmMessage normal(pre_key.pre_key()->message());
  const OlmMessage read = MUST(OlmMessage::from_json_text(normal.to_json_text()));
  EXPECT_EQ(read.type(), MessageType::Normal);
  EXPECT_EQ(read.bytes(), normal.bytes());
  EXPECT_EQ(normal.to_json_text().substr(0, 9), "{\"type\":1");
}

TEST(OlmMessageText, ReaderAcceptsPaddingAndOtherKeysAndRefusesTheRest) {
  // "AwE" is the two bytes 03 01: a normal message of version 3.
  EXPECT_EQ(MUST(OlmMessage::from_json_text(R"({"type":1,"body":"AwE="})")).bytes(), hex("0301"));
  // The order of the keys must not matter, and an unknown key is passed over even when its value
  // is a list.
  EXPECT_EQ(MUST(OlmMessage::from_json_text(R"({"body":"AwE","x":[1],"type":1})")).bytes(),
            hex("0301"));

  struct Case {
    const char* text;
    Error error;
  };
  // The number must be written as an integer: 1.0 is refused although it equals 1. "BAE" decodes
  // to 04 01, so it gets past the base64 step and fails on the version byte instead.
  const Case cases[] = {
      {"", Error::MalformedMessage},
      {"[1]", Error::MalformedMessage},
      {R"({"type":1})", Error::MalformedMessage},
      {R"({"body":"AwE"})", Error::MalformedMessage},
      {R"({"type":2,"body":"AwE"})", Error::MalformedMessage},
      {R"({"type":-1,"body":"AwE"})", Error::MalformedMessage},
      {R"({"type":"1","body":"AwE"})", Error::MalformedMessage},
      {R"({"type":1.0,"body":"AwE"})", Error::MalformedMessage},
      {R"({"type":true,"body":"AwE"})", Error::MalformedMessage},
      {R"({"type":1,"body":"A*E"})", Error::MalformedMessage},
      {R"({"type":1,"body":"AwF"})", Error::MalformedMessage},  // spare bits set
      {R"({"type":1,"body":"AwE","type":0})", Error::MalformedMessage},
      {R"({"type":1,"body":"AwE"} x)", Error::MalformedMessage},
      {R"({"type":1,"body":"BAE"})", Error::UnsupportedVersion},
      {R"({"type":0,"body":"AwE"})", Error::MalformedMessage},  // no pre-key fields
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = OlmMessage::from_json_text(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_of(result), c.error);
  }
}

TEST(OlmMessage, NormalMessageFieldsAreCheckedWhenDecrypted) {
  auto alice = olm::Account::create();
  auto bob = olm::Account::create();
  bob.generate_one_time_keys(1);
  auto session = MUST(alice.create_outbound_session(
      bob.curve25519_key(), bob.unpublished_one_time_keys()[0].key, olm::SessionConfig::Version1));
  const std::string code = "0102030405060708";
  const std::string ratchet = key_field("0a", 9);
  struct Case {
    const char* name;
    std::string fields;
  };
  // 1000 is chain index 0 and 2201ff a ciphertext of one byte. In the row above 32 bits, the
  // varint 80 80 80 80 10 is 16 shifted left by 28, which is 2^32, one more than 32 bits hold.
  const Case cases[] = {
      {"nothing but the code", ""},
      {"no ratchet key", "10002201ff"},
      {"no chain index", ratchet + "2201ff"},
      {"no ciphertext", ratchet + "1000"},
      {"chain index above 32 bits", ratchet + "1080808080102201ff"},
      {"repeated chain index", ratchet + "100010002201ff"},
      {"ciphertext as varint", ratchet + "10002001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // MUST holds for every row, so parsing accepts them all and the error can only come from
    // decrypt. The code is made up as well, yet the field defect is what has to be reported.
    auto message = MUST(olm::Message::from_bytes(hex("03" + c.fields + code)));
    EXPECT_EQ(error_of(session.decrypt(message)), Error::MalformedMessage);
  }
  // Shorter than the code itself.
  EXPECT_EQ(error_of(session.decrypt(MUST(olm::Message::from_bytes(hex("030102"))))),
            Error::MalformedMessage);
}

}  // namespace
