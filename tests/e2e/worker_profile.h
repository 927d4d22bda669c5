// What the worker-talk tests share: a real profile whose network work runs on its real messaging
// worker, a latch for the sides that wait on one another, and the fixture that starts the relay
// process the profiles talk through. Owned by one test at a time; Latch is safe on any thread,
// the rest on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/secret.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/ui_event.h"
#include "messenger_store/encrypted_db.h"
#include "relay_process.h"

namespace e2e {

// Lets waiting sides go on once it is opened; any thread.
class Latch {
 public:
  void open() {
    std::call_once(once_, [this] { opened_.set_value(); });
  }
  bool wait_for(std::chrono::milliseconds limit) const {
    return gate_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::once_flag once_;
  std::promise<void> opened_;
  std::shared_future<void> gate_ = opened_.get_future().share();
};

// A real profile whose network work runs on its real messaging worker; the test keeps a
// connection of its own, as the interface does.
class Profile {
 public:
  explicit Profile(std::string mailbox);

  // The network's swarm as this profile sees it, with `relay` as its sending relay.
  void use(const std::vector<messenger_app::swarm_routing::testing::RelayEndpoint>& swarm,
           std::string relay);
  // No swarm of the network: `relay` is the profile's own relay, as the relay setting saves it.
  void use_own_relay(std::string relay);
  void contact(std::string_view id, std::string_view chat);

  void start();
  // The worker over the production arms with `settings` (its send jitter, its retry schedule).
  void start(messenger_app::runtime::ArmSettings settings);
  void stop() { worker_.reset(); }

  messenger_app::runtime::MessagingWorker& worker() { return *worker_; }
  messenger_app::runtime::RelayTarget target() const;
  messenger_store::EncryptedDb& db() { return *db_; }
  const messenger_app::messaging::HistoryKey& history_key() const { return history_key_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& mailbox() const { return mailbox_; }

  // The first event that `wanted` accepts within `limit`; the others are kept.
  std::optional<messenger_app::runtime::UiEvent> wait_for(
      const std::function<bool(const messenger_app::runtime::UiEvent&)>& wanted,
      std::chrono::milliseconds limit = std::chrono::seconds(30));
  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto event = wait_for(
        [](const messenger_app::runtime::UiEvent& e) { return std::holds_alternative<E>(e.kind); },
        limit);
    if (!event) return std::nullopt;
    return std::get<E>(event->kind);
  }
  const std::vector<messenger_app::runtime::UiEvent>& seen() const { return seen_; }

  void publish();
  uint64_t sync_all();
  messenger_app::runtime::Refusal send(std::string_view contact, std::string_view contact_mailbox,
                                       std::string_view chat, std::string_view id,
                                       std::string_view text);

  std::string status_of(std::string_view chat, std::string_view id);
  // The contact request of the store that came from `mailbox`, and its chat.
  std::pair<std::string, std::string> request_from(std::string_view mailbox);
  std::vector<std::string> bodies(std::string_view chat);
  std::string journal();
  size_t pending_sends();

 private:
  messenger_app::testing::TempDir dir_;
  base::Secret<32> database_key_ = messenger_app::testing::test_key(1);
  base::Secret<32> history_key_ = messenger_app::testing::test_key(2);
  std::string mailbox_;
  std::string relay_;
  std::optional<messenger_store::EncryptedDb> db_;
  std::optional<messenger_app::runtime::MessagingWorker> worker_;
  std::vector<messenger_app::runtime::UiEvent> seen_;
};

class WorkersTalk : public ::testing::Test {
 protected:
  void SetUp() override;

  // A profile on the relay, its worker started and its keys published.
  std::unique_ptr<Profile> person(std::string mailbox);
  // `from` writes "hello" (id "m1") to `to`, its contact "bob" of chat "chat-bob", and `to`
  // fetches it as a contact request: the request's contact id and chat.
  std::pair<std::string, std::string> first_request(Profile& from, Profile& to);

  std::optional<PlainRelay> relay_;
  std::vector<messenger_app::swarm_routing::testing::RelayEndpoint> swarm_;
};

}  // namespace e2e
