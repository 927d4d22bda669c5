// The sealed mirror record: its sizes for a one-line message, a record sealed by an independent
// implementation (Python: HKDF-SHA256 from `cryptography`, HChaCha20 written from the
// XChaCha20 draft and checked against its vector, `cryptography`'s ChaCha20-Poly1305) opening
// here, and the defects that give nothing.
#include "messenger_app/multidevice/mirror_record.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core_crypto/device_pairing.h"
#include "messenger_app/messaging/padded_frame.h"

namespace messenger_app::multidevice {
namespace {

// Builds a 32-byte key of consecutive values: first 0x20 gives 0x20, 0x21 up to 0x3f. The cast
// wraps modulo 256, so a start above 0xe0 would run past 0xff back to 0.
std::array<uint8_t, 32> key_from(uint8_t first) {
  std::array<uint8_t, 32> key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(first + i);
  return key;
}

// The hard-coded Python record below was sealed under these exact bytes, so changing the start
// value makes it stop opening.
const std::array<uint8_t, 32> kSyncKey = key_from(0x20);

// Keys in another order and one unknown key ("extra"); the frame padded to 1,024 bytes; nonce
// 50..67.
constexpr const char* kPythonSealed =
    "00544d4445563100505152535455565758595a5b5c5d5e5f6061626364656667751ef3c4ea72c9f150ea0517f6f26adc"
    "2ba7badd95c871dfb298e8c7587331dec6414abf1f09795d2e58a61cb964c76519301d5356a8ff82a58602ef2e3bc698"
    "a10bf14c06c2a9b0eba8d11db9280cdede1423fd5d3917b7808cc7de94bea1ef79fd4fe9d32593646dee267ff4caf3e6"
    "20fef7df7bc85252123824ab0cc32dea316e9894e3147cd2b06e973170916597596f6f3988da15eefcbd098010f9e0e4"
    "83011a628705a73a6466adbafdf3c650881e53ed617ef8d3db2504062c9a7e8a854fbe348b60678ae5bd8ad10f3f8194"
    "c317352866b4f0027d778bffbb118771c0c91535e58ae07cb5b89c794b2336ecb94fcd26acc7f9b8ae4b7a6e49989fea"
    "de5cfac3db763e0fa43eec12b6a0fb1666969297d82f4b01bfac9be6efd761936cf79feb6a8115bd4cbdfbda941bfcc7"
    "d66c56315b94674fd6482521b2641b682a0926fc3f1330339924e2391dd5fa3632b83cf746ff68309d6b06e3e24cf8a4"
    "6bbc7ed8321a618c59eb5899abe046bec4d56bd825f6d4bf7567cd8fe28fc4544d35fe4b66b3adcef7c75ff95b8ff90d"
    "5acc0b9a996f340cb96988901a8424e7651a6b98243e8aef2d5813fdae51cdb2642dca8fbfd717db45b021a5440e0e22"
    "83ed712ca94d38ea2ef21c50168440444bf266c54e425c55136b9effd1104eb104156de3671d82e54fa957ba8409818d"
    "cccda0547867652a48e772594469a27b28b5562053f5ef339e8c890260c3ba79203324f6b1c8499ae3676cd68edb48fc"
    "667288f81fa98d2d01d737cae2f3a1a11753d6fff47b09860a0075467990abe9e272d36516ecce593c871bfa1390536b"
    "51652b534911bf2d29516a8df13ec1e1a10e124cfd9ccd2b177a3e34401517e52a1a6ccf635b672b6b49d33595f12f55"
    "56eb0d1f9b32008497ae65525d7b7e5ccb3962a192226b6c8b00c7956bf3ad18f9d9bece0b7888a65cdea67ad0441c4b"
    "0fc2ec4530a9742611573c75b3ab51a823c7fe0e6edc1dc6542f83859dac80a7bca958c337a9d78516c46646c05fe3ec"
    "e98236e2d835cf05dfed4082d8ab984a30bbe0c1af95483fd2fbdc62b7ce870cafe5ef1eb3d97d094b54cf0f2eac1ab1"
    "b6b376778d42c4c1aa76d738f9225558db08f221b6a140a26cb8aa5e2e2cf7252f0180d63cc051b60ff53c18ee1cb565"
    "1348955e66288df26616f24d613393984d3bb481924ec7ef733c2b1901959585d1d6f8333a83b48dc26cb1f0fd5d2dd7"
    "1ec11cb3ae47877c54ed790652b964dce8e6652c1b4bdd83e770f7948c979a9bd9d13e532df8cd1f7a04b64782544fce"
    "da7d2286fa5ba3e5221d8f23d6b1b81a56eca9bb54cda4dd1e855b1f6b3d44b152886ba6a0d150813cb7f4aebda6b6d9"
    "942b3fc756e8294e778145232efbf17185e335ad4bedaeca97bfdf539c72f4888f8a133b0de053f74991047b082bccc5"
    "100f78bad445f4b087fea3a1e90c0020"
    ;

// Returns a record with every field set but the contact. The body is Cyrillic, so it takes more
// bytes than letters, and the timestamp is a whole minute in milliseconds.
MirrorRecord one_line() {
  return {.id = "00112233445566778899aabbccddeeff",
          .chat_id = "chat-bob",
          .dir = "out",
          .body = "привет",
          .status = "Acked",
          .ts = 1'800'000'000'000,
          .origin = "a1b2c3d4e5f60718"};
}

// The sealed form of an arbitrary frame, as a record would carry it.
base::Bytes sealed_frame(base::ByteView frame, std::span<const uint8_t, 32> key = kSyncKey) {
  // The magic goes in front in clear and is not part of what seal covers. Sealing the frame as
  // given, with no padding step, lets a test carry a malformed frame under a valid tag, so the
  // failure comes from the frame and not from the cipher.
  base::Bytes out(kMirrorMagic.begin(), kMirrorMagic.end());
  const base::Bytes sealed = core_crypto::device_pairing::seal(key, frame);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

TEST(MirrorRecord, AOneLineMessageFillsTheFirstSizeClass) {
  const MirrorRecord record = one_line();
  const std::string json = wire_json::to_json(record);
  EXPECT_EQ(json,
            R"({"id":"00112233445566778899aabbccddeeff","chat_id":"chat-bob","dir":"out",)"
            R"("body":"привет","status":"Acked","ts":1800000000000,"origin":"a1b2c3d4e5f60718"})");
  EXPECT_LT(json.size(), 892u);
  const base::Bytes sealed = record_payload(record, kSyncKey);
  // The parts add up: 8 bytes of magic, a 24-byte nonce, the 1,024-byte frame and a 16-byte tag
  // make 1,072.
  ASSERT_EQ(sealed.size(), 1'072u);
  EXPECT_EQ(base::as_text(base::ByteView(sealed).first(8)), kMirrorMagic);
  // Opened by hand because parse_record gives back the record alone and the size of the padded
  // frame would stay unseen. The magic has to be cut off first.
  const auto frame = core_crypto::device_pairing::open(kSyncKey, base::ByteView(sealed).subspan(8));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 1'024u);
  EXPECT_EQ(parse_record(sealed, kSyncKey), record);
  // A fresh nonce every time.
  EXPECT_NE(record_payload(record, kSyncKey), sealed);
}

TEST(MirrorRecord, ARecordSealedByAnIndependentImplementationOpens) {
  // The fixed bytes guard the format itself: a round trip through this code alone would still pass
  // if sealing and parsing changed together.
  const auto sealed = base::from_hex(kPythonSealed).value();
  const auto record = parse_record(sealed, kSyncKey);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (MirrorRecord{.id = "00112233445566778899aabbccddeeff",
                                   .chat_id = "chat-bob",
                                   .dir = "out",
                                   .body = "привет из питона",
                                   .status = "Acked",
                                   .ts = 1'800'000'000'000,
                                   .origin = "a1b2c3d4e5f60718"}));
  // 0x21 shifts the run by one, so the key has the right length but differs in every byte.
  EXPECT_FALSE(parse_record(sealed, key_from(0x21)));
}

TEST(MirrorRecord, EveryDefectGivesNothing) {
  const base::Bytes good = record_payload(one_line(), kSyncKey);
  base::Bytes other_magic = good;
  // Touches a byte inside the 8-byte magic and leaves the rest as sealed. The tag does not cover
  // the magic, so it still matches, and the comparison of the magic has to refuse the record.
  other_magic[1] = 'X';
  base::Bytes flipped = good;
  // The tag sits at the end, so one flipped bit here leaves nonce and ciphertext as they were and
  // still has to fail authentication.
  flipped.back() ^= 0x01;
  // Pads and seals the text correctly under the right key, so what is wrong with such a case is
  // the JSON.
  const auto frame_of = [](std::string_view json) {
    return sealed_frame(messaging::pad_to_bucket(base::as_bytes(json)));
  };
  // Sealed without pad_to_bucket, which would write a true length in front. The length is the
  // first 4 bytes, big-endian.
  base::Bytes long_length(8, 0);
  long_length[0] = 0xff;  // 4,278,190,080 bytes said, 4 left
  // Length 2 followed by exactly 2 bytes: the frame holds what it says, and the object has none of
  // the record's keys.
  base::Bytes exact{0, 0, 0, 2, '{', '}'};

  struct Case {
    std::string name;
    base::Bytes sealed;
  };
  // The cases go from the outside in: magic, tag and key, frame length, then JSON. 7 bytes is one
  // short of the magic, and 3 bytes is one short of the length field. The record with a missing
  // key lacks origin, and the one with a wrong type has ts as a string.
  const Case cases[] = {
      {"7 bytes", base::Bytes(kMirrorMagic.begin(), kMirrorMagic.begin() + 7)},
      {"the magic alone", base::Bytes(kMirrorMagic.begin(), kMirrorMagic.end())},
      {"another magic", other_magic},
      {"a changed tag", flipped},
      {"another key", record_payload(one_line(), key_from(0x40))},
      {"a frame of 3 bytes", sealed_frame(base::Bytes{0, 0, 0})},
      {"a length past the frame", sealed_frame(long_length)},
      {"a key missing",
       frame_of(R"({"id":"a","chat_id":"c","dir":"in","body":"","status":"Acked","ts":1})")},
      {"a key of the wrong type",
       frame_of(R"({"id":"a","chat_id":"c","dir":"in","body":"","status":"Acked","ts":"1","origin":"o"})")},
      {"not JSON", frame_of("not a record")},
      {"an empty object in an exact frame", sealed_frame(exact)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each defect ends in the same nullopt, with no reason given, so the trace above is what tells
    // a failing case from the others.
    EXPECT_EQ(parse_record(c.sealed, kSyncKey), std::nullopt);
  }
}

}  // namespace
}  // namespace messenger_app::multidevice
