// The fixture of the messaging arms' tests: a real worker on a real profile whose arms run over
// services the test holds (a scripted attachments service), the test's own connection to the
// profile, and the journal and chat rows a send finds. One test thread; the worker's own
// thread runs the arms.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arm_fakes.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_app/worker/worker_services.h"
#include "messenger_store/encrypted_db.h"
#include "worker_harness.h"

namespace messenger_app::runtime::testing {

class MessagingArms : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the worker over the production arms with `services_` and no send jitter.
  void start(WorkerPolicies policies = {});

  void post(Job job);

  // Posts the jobs, then a probe that cannot build its client, and answers every event that
  // came before the probe's: what the jobs reported.
  std::vector<UiEvent> run(std::vector<Job> jobs);

  // `send` sealed into the send journal.
  void journal(const AcceptedSend& send);
  // An outgoing chat row "hi" of `status`.
  void row(std::string_view chat, std::string_view id, std::string_view status);
  // The status of that row, or "none".
  std::string status_of(std::string_view chat, std::string_view id);
  size_t journalled();

  WorkerHarness harness_;
  std::optional<messenger_store::EncryptedDb> db_;  // the test's own connection
  std::shared_ptr<WorkerServices> services_ = std::make_shared<WorkerServices>();
  std::shared_ptr<ScriptedAttachments> attachments_ = std::make_shared<ScriptedAttachments>();
  std::optional<MessagingWorker> worker_;
};

}  // namespace messenger_app::runtime::testing
