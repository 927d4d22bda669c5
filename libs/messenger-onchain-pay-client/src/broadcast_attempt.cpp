/*
 * Turns a gateway broadcast result into a send attempt: success is tested first, then Rejected is
 * split from the other errors by kind.
 */
#include "messenger_onchain_pay/truc/broadcast_attempt.h"

namespace messenger_onchain_pay::truc {

SendAttempt broadcast_attempt(base::Result<std::string, client::ClientError> broadcast) {
  if (broadcast) return send_attempt::Accepted{std::move(broadcast).value()};
  const auto& error = broadcast.error();
  if (error.kind() == client::ClientError::Kind::Rejected)
    return send_attempt::Refused{error.text()};
  return send_attempt::Unsent{client::display(error)};
}

}  // namespace messenger_onchain_pay::truc
