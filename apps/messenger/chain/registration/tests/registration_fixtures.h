// What several registration tests share: the identity seed 00 01 … 1f, and for the tests that
// reach gateways, their transport (a two-second time-out) and an address where none answers.
#pragma once

#include <string>

#include "base/bytes.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::testing {

inline const base::Bytes kSeed = byte_range(32);

inline const messenger_relay_client::TransportConfig kTransport{.timeout_secs = 2};
inline const std::string kDown = "http://127.0.0.1:1";

}  // namespace messenger_app::testing
