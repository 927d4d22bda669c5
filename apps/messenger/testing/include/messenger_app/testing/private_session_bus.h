// A private D-Bus session bus for one test, with an unlocked gnome-keyring on it on request,
// so that the Secret Service backend can be tried without a desktop. Single-threaded; GIO
// keeps the first session bus of a process, so one process uses one such bus.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::testing {

// A private session bus of this test, and on request a Secret Service on it (an unlocked
// gnome-keyring); stopped, by its process id, when dropped.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(bool with_secret_service);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
  bool started_ = false;
  TempDir keyring_home_;
  std::optional<EnvGuard> bus_, home_, runtime_;
};

}  // namespace messenger_app::testing
