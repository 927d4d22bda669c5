// Sending one record of an identity rotation (the new registration, or the old identity's
// tombstone) without ever paying for it twice: each signed transaction is journalled in the
// profile before it is broadcast, and a journalled one is first looked up on the chain; only a
// transaction the gateway does not know is paid again, and then from the same outputs while
// they are unspent. Blocking functions on the messaging worker's thread with its own database
// connection.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/registration/layer_confirmation.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/registration/rotation_journal.h"
#include "messenger_app/registration/rotation_send.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Pays and broadcasts the record (`op_return_hex`), or answers the journalled transaction the
// chain already holds, confirmed or in the mempool. A journalled transaction whose fate the
// gateway cannot tell refuses: a new one could pay the record twice.
base::Result<RotationSend, std::string> send_rotation_record(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network,
    std::string_view op_return_hex, bool tombstone, std::stop_token stop = {},
    const ConfirmationChain& chain = {});

}  // namespace messenger_app::registration
