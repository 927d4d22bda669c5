/*
 * Remembers which first messages have opened a session, as short markers hashed from session ids,
 * and stores them as JSON. accept_inbound_first_guarded() asks contains() before opening a session
 * and calls record() once a message has been accepted.
 */
#include "messenger_crypto/first_message_guard.h"

#include <algorithm>

#include "json/codec.h"
#include "sha256.h"

namespace messenger_crypto {

namespace {

constexpr std::string_view kMarkerLabel = "tavrin-msg:v1:first-message-replay-marker";

struct GuardRecord {
  static constexpr std::string_view kJsonName = "FirstMessageGuard";
  std::vector<FirstMessageGuard::Marker> seen;

  template <class V>
  void fields(V& v) {
    v("seen", seen);
  }
};

}  // namespace

FirstMessageGuard::Marker FirstMessageGuard::marker(std::string_view session_id) {
  // The marker is the leading part of the digest. Changing the label would leave stored markers
  // unmatched.
  const auto digest = detail::sha256({base::as_bytes(kMarkerLabel), base::as_bytes(session_id)});
  Marker out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

bool FirstMessageGuard::contains(const Marker& marker) const {
  return std::find(seen_.begin(), seen_.end(), marker) != seen_.end();
}

void FirstMessageGuard::record(const Marker& marker) {
  if (!contains(marker)) seen_.push_back(marker);
  // Markers are kept oldest first, so the front is dropped: one entry over the limit erases one.
  // Recording a known marker again does not renew its place.
  if (seen_.size() > kMaxMarkers) seen_.erase(seen_.begin(), seen_.end() - kMaxMarkers);
}

base::Bytes FirstMessageGuard::serialize() const {
  return base::to_bytes(wire_json::to_json(GuardRecord{seen_}));
}

base::Result<FirstMessageGuard, CryptoError> FirstMessageGuard::deserialize(base::ByteView json) {
  auto record = wire_json::from_json<GuardRecord>(json);
  if (!record) return base::fail(CryptoError::SerializationError);
  FirstMessageGuard guard;
  guard.seen_ = std::move(record->seen);
  return guard;
}

}  // namespace messenger_crypto
