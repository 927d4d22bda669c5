#include "messenger_app/testing/private_session_bus.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "messenger_app/vaultflow/keystore.h"

namespace messenger_app::testing {

PrivateSessionBus::PrivateSessionBus(bool with_secret_service) {
  FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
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

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ <= 0) return;
  // Whoever holds the process's shared session connection (libsecret, a notifier) would have
  // GDBus answer the bus going away with SIGTERM to the whole test program (exit-on-close),
  // now and then while it was still ending.
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
  // The keyring daemon leaves with the bus it serves.
  kill(pid_, SIGTERM);
}

}  // namespace messenger_app::testing
