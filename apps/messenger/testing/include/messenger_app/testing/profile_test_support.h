// Temporary directories, a keyring-switch guard and a scratch profile database for the tests
// of the messaging core. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "base/encoding.h"
#include "base/secret.h"
#include "base/testing/temp_dir.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"

namespace messenger_app::testing {

using ::base::testing::TempDir;

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline EnvGuard keyring_switched_off() { return EnvGuard("TAVRIN_DISABLE_KEYRING", "1"); }
inline EnvGuard keyring_switched_on() { return EnvGuard("TAVRIN_DISABLE_KEYRING", nullptr); }

// "Now" for the tests that give the code under test a fixed wall clock, in Unix seconds.
inline constexpr int64_t kNow = 1'700'000'000;

inline base::Secret<32> test_key(uint8_t fill) {
  base::Secret<32> key;
  for (auto& b : key.span()) b = fill;
  return key;
}

inline base::Bytes byte_range(size_t n, uint8_t first = 0) {
  base::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(first + i);
  return out;
}

// The database an unlocked profile has in `dir` under `key` (made empty, at the current schema,
// when it is not there yet), for a worker that opens only an existing one.
inline void make_profile_database(const std::filesystem::path& dir, const base::Secret<32>& key) {
  if (std::filesystem::exists(dir / "messenger.db")) return;
  MUST(messenger_store::EncryptedDb::open(dir / "messenger.db", key));
}

// A fresh profile database in `dir`.
inline messenger_store::EncryptedDb scratch_db(const TempDir& dir) {
  return MUST(messenger_store::EncryptedDb::open(dir.path() / "scratch.db", test_key(7)));
}

inline void put(messenger_store::EncryptedDb& db, std::string_view key, base::ByteView value) {
  ASSERT_TRUE(messenger_store::put_blob(db, key, value).has_value());
}
inline void put_text(messenger_store::EncryptedDb& db, std::string_view key, std::string_view value) {
  put(db, key, base::as_bytes(value));
}

// Every key-value write whose key matches the LIKE pattern fails until the trigger
// "refuse_write" is dropped.
inline void refuse_kv_writes(messenger_store::EncryptedDb& db, std::string_view like_pattern) {
  ASSERT_TRUE(db.connection()
                  .execute("CREATE TEMP TRIGGER refuse_write BEFORE INSERT ON security_state "
                           "WHEN NEW.key LIKE '" +
                           std::string(like_pattern) +
                           "' BEGIN SELECT RAISE(ABORT, 'injected'); END")
                  .has_value());
}

}  // namespace messenger_app::testing
