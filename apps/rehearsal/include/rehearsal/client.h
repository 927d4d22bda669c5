// One headless client of the rehearsal: a real profile in a directory of its own, made by the
// vault's creation and unlocked by the program's own unlock command in an application handle
// of its own, with the program's session services and messaging worker, as the desktop program
// holds a profile without its window. It starts with the swarm of the chain's roster, as a
// profile keeps it once it has walked the chain. Given an onion proxy, the profile is a privacy
// room (the kind "max") whose session holds that proxy as its onion engine, so that it sends,
// polls and acknowledges only along onion routes through the relays. The commands are the
// interface's; the events a client has polled but not yet taken wait in it.
// One thread at a time, but for the note that its own network is cut, which any thread reads.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/worker_events/worker_event.h"
#include "base/result.h"
#include "messenger_app/swarm_routing/swarm_sources.h"

namespace app_lib {
class AppState;
class SessionServices;
}  // namespace app_lib
namespace messenger_app::vaultflow::keystore {
class Keystore;
}

namespace rehearsal {

struct ClientSetting {
  std::filesystem::path dir;
  size_t index = 0;
  messenger_app::swarm_routing::ChainSwarm swarm;
  std::optional<std::string> onion_proxy;  // "socks5h://127.0.0.1:port"
};

class Client {
 public:
  // Makes and unlocks the profile and waits until its mailbox is published.
  static base::Result<std::unique_ptr<Client>, std::string> open(
      const ClientSetting& setting, messenger_app::vaultflow::keystore::Keystore& keystore,
      app_lib::SessionServices& services, std::chrono::steady_clock::time_point deadline);
  ~Client();  // locks the profile, which stops its worker

  size_t index() const { return index_; }
  const std::string& mailbox() const { return mailbox_; }
  bool onion() const { return onion_; }
  std::string name() const { return "client-" + std::to_string(index_); }
  app_lib::AppState& state() { return *state_; }
  const app_lib::AppHandle& app() const { return app_; }

  // Polls until an event that `wanted` takes; the others stay for later.
  std::optional<app_lib::WorkerEvent> wait_for(
      const std::function<bool(const app_lib::WorkerEvent&)>& wanted,
      std::chrono::steady_clock::time_point deadline);
  std::optional<app_lib::WorkerEvent> wait_for(std::string_view kind, std::string_view chat_id,
                                               std::chrono::steady_clock::time_point deadline);
  // Every event polled so far and not taken, oldest first.
  std::vector<app_lib::WorkerEvent> take_events();

  // The relay setting moved to `base`, as Settings → Network saves it.
  base::Result<void, std::string> move_to_relay(const std::string& base);
  // Whether the client's own network is cut now (no Retry is pressed meanwhile).
  void note_network_cut(bool cut) { network_cut_ = cut; }
  bool network_cut() const { return network_cut_; }

 private:
  Client(size_t index, std::shared_ptr<app_lib::AppState> state);
  void poll();

  size_t index_;
  bool onion_ = false;
  std::string mailbox_;
  std::shared_ptr<app_lib::AppState> state_;
  app_lib::AppHandle app_ = app_lib::AppHandle::headless();
  std::vector<app_lib::WorkerEvent> events_;
  std::atomic<bool> network_cut_{false};
};

}  // namespace rehearsal
