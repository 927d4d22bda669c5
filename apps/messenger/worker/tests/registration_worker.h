// What the registration tests of the worker share: a profile's account seeded for a
// registration, the worker's hooks with the production registration service proving against a
// ChainNode, and the next registration outcome the worker reports. One test thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "messenger_app/first_contact/payment_height.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/production_registration.h"
#include "messenger_app/worker/worker_main.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {
struct WorkerServices;
}

namespace messenger_app::runtime::testing {

class ChainNode;

// An identity seed of the 32 bytes first, first + 1, ..., the compartment scheme 4, the root
// derivation mode 1 and the account kind `kind` ("open" or "private").
void seed_account(messenger_store::EncryptedDb& db, uint8_t first, std::string_view kind);

// The node's chain, as a registration proves its payment's block against it.
first_contact::PaymentHeightChain proving_chain(const ChainNode& node);

// The worker's hooks with the registration service over `config`, the gateway's chain reads and
// the account's devices, beside the other `services` (none unless given).
WorkerHooks registration_hooks(ChainRegistrationConfig config);
WorkerHooks registration_hooks(ChainRegistrationConfig config, WorkerServices services);

// The next registration or rotation outcome the worker reports within 30 s.
std::optional<events::RegistrationConfirm> next_registration_confirm(MessagingWorker& worker);

}  // namespace messenger_app::runtime::testing
