// The error of a handle command's broadcast step: the transaction could not be built, or the
// payment gateway refused or failed to relay it. Plain values; any thread.
#pragma once

#include <string>
#include <variant>

#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/tavid_name/tavid_error.h"

namespace messenger_onchain_pay::tavid_name {
namespace tavid_broadcast_error {

struct Build {
  TavidError error;
  bool operator==(const Build&) const = default;
};
struct Gateway {
  client::ClientError error;
  bool operator==(const Gateway&) const = default;
};

}  // namespace tavid_broadcast_error

using TavidBroadcastError = std::variant<tavid_broadcast_error::Build, tavid_broadcast_error::Gateway>;

// "build: …" or "gateway: …".
std::string display(const TavidBroadcastError& error);

}  // namespace messenger_onchain_pay::tavid_name
