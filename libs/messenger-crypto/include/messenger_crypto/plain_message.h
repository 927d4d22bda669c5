// A plaintext on its way into or out of a session. Its buffer is exactly as large as the text
// and is zeroed before it is freed. Move-only value; one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/bytes.h"

namespace messenger_crypto {

class PlainMessage {
 public:
  PlainMessage() = default;
  explicit PlainMessage(base::ByteView bytes);
  explicit PlainMessage(std::string_view text) : PlainMessage(base::as_bytes(text)) {}
  ~PlainMessage();

  PlainMessage(PlainMessage&& other) noexcept;
  PlainMessage& operator=(PlainMessage&& other) noexcept;
  PlainMessage(const PlainMessage&) = delete;
  PlainMessage& operator=(const PlainMessage&) = delete;

  base::ByteView view() const { return {bytes_.get(), size_}; }
  std::string_view text() const { return base::as_text(view()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void release();

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace messenger_crypto
