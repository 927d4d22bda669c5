/*
 * Owns message bytes in one heap buffer and zeroes them before the memory is freed or replaced.
 * Moving hands over the buffer, so no second copy is left behind.
 */
#include "messenger_crypto/plain_message.h"

#include <algorithm>

#include "base/secret.h"

namespace messenger_crypto {

// Empty input allocates nothing and leaves a null pointer with size 0.
PlainMessage::PlainMessage(base::ByteView bytes)
    : bytes_(bytes.empty() ? nullptr : new uint8_t[bytes.size()]), size_(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

PlainMessage::~PlainMessage() { release(); }

PlainMessage::PlainMessage(PlainMessage&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_) {
  // The moved-from pointer is null, so its size must be cleared to match.
  other.size_ = 0;
}

PlainMessage& PlainMessage::operator=(PlainMessage&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void PlainMessage::release() {
  // The buffer is exactly size_ bytes, so this zeroes the whole allocation.
  if (bytes_) base::wipe(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace messenger_crypto
