// Switching profiles: the full, slow switch that opens another registry entry with its
// password, retires the whole current session, activates the target and rebuilds its standby
// identities. Switches run strictly one at a time in request order through ProfileSwitchQueue,
// then take a network lease, then the AppState lock (held for the whole body).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_lib/app_handle.h"
#include "base/result.h"

namespace app_lib {

class AppState;

// A first-come-first-served hold that protects no data, kept in the application handle's
// managed state. A request that finds it held leaves its continuation in the queue; each
// release posts the next continuation to the runtime with the hold, so no runtime thread waits.
// Thread-safe (one mutex, never held while a continuation runs).
class ProfileSwitchQueue {
  struct Shared;

 public:
  // Owned while a switch runs; dropping it hands the hold to the next request.
  class Hold {
   public:
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) noexcept;
    ~Hold();

   private:
    friend class ProfileSwitchQueue;
    explicit Hold(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void release();
    std::shared_ptr<Shared> shared_;
  };

  ProfileSwitchQueue();

  // Runs `next` with the hold on the runtime of `app` once every earlier request let it go.
  void acquire(const AppHandle& app, std::function<void(Hold)> next);

  // The application's queue, registered on first use (two first users share one).
  static std::shared_ptr<ProfileSwitchQueue> of(const AppHandle& app);

 private:
  std::shared_ptr<Shared> shared_;
};

using SwitchAnswer = std::function<void(base::Result<void, std::string>)>;

// The command: queued, then on the blocking pool a network lease and the body; the hold is
// released before the lease, both on every path. `answer` runs once, off the caller's thread.
// A null or empty password means none.
void switch_profile(const AppHandle& app, std::string id, std::optional<std::string> password,
                    SwitchAnswer answer);

// The blocking body, under the AppState lock.
base::Result<void, std::string> switch_profile_inner(const AppHandle& app, AppState& state,
                                                     const std::string& id,
                                                     const std::optional<std::string>& password);

}  // namespace app_lib
