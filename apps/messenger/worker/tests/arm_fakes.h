// Scripted stand-ins for the services that the worker's arms reach through WorkerServices:
// each call is recorded and answers what the test set for its method, or, while `hold` is set,
// first writes an outgoing "Sending" row (as the real sends do) and waits for the call's stop.
// The record is guarded by a mutex; the calls run on the worker thread.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/messaging/history.h"
#include "messenger_app/worker/worker_services.h"

namespace messenger_app::runtime::testing {

using messaging::ChatStatus;
using messaging::MessagingError;

// How long a held call waits for its stop at the most before it gives up on its own.
inline constexpr std::chrono::seconds kHeldCallLimit{10};

class ScriptedCalls {
 public:
  // What every later call of `method` answers: a status or count, or an error.
  void answer(const std::string& method, messaging::Result<uint64_t> outcome);
  // Calls of `method` store the row (chat, message id) as "Sending", then wait for the stop.
  void hold(const std::string& method);
  std::vector<std::string> calls();
  bool saw_stop_token_armed(const std::string& method);

 protected:
  // Records the call and gives its scripted answer (Relay(RelayUnavailable) after a stop).
  messaging::Result<uint64_t> run(const ServiceCall& call, const std::string& method,
                                  const std::string& record, std::string_view chat = {},
                                  std::string_view message_id = {});

  static messaging::Result<ChatStatus> as_status(messaging::Result<uint64_t> outcome);
  static messaging::Result<size_t> as_count(messaging::Result<uint64_t> outcome);

 private:
  std::mutex mutex_;
  std::map<std::string, messaging::Result<uint64_t>> answers_;  // guarded by mutex_
  std::map<std::string, bool> armed_;                           // guarded by mutex_
  std::string held_;                                            // guarded by mutex_
  std::vector<std::string> calls_;                              // guarded by mutex_
};

class ScriptedGroups final : public GroupService, public ScriptedCalls {
 public:
  messaging::Result<ChatStatus> send(const ServiceCall& call, std::string_view group_id,
                                     std::string_view own_mailbox, std::string_view message_id,
                                     std::string_view text, const CopiesSettled& settled) override;
  messaging::Result<size_t> resend(const ServiceCall& call, std::string_view group_id,
                                   std::string_view message_id,
                                   const CopiesSettled& settled) override;
  // The text it gives for a file is "file <name>" (any answer that is not an error).
  messaging::Result<std::string> upload_file(const ServiceCall& call, std::string_view own_mailbox,
                                             const std::filesystem::path& file) override;
  messaging::Result<GroupSyncReport> sync(const ServiceCall& call, std::string_view own_mailbox,
                                          base::ByteView owner_token) override;
  messaging::Result<size_t> distribute(const ServiceCall& call, std::string_view group_id,
                                       std::string_view own_mailbox) override;
  messaging::Result<size_t> rekey(const ServiceCall& call, std::string_view group_id,
                                  std::string_view own_mailbox) override;
  messaging::Result<void> note_key_changed(messenger_store::EncryptedDb&,
                                           std::string_view contact_id) override;
  // The copies each send or resend reports kept, in turn; none left: 0. Set before the jobs.
  std::deque<size_t> kept;
  std::vector<std::string> noted;            // worker thread only while it runs
  std::vector<std::string> upkeep_failures;  // what every sync reports beside its count
  std::vector<messaging::StoredRow> rows;    // the rows every sync reports it wrote

 private:
  static std::string join(std::initializer_list<std::string_view> parts);
  size_t next_kept();
};

class ScriptedChannels final : public ChannelService, public ScriptedCalls {
 public:
  messaging::Result<void> register_channel(const ServiceCall& call,
                                           std::string_view channel_id) override;
  messaging::Result<ChatStatus> post(const ServiceCall& call, std::string_view channel_id,
                                     std::string_view text) override;
  messaging::Result<ChatStatus> post_file(const ServiceCall& call, std::string_view channel_id,
                                          const std::filesystem::path& file) override;
  messaging::Result<size_t> sync(const ServiceCall& call, std::string_view channel_id) override;
  void reissue_owned_read_tokens(const ServiceCall& call) override;
};

class ScriptedAttachments final : public AttachmentService, public ScriptedCalls {
 public:
  messaging::Result<ChatStatus> send_to_contact(const ServiceCall& call, messaging::SessionCache&,
                                                const ContactFileSend& send) override;
};

}  // namespace messenger_app::runtime::testing
