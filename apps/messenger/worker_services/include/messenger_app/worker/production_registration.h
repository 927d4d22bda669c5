// The registration service of the program's workers, over the registration subsystem: layers
// prepared, published, paid (from the payment account, or shielded through the helper program)
// and confirmed against the profile's proven headers, rotation records sent through their
// journal. Stateless apart from its configuration; any thread builds it, the worker thread
// calls it.
#pragma once

#include <memory>

#include "messenger_app/registration/layer_confirmation.h"
#include "messenger_app/registration/shielded_confirmation.h"
#include "messenger_app/worker/registration_service.h"

namespace messenger_app::runtime {

struct ChainRegistrationConfig {
  registration::ConfirmationChain chain;  // the accepted network and KawPoW unless a test's own
  // Trial decryption of shielded memos; without one, shielded confirmations are refused.
  registration::MemoDecryptor decrypt_memo;
};

// Sapling trial decryption with the profile's incoming viewing key.
registration::MemoDecryptor sapling_memo_decryptor();

std::shared_ptr<RegistrationService> chain_registration(ChainRegistrationConfig config);

}  // namespace messenger_app::runtime
