// A payment gateway broadcast read as one attempt of the version-fallback sender: a refused
// broadcast carries the node's words, any other failure means the transaction reached no node.
// Pure function; any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/truc/version_policy.h"

namespace messenger_onchain_pay::truc {

// Accepted with the txid; Rejected as Refused with the answer's words; every other error as
// Unsent with its display text.
SendAttempt broadcast_attempt(base::Result<std::string, client::ClientError> broadcast);

}  // namespace messenger_onchain_pay::truc
