/*
 * Drives a real worker through batches of jobs and hands back the events they caused, while a
 * second connection to the same profile seeds and reads the store. Rows and journal entries can be
 * written before the worker exists, but posting needs start() first, since that creates it.
 * Whatever is seeded here is sealed with the harness's history key.
 */
#include "messaging_arms.h"

#include <chrono>
#include <utility>

#include "json/codec.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime::testing {
namespace {

// The detail by which run() tells its own probe's event from other events.
constexpr std::string_view kFenceDetail = "invalid relay URL";

}  // namespace

void MessagingArms::SetUp() { db_.emplace(harness_.open_own()); }

void MessagingArms::start(WorkerPolicies policies) {
  services_->attachments = attachments_;
  ArmSettings settings;
  // A zero draw and a sleep that returns at once keep sends from being delayed.
  settings.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                     .sleep = [](std::chrono::milliseconds) {}};
  auto spawned = harness_.spawn(WorkerHooks{.arms = job_arms(services_, std::move(settings))},
                                std::move(policies));
  ASSERT_TRUE(spawned);
  worker_.emplace(std::move(*spawned));
}

void MessagingArms::post(Job job) { ASSERT_TRUE(worker_->wipe_handle().jobs.send(std::move(job))); }

std::vector<UiEvent> MessagingArms::run(std::vector<Job> jobs) {
  for (Job& job : jobs) post(std::move(job));
  post(Job{jobs::ProbeRelay{target("ftp://127.0.0.1")}});
  // Drops what earlier waits gathered, so the answer holds only what this wait gathers.
  harness_.events_.clear();
  auto fence = harness_.wait_event(*worker_, [](const UiEvent& event) {
    const auto* probe = std::get_if<events::RelayProbe>(&event.kind);
    return probe && probe->detail == kFenceDetail;
  });
  // Not fatal, because ASSERT_TRUE cannot be used in a function that returns a value; after a
  // timeout the events gathered so far are still returned.
  EXPECT_TRUE(fence);
  return std::exchange(harness_.events_, {});
}

void MessagingArms::journal(const AcceptedSend& send) {
  base::Bytes sealed =
      messaging::encrypt_history(harness_.history_key_, base::as_bytes(wire_json::to_json(send)));
  MUST(messenger_store::accept_send(*db_, send.message_id, send.contact_id, sealed));
}

void MessagingArms::row(std::string_view chat, std::string_view id, std::string_view status) {
  base::Bytes body = messaging::encrypt_history(harness_.history_key_, base::as_bytes("hi"));
  MUST(messenger_store::put_chat_message(*db_, {.message_id = id,
                                                .chat_id = chat,
                                                .direction = "out",
                                                .relay_envelope_id = std::nullopt,
                                                .status = status,
                                                .body = body}));
}

std::string MessagingArms::status_of(std::string_view chat, std::string_view id) {
  auto found = MUST(messenger_store::chat_message_in(*db_, chat, id));
  return found ? found->status : "none";
}

// Reads the store anew on each call, so entries the worker has since removed no longer count.
size_t MessagingArms::journalled() { return MUST(messenger_store::accepted_sends(*db_)).size(); }

}  // namespace messenger_app::runtime::testing
