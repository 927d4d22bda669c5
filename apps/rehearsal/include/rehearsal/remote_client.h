// A client of the rehearsal in a process of its own (this program started with --serve-client),
// so that the rehearsal can kill it with SIGKILL and start it again on its store, as a person's
// computer loses power and boots again. The process makes its profile at its first start (its
// keyring a file of its directory, as the desktop's Secret Service outlives a restart), opens it
// at the later ones, unlocks it, waits until its mailbox is published and then serves the
// client's commands, one JSON line at a time from a named pipe in its directory, each answered
// on its standard output. Groups are not served: a RemoteClient takes part in a pair.
// Thread-safe: a mutex guards the process and its channel; kill() and restart() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/child.h"
#include "rehearsal/client.h"

namespace rehearsal {

class RemoteClient final : public Client {
 public:
  // Starts the process of `setting` (the swarm goes into its directory) with `program`, this
  // rehearsal's own, and waits until it serves.
  static base::Result<std::unique_ptr<RemoteClient>, std::string> start(
      const ClientSetting& setting, const std::string& program,
      std::chrono::steady_clock::time_point deadline);
  ~RemoteClient() override;  // asks the process to lock its profile and end

  // SIGKILL at once: nothing is flushed or locked; up() is false until restart().
  void kill();
  // The process again on the same directory, serving once its mailbox is published anew.
  base::Result<void, std::string> restart(std::chrono::steady_clock::time_point deadline);
  bool up() const override { return up_; }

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

 private:
  RemoteClient(ClientSetting setting, std::string program);
  std::vector<app_lib::WorkerEvent> poll_events() override;
  // Starts the process and opens its channel; under mutex_.
  base::Result<void, std::string> launch(std::chrono::steady_clock::time_point deadline);
  // One command and its answer's value (a JSON text), or the process's refusal.
  Text ask(const std::string& op, const std::vector<std::string>& args);

  ClientSetting setting_;
  std::string program_;
  mutable std::mutex mutex_;
  std::optional<process::Child> child_;  // guarded by mutex_
  int commands_ = -1;                    // the pipe's writing end; guarded by mutex_
  std::atomic<bool> up_{false};
};

// The body of `tavrin-rehearsal --serve-client DIR INDEX [ONION_PROXY]`: the exit status.
int serve_client(const std::vector<std::string>& args);

}  // namespace rehearsal
