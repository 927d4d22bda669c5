// An in-memory keystore for tests: entries in a map that a test may read and change, and two
// switches that make it behave like an absent keyring or one that returns other bytes. It is the
// keyring both of the vault's own functions and of the core's face, so that a test hands the
// same one to either. Guarded by its own mutex; any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "messenger_app/face/keystore.h"
#include "messenger_app/vaultflow/keystore.h"

namespace messenger_app::testing {

class MemoryKeystore final : public vaultflow::keystore::Keystore, public face::Keystore {
 public:
  std::optional<base::SecretBytes> get(std::string_view account) override;
  bool set(std::string_view account, base::ByteView secret) override;
  void remove(std::string_view account) override;

  // The stored bytes, or nothing.
  std::optional<base::Bytes> entry(std::string_view account) const;
  void put_entry(std::string_view account, base::ByteView secret);
  size_t size() const;

  void set_available(bool available);  // false: reads give nothing, writes fail
  void set_flip_reads(bool flip);      // true: reads give the stored bytes with one bit flipped

 private:
  mutable std::mutex mutex_;
  std::map<std::string, base::Bytes, std::less<>> entries_;  // guarded by mutex_
  bool available_ = true;                                    // guarded by mutex_
  bool flip_reads_ = false;                                  // guarded by mutex_
};

}  // namespace messenger_app::testing
