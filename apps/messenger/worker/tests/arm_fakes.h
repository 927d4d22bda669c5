// Scripted stand-ins for the services that the worker's arms reach through WorkerServices:
// each call is recorded and answers what the test set for its method, or, while `hold` is set,
// first writes an outgoing "Sending" row (as the real sends do) and waits for the call's stop.
// The record is guarded by a mutex; the calls run on the worker thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messenger_app/messaging/history.h"
#include "messenger_app/worker/worker_services.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime::testing {

using messaging::ChatStatus;
using messaging::MessagingError;

// How long a held call waits for its stop at the most before it gives up on its own.
inline constexpr std::chrono::seconds kHeldCallLimit{10};

class ScriptedCalls {
 public:
  // What every later call of `method` answers: a status or count, or an error.
  void answer(const std::string& method, messaging::Result<uint64_t> outcome) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(method, std::move(outcome));
  }
  // Calls of `method` store the row (chat, message id) as "Sending", then wait for the stop.
  void hold(const std::string& method) {
    std::lock_guard lock(mutex_);
    held_ = method;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool saw_stop_token_armed(const std::string& method) {
    std::lock_guard lock(mutex_);
    return armed_.contains(method);
  }

 protected:
  // Records the call and gives its scripted answer (Relay(RelayUnavailable) after a stop).
  messaging::Result<uint64_t> run(const ServiceCall& call, const std::string& method,
                                  const std::string& record, std::string_view chat = {},
                                  std::string_view message_id = {}) {
    std::optional<messaging::Result<uint64_t>> answer;
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(method + " " + record);
      if (call.stop.stop_possible()) armed_.insert_or_assign(method, true);
      held = held_ == method;
      if (auto found = answers_.find(method); found != answers_.end()) answer = found->second;
    }
    if (held) {
      base::Bytes body = messaging::encrypt_history(call.history_key, base::as_bytes("held"));
      (void)messenger_store::put_chat_message(call.db, {.message_id = message_id,
                                                        .chat_id = chat,
                                                        .direction = "out",
                                                        .relay_envelope_id = std::nullopt,
                                                        .status = messenger_store::kStatusSending,
                                                        .body = body});
      auto until = std::chrono::steady_clock::now() + kHeldCallLimit;
      while (!call.stop.stop_requested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return base::fail(MessagingError::relay(messenger_relay_client::RelayClientError{}));
    }
    if (!answer) return base::fail(MessagingError(MessagingError::Kind::Crypto));
    return *answer;
  }

  static messaging::Result<ChatStatus> as_status(messaging::Result<uint64_t> outcome) {
    if (!outcome) return base::fail(outcome.error());
    return ChatStatus(*outcome);
  }
  static messaging::Result<size_t> as_count(messaging::Result<uint64_t> outcome) {
    if (!outcome) return base::fail(outcome.error());
    return size_t(*outcome);
  }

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
                                     std::string_view text) override {
    return as_status(run(call, "send", join({group_id, own_mailbox, message_id, text}),
                         "group:" + std::string(group_id), message_id));
  }
  messaging::Result<ChatStatus> send_file(const ServiceCall& call, std::string_view group_id,
                                          std::string_view own_mailbox, std::string_view message_id,
                                          const std::filesystem::path& file) override {
    return as_status(run(call, "send_file",
                         join({group_id, own_mailbox, message_id, file.filename().string()}),
                         "group:" + std::string(group_id), message_id));
  }
  messaging::Result<GroupSyncReport> sync(const ServiceCall& call, std::string_view own_mailbox,
                                          base::ByteView owner_token) override {
    auto count = TRY(as_count(run(call, "sync", join({own_mailbox, base::as_text(owner_token)}))));
    return GroupSyncReport{count, upkeep_failures};
  }
  messaging::Result<size_t> distribute(const ServiceCall& call, std::string_view group_id,
                                       std::string_view own_mailbox) override {
    return as_count(run(call, "distribute", join({group_id, own_mailbox})));
  }
  messaging::Result<size_t> rekey(const ServiceCall& call, std::string_view group_id,
                                  std::string_view own_mailbox) override {
    return as_count(run(call, "rekey", join({group_id, own_mailbox})));
  }
  messaging::Result<void> note_key_changed(messenger_store::EncryptedDb&,
                                           std::string_view contact_id) override {
    noted.push_back(std::string(contact_id));
    return {};
  }
  std::vector<std::string> noted;            // worker thread only while it runs
  std::vector<std::string> upkeep_failures;  // what every sync reports beside its count

 private:
  static std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += (out.empty() ? "" : " ") + std::string(part);
    return out;
  }
};

class ScriptedChannels final : public ChannelService, public ScriptedCalls {
 public:
  messaging::Result<void> register_channel(const ServiceCall& call,
                                           std::string_view channel_id) override {
    auto outcome = run(call, "register", std::string(channel_id));
    if (!outcome) return base::fail(outcome.error());
    return {};
  }
  messaging::Result<ChatStatus> post(const ServiceCall& call, std::string_view channel_id,
                                     std::string_view text) override {
    return as_status(run(call, "post", std::string(channel_id) + " " + std::string(text)));
  }
  messaging::Result<ChatStatus> post_file(const ServiceCall& call, std::string_view channel_id,
                                          const std::filesystem::path& file) override {
    return as_status(
        run(call, "post_file", std::string(channel_id) + " " + file.filename().string()));
  }
  messaging::Result<size_t> sync(const ServiceCall& call, std::string_view channel_id) override {
    return as_count(run(call, "sync", std::string(channel_id)));
  }
  void reissue_owned_read_tokens(const ServiceCall& call) override {
    (void)run(call, "reissue", std::string(call.relay));
  }
};

class ScriptedAttachments final : public AttachmentService, public ScriptedCalls {
 public:
  messaging::Result<ChatStatus> send_to_contact(const ServiceCall& call, messaging::SessionCache&,
                                                const ContactFileSend& send) override {
    return as_status(run(call, "send_to_contact",
                         std::string(send.contact_id) + " " + send.file.filename().string(),
                         send.chat_id, send.message_id));
  }
};

}  // namespace messenger_app::runtime::testing
