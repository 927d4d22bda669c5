// What the registration tests of the worker share: a profile's account seeded for a
// registration, the worker's hooks with the production registration service proving against a
// ChainNode, and the next registration outcome the worker reports. One test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "chain_node.h"
#include "messenger_app/first_contact/payment_height.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/production_account_services.h"
#include "messenger_app/worker/production_registration.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime::testing {

// An identity seed of the 32 bytes first, first + 1, ..., the compartment scheme 4, the root
// derivation mode 1 and the account kind `kind` ("open" or "private").
inline void seed_account(messenger_store::EncryptedDb& db, uint8_t first, std::string_view kind) {
  messenger_app::testing::put(db, "identity_seed", messenger_app::testing::byte_range(32, first));
  messenger_app::testing::put(db, "reg_compartment_scheme", base::Bytes{4});
  messenger_app::testing::put(db, "reg_root_kdf_mode", base::Bytes{1});
  messenger_app::testing::put_text(db, "account_kind", kind);
}

// The node's chain, as a registration proves its payment's block against it.
inline first_contact::PaymentHeightChain proving_chain(const ChainNode& node) {
  return {.profiles = node.profiles(),
          .fresh_headers = [&node](const auto&) { return node.fresh_headers(); }};
}

// The worker's hooks with the registration service over `config`, the gateway's chain reads and
// the account's devices, beside the other `services`.
inline WorkerHooks registration_hooks(ChainRegistrationConfig config,
                                      WorkerServices services = {}) {
  services.registration = chain_registration(std::move(config));
  services.chain_reads = gateway_chain_reads();
  services.devices = account_devices();
  return worker_hooks(std::make_shared<const WorkerServices>(std::move(services)));
}

// The next registration or rotation outcome the worker reports within 30 s.
inline std::optional<events::RegistrationConfirm> next_registration_confirm(
    MessagingWorker& worker) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    while (auto event = worker.try_recv()) {
      if (auto* confirm = std::get_if<events::RegistrationConfirm>(&event->kind))
        return std::move(*confirm);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace messenger_app::runtime::testing
