// The replay markers of the first (pre-key) messages a device has accepted, oldest first and at
// most kMaxMarkers after each record, so that a replayed first message cannot open a second
// session. Stored by its owner as {"seen":[[16 bytes],…]}. Plain value; one caller at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/crypto_error.h"

namespace messenger_crypto {

class FirstMessageGuard {
 public:
  static constexpr size_t kMaxMarkers = 8192;
  using Marker = std::array<uint8_t, 16>;

  // The first 16 bytes of SHA-256("tavrin-msg:v1:first-message-replay-marker" || session id);
  // a pre-key message and the session it opens give the same marker.
  static Marker marker(std::string_view session_id);

  bool contains(const Marker& marker) const;
  // Appends a marker not yet held, then drops the oldest until at most kMaxMarkers remain.
  void record(const Marker& marker);
  const std::vector<Marker>& seen() const { return seen_; }

  // Never empty.
  base::Bytes serialize() const;
  // SerializationError for anything but the JSON form. More than kMaxMarkers are kept until
  // the next record.
  static base::Result<FirstMessageGuard, CryptoError> deserialize(base::ByteView json);

 private:
  std::vector<Marker> seen_;  // oldest first
};

}  // namespace messenger_crypto
