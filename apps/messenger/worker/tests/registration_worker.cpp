/*
 * Gives a test what it needs to run a registration through a worker: account data in the profile,
 * hooks that carry the services in, and a wait that takes the outcome from the worker's events.
 * The account is seeded first, then the worker is built from the hooks and polled for its result.
 */
#include "registration_worker.h"

#include <chrono>
#include <memory>
#include <thread>
#include <variant>

#include "chain_node.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/production_account_services.h"
#include "messenger_app/worker/worker_services.h"

namespace messenger_app::runtime::testing {

void seed_account(messenger_store::EncryptedDb& db, uint8_t first, std::string_view kind) {
  messenger_app::testing::put(db, "identity_seed", messenger_app::testing::byte_range(32, first));
  messenger_app::testing::put(db, "reg_compartment_scheme", base::Bytes{4});
  messenger_app::testing::put(db, "reg_root_kdf_mode", base::Bytes{1});
  messenger_app::testing::put_text(db, "account_kind", kind);
}

first_contact::PaymentHeightChain proving_chain(const ChainNode& node) {
  // The profiles are taken once, here, while the headers are asked of the node at each call. The
  // lambda keeps a reference, so the node must outlive the chain.
  return {.profiles = node.profiles(),
          .fresh_headers = [&node](const auto&) { return node.fresh_headers(); }};
}

WorkerHooks registration_hooks(ChainRegistrationConfig config) {
  return registration_hooks(std::move(config), WorkerServices{});
}

WorkerHooks registration_hooks(ChainRegistrationConfig config, WorkerServices services) {
  // These three assignments replace whatever the caller set in the same fields; its other services
  // pass through.
  services.registration = chain_registration(std::move(config));
  services.chain_reads = gateway_chain_reads();
  services.devices = account_devices();
  return worker_hooks(std::make_shared<const WorkerServices>(std::move(services)));
}

std::optional<events::RegistrationConfirm> next_registration_confirm(MessagingWorker& worker) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    // Empties the queue before each pause. Events of other kinds are dropped, so a test that needs
    // one must read it before calling this.
    while (auto event = worker.try_recv()) {
      if (auto* confirm = std::get_if<events::RegistrationConfirm>(&event->kind))
        return std::move(*confirm);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace messenger_app::runtime::testing
