// The worker handle's own connection to the identity's database with the history key, behind
// one mutex: the handle's writes (storing sends before they are posted, refused rows, the wipe
// fallback) and its shutdown take it for their whole run. A holder that fails by an exception
// while holding it leaves it broken, and later holders are refused. Shared between the handle
// and its wipe handles; any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "messenger_app/messaging/history.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

struct OpenStore {
  messenger_store::EncryptedDb db;
  messaging::HistoryKey history_key;
  std::filesystem::path media_dir;  // the profile's sealed media store
};

class HandleStore {
 public:
  explicit HandleStore(OpenStore open) : open_(std::move(open)) {}

  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) store_->broken_ = true;
    }
    // Nothing once the store was closed.
    std::optional<OpenStore>& open() { return store_->open_; }

   private:
    friend class HandleStore;
    explicit Lock(HandleStore& store)
        : store_(&store), lock_(store.mutex_), exceptions_(std::uncaught_exceptions()) {}
    HandleStore* store_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The lock, or nothing when a holder left it broken.
  std::optional<Lock> lock() {
    Lock held(*this);
    if (broken_) return std::nullopt;
    return held;
  }
  // The lock whether broken or not, for closing the store.
  Lock lock_even_if_broken() { return Lock(*this); }

 private:
  std::mutex mutex_;
  std::optional<OpenStore> open_;  // guarded by mutex_
  bool broken_ = false;            // guarded by mutex_
};

}  // namespace messenger_app::runtime
