// The replay guard: markers against Python's hashlib, first-in-first-out eviction at its bound,
// and its JSON form.
#include "messenger_crypto/first_message_guard.h"

#include <gtest/gtest.h>

namespace {

using messenger_crypto::CryptoError;
using messenger_crypto::FirstMessageGuard;

// Writes n big-endian into the first four bytes and leaves the rest zero, so different numbers
// give different markers: 0x01020304 starts 1, 2, 3, 4.
FirstMessageGuard::Marker numbered(uint32_t n) {
  FirstMessageGuard::Marker marker{};
  for (int i = 0; i < 4; ++i) marker[i] = uint8_t(n >> (24 - 8 * i));
  return marker;
}

TEST(FirstMessageGuard, MarkerMatchesIndependentSha256) {
  const FirstMessageGuard::Marker expected = {39,  94,  249, 250, 118, 11,  241, 249,
                                              202, 180, 244, 73,  76,  113, 108, 98};
  EXPECT_EQ(FirstMessageGuard::marker("ZV3B7AqmQfS0m1X5iL7nZn3xK4tC2dZJ2B6f7qOaYxM"), expected);
}

TEST(FirstMessageGuard, RecordKeepsOneCopyOfEachMarker) {
  FirstMessageGuard guard;
  guard.record(numbered(1));
  guard.record(numbered(2));
  guard.record(numbered(1));
  // Recording marker 1 again neither adds a copy nor moves it to the back; the order stays that of
  // first arrival.
  EXPECT_EQ(guard.seen(), (std::vector{numbered(1), numbered(2)}));
  EXPECT_TRUE(guard.contains(numbered(2)));
  EXPECT_FALSE(guard.contains(numbered(3)));
}

TEST(FirstMessageGuard, EvictsTheOldestAtItsBound) {
  FirstMessageGuard guard;
  for (uint32_t n = 0; n < FirstMessageGuard::kMaxMarkers; ++n) guard.record(numbered(n));
  ASSERT_EQ(guard.seen().size(), FirstMessageGuard::kMaxMarkers);
  EXPECT_EQ(guard.seen().front(), numbered(0));

  // A marker already held changes nothing, even when the guard is full.
  guard.record(numbered(5));
  EXPECT_EQ(guard.seen().front(), numbered(0));
  EXPECT_EQ(guard.seen().size(), FirstMessageGuard::kMaxMarkers);

  // The first new marker past the bound pushes out marker 0, and the list stays at its full size.
  guard.record(numbered(FirstMessageGuard::kMaxMarkers));
  EXPECT_EQ(guard.seen().size(), FirstMessageGuard::kMaxMarkers);
  EXPECT_FALSE(guard.contains(numbered(0)));
  EXPECT_EQ(guard.seen().front(), numbered(1));
  EXPECT_EQ(guard.seen().back(), numbered(FirstMessageGuard::kMaxMarkers));

  guard.record(numbered(FirstMessageGuard::kMaxMarkers + 1));
  EXPECT_FALSE(guard.contains(numbered(1)));
  EXPECT_EQ(guard.seen().front(), numbered(2));
}

// Reading keeps more markers than the bound and writes them back unchanged; only record trims.
TEST(FirstMessageGuard, AnOverfullStoredGuardIsTrimmedAtTheNextRecord) {
  std::string json = R"({"seen":[)";
  for (uint32_t n = 0; n < FirstMessageGuard::kMaxMarkers + 3; ++n) {
    if (n) json += ',';
    // Spells out the same 16 bytes as numbered(n), so the trimmed list can be compared with it.
    json += "[" + std::to_string(n >> 24 & 0xFF) + "," + std::to_string(n >> 16 & 0xFF) + "," +
            std::to_string(n >> 8 & 0xFF) + "," + std::to_string(n & 0xFF) +
            ",0,0,0,0,0,0,0,0,0,0,0,0]";
  }
  json += "]}";
  FirstMessageGuard guard = MUST(FirstMessageGuard::deserialize(base::as_bytes(json)));
  EXPECT_EQ(guard.seen().size(), FirstMessageGuard::kMaxMarkers + 3);
  EXPECT_EQ(std::string(base::as_text(guard.serialize())), json);

  guard.record(numbered(FirstMessageGuard::kMaxMarkers + 3));
  EXPECT_EQ(guard.seen().size(), FirstMessageGuard::kMaxMarkers);
  // The stored list is 3 over the bound and the new marker makes it 4 over, so markers 0 to 3 go.
  // Dropping a single marker per record would leave the list too long.
  EXPECT_EQ(guard.seen().front(), numbered(4));
}

TEST(FirstMessageGuard, JsonForm) {
  FirstMessageGuard guard;
  EXPECT_EQ(std::string(base::as_text(guard.serialize())), R"({"seen":[]})");
  guard.record(numbered(0x01020304));
  const std::string json = R"({"seen":[[1,2,3,4,0,0,0,0,0,0,0,0,0,0,0,0]]})";
  EXPECT_EQ(std::string(base::as_text(guard.serialize())), json);
  EXPECT_EQ(MUST(FirstMessageGuard::deserialize(base::as_bytes(json))).seen(), guard.seen());

  // Empty text, a missing field, a marker of three bytes, a value of 256 that does not fit a byte,
  // and a repeated field are all refused with the same error.
  for (std::string_view bad :
       {"", "{}", R"({"seen":[[1,2,3]]})", R"({"seen":[[256,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]})",
        R"({"seen":[],"seen":[]})"}) {
    auto result = FirstMessageGuard::deserialize(base::as_bytes(bad));
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), CryptoError::SerializationError);
  }
}

}  // namespace
