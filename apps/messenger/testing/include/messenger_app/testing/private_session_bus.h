// A private D-Bus session bus for one test, with an unlocked gnome-keyring on it on request,
// so that the Secret Service backend can be tried without a desktop. Single-threaded; GIO
// keeps the first session bus of a process, so one process uses one such bus.
#pragma once

#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "messenger_app/vaultflow/keystore.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::testing {

// A private session bus of this test, and on request a Secret Service on it (an unlocked
// gnome-keyring); stopped, by its process id, when dropped.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(bool with_secret_service) {
    FILE* out =
        popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char address[512] = {}, pid[32] = {};
    bool printed = fgets(address, sizeof address, out) && fgets(pid, sizeof pid, out);
    pclose(out);
    if (!printed) return;
    address_ = address;
    address_.erase(address_.find_last_not_of('\n') + 1);
    pid_ = pid_t(std::atol(pid));
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
    if (!with_secret_service) {
      started_ = true;
      return;
    }
    home_.emplace("HOME", keyring_home_.path().c_str());
    runtime_.emplace("XDG_RUNTIME_DIR", keyring_home_.path().c_str());
    if (std::system("printf pw | gnome-keyring-daemon --unlock --components=secrets "
                    ">/dev/null 2>&1") != 0)
      return;
    // The daemon registers its bus name shortly after it starts.
    for (int i = 0; i < 50 && !started_; ++i) {
      started_ = vaultflow::keystore::store_verified(vaultflow::keystore::system_keystore(),
                                                     "tavrin-bus-probe", base::as_bytes("x")) ==
                 vaultflow::keystore::KeyringStoreOutcome::StoreVerified;
      if (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    vaultflow::keystore::delete_entry(vaultflow::keystore::system_keystore(), "tavrin-bus-probe");
  }
  ~PrivateSessionBus() {
    // The keyring daemon leaves with the bus it serves.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
  bool started_ = false;
  TempDir keyring_home_;
  std::optional<EnvGuard> bus_, home_, runtime_;
};

}  // namespace messenger_app::testing
