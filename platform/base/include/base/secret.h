// Key material that is overwritten with zeros when it is dropped. Secrets are never printed:
// they have no stream operator, and copying one is explicit. Not thread-safe by itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace base {

// Overwrites memory in a way the optimiser may not remove.
void wipe(void* data, size_t size);

template <size_t N>
class Secret {
 public:
  static constexpr size_t kSize = N;

  Secret() { bytes_.fill(0); }
  explicit Secret(std::span<const uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  // Builds from a view of N bytes; a view of any other length stops the program.
  static Secret from(ByteView bytes) {
    if (bytes.size() != N) fatal_size();
    Secret s;
    std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
    return s;
  }
  ~Secret() { wipe(bytes_.data(), N); }

  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), N); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_.data(), N);
    }
    return *this;
  }

  Secret clone() const {
    Secret s;
    s.bytes_ = bytes_;
    return s;
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }
  std::span<uint8_t, N> span() { return bytes_; }
  std::span<const uint8_t, N> view() const { return bytes_; }

  bool operator==(const Secret& other) const { return constant_time_equal(view(), other.view()); }

 private:
  [[noreturn]] static void fatal_size();
  std::array<uint8_t, N> bytes_;
};

// A secret of run-time length; the buffer is wiped before it is freed or resized away.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~SecretBytes() { clear(); }

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }

  SecretBytes clone() const { return SecretBytes(view()); }
  void clear() {
    wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<uint8_t> span() { return bytes_; }
  ByteView view() const { return bytes_; }

  bool operator==(const SecretBytes& other) const {
    return constant_time_equal(view(), other.view());
  }

 private:
  std::vector<uint8_t> bytes_;
};

[[noreturn]] void fatal_secret_size();
template <size_t N>
void Secret<N>::fatal_size() {
  fatal_secret_size();
}

}  // namespace base
