// Helpers of the LAN tests: a root key the test makes, a store whose reads fail, small files.
#pragma once

#include <sqlcipher/sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "core_crypto/signatures.h"
#include "messenger_store/encrypted_db.h"

namespace app_lib::lan::testing {

// The Ed25519 public key of the seed of 32 `fill` bytes, as lower-case hex.
inline std::string test_root_hex(uint8_t fill = 0x42) {
  std::array<uint8_t, 32> seed;
  seed.fill(fill);
  return base::to_hex(core_crypto::signatures::KeyPair::from_bytes(seed).public_key_bytes());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Makes every SELECT on the connection fail while it lives, as a failing read would.
class FailingReads {
 public:
  explicit FailingReads(messenger_store::EncryptedDb& db) : handle_(db.connection().handle()) {
    sqlite3_set_authorizer(handle_, deny_select, nullptr);
  }
  ~FailingReads() { sqlite3_set_authorizer(handle_, nullptr, nullptr); }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

 private:
  static int deny_select(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
  }
  sqlite3* handle_;
};

}  // namespace app_lib::lan::testing
