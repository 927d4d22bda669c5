// One headless client of the rehearsal, as its conversations drive it: the interface's commands
// that a person's writing, reading and pressing buttons come to, and the events the client has
// polled but not yet taken. Two kinds: a LocalClient, a real profile in a directory of its own,
// made by the vault's creation and unlocked by the program's own unlock command in an
// application handle of its own, with the program's unlock steps and messaging worker, as
// the desktop program holds a profile without its window; and a RemoteClient (remote_client.h),
// such a profile in a process of its own, which the rehearsal can kill and start again on its
// store. A client starts with the swarm of the chain's roster, as a profile keeps it once it has
// walked the chain. Given an onion proxy, the profile is a privacy room (the kind "max") whose
// session holds that proxy as its onion engine, so that it sends, polls and acknowledges only
// along onion routes through the relays.
// One thread at a time, but for the note that its own network is cut, which any thread reads.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/conversations/history.h"
#include "app_lib/lan/relay_list_refresh.h"
#include "app_lib/worker_events/worker_event.h"
#include "base/result.h"
#include "messenger_app/swarm_routing/swarm_sources.h"

namespace app_lib {
class AppState;
class UnlockSteps;
}  // namespace app_lib
namespace messenger_app::face {
class Keystore;
}

namespace rehearsal {

struct ClientSetting {
  std::filesystem::path dir;
  size_t index = 0;
  messenger_app::swarm_routing::ChainSwarm swarm;
  std::optional<std::string> onion_proxy;  // "socks5h://127.0.0.1:port"
};

// The contact request a client holds from a mailbox: its contact and its chat.
struct Request {
  std::string contact_id;
  std::string chat_id;
};

using Text = base::Result<std::string, std::string>;
using Done = base::Result<void, std::string>;

class Client {
 public:
  virtual ~Client() = default;

  size_t index() const { return index_; }
  const std::string& mailbox() const { return mailbox_; }
  bool onion() const { return onion_; }
  std::string name() const { return "client-" + std::to_string(index_); }

  // The interface's commands, each as the page calls it.
  virtual Text open_chat(const std::string& name, const std::string& mailbox) = 0;
  virtual Done send_message(const std::string& chat, const std::string& text) = 0;
  // The file picked in the open dialog, then sent.
  virtual Done send_file(const std::string& chat, const std::string& path) = 0;
  virtual Done retry_message(const std::string& chat, const std::string& message_id) = 0;
  // What the deletion did: "never-sent", "this-device", or empty for no such message.
  virtual Text delete_message(const std::string& message_id) = 0;
  virtual Done accept_contact(const std::string& contact_id) = 0;
  virtual Done decline_contact(const std::string& contact_id) = 0;
  // Whether a mail sync was asked for.
  virtual bool sync_all() = 0;
  virtual std::vector<std::string> chat_ids() = 0;
  virtual base::Result<std::vector<app_lib::ChatMessage>, std::string> messages(
      const std::string& chat) = 0;
  // The contact request whose card came from `mailbox`, once one has.
  virtual std::optional<Request> request_from(const std::string& mailbox) = 0;
  // The relay setting moved to `base`, as Settings → Network saves it.
  virtual Done move_to_relay(const std::string& base) = 0;
  // Groups: the creation with the members' chats (comma-separated), the invites held, their
  // acceptance, a text and a file to the group, a group sync.
  virtual Text create_group(const std::string& name, const std::string& members) = 0;
  virtual size_t group_invites() = 0;
  virtual Done accept_group_invite(const std::string& group_id) = 0;
  virtual Done group_send(const std::string& group_id, const std::string& text) = 0;
  virtual Done group_send_file(const std::string& group_id, const std::string& path) = 0;
  virtual bool group_sync() = 0;
  // The copies of this client's messages to the group that no relay took and that its program
  // keeps to send again: (message id, member mailbox) each.
  virtual std::set<std::pair<std::string, std::string>> held_group_copies(
      const std::string& group_id) = 0;
  // Whether it can be asked anything now (a killed client cannot until it is started again).
  virtual bool up() const { return true; }

  // Polls until an event that `wanted` takes; the others stay for later.
  std::optional<app_lib::WorkerEvent> wait_for(
      const std::function<bool(const app_lib::WorkerEvent&)>& wanted,
      std::chrono::steady_clock::time_point deadline);
  std::optional<app_lib::WorkerEvent> wait_for(std::string_view kind, std::string_view chat_id,
                                               std::chrono::steady_clock::time_point deadline);
  // Every event polled so far and not taken, oldest first.
  std::vector<app_lib::WorkerEvent> take_events();

  // Whether the client's own network is cut now (no Retry is pressed meanwhile).
  void note_network_cut(bool cut) { network_cut_ = cut; }
  bool network_cut() const { return network_cut_; }

 protected:
  Client(size_t index, bool onion) : index_(index), onion_(onion) {}
  // The events the worker reported since the last poll, oldest first.
  virtual std::vector<app_lib::WorkerEvent> poll_events() = 0;

  size_t index_;
  bool onion_ = false;
  std::string mailbox_;

 private:
  void poll();

  std::vector<app_lib::WorkerEvent> events_;
  std::atomic<bool> network_cut_{false};
};

class LocalClient final : public Client {
 public:
  // Makes the profile unless its directory holds one already, unlocks it and waits until its
  // mailbox is published.
  static base::Result<std::unique_ptr<LocalClient>, std::string> open(
      const ClientSetting& setting, messenger_app::face::Keystore& keystore,
      app_lib::UnlockSteps& services, std::chrono::steady_clock::time_point deadline);
  ~LocalClient() override;  // locks the profile, which stops its worker

  Text open_chat(const std::string& name, const std::string& mailbox) override;
  Done send_message(const std::string& chat, const std::string& text) override;
  Done send_file(const std::string& chat, const std::string& path) override;
  Done retry_message(const std::string& chat, const std::string& message_id) override;
  Text delete_message(const std::string& message_id) override;
  Done accept_contact(const std::string& contact_id) override;
  Done decline_contact(const std::string& contact_id) override;
  bool sync_all() override;
  std::vector<std::string> chat_ids() override;
  base::Result<std::vector<app_lib::ChatMessage>, std::string> messages(
      const std::string& chat) override;
  std::optional<Request> request_from(const std::string& mailbox) override;
  Done move_to_relay(const std::string& base) override;
  Text create_group(const std::string& name, const std::string& members) override;
  size_t group_invites() override;
  Done accept_group_invite(const std::string& group_id) override;
  Done group_send(const std::string& group_id, const std::string& text) override;
  Done group_send_file(const std::string& group_id, const std::string& path) override;
  bool group_sync() override;
  std::set<std::pair<std::string, std::string>> held_group_copies(
      const std::string& group_id) override;

  // Points the profile at the network's registry under its root key, as a person who enters
  // them does, then refreshes the relay list twice, as its worker does each period: the first
  // finds no list held, the second the one just adopted. What each refresh asked and was given,
  // and their outcomes.
  struct ListRefreshes {
    app_lib::lan::RefreshTraffic first, again;
    std::string first_outcome, again_outcome;
  };
  base::Result<ListRefreshes, std::string> refresh_relay_list(const std::string& registry_base,
                                                              const std::string& root_hex);

 private:
  LocalClient(size_t index, bool onion, std::shared_ptr<app_lib::AppState> state);
  std::vector<app_lib::WorkerEvent> poll_events() override;

  std::shared_ptr<app_lib::AppState> state_;
  app_lib::AppHandle app_ = app_lib::AppHandle::headless();
};

}  // namespace rehearsal
