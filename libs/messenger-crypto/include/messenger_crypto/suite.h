// The cipher-suite tag of one-to-one records: a single value written as "OlmV1" (also read from
// {"OlmV1":null}). Plain value; any thread.
#pragma once

#include <array>
#include <string_view>

namespace messenger_crypto {

enum class MessengerCryptoSuite { OlmV1 };

constexpr std::array<std::string_view, 1> wire_names(MessengerCryptoSuite) { return {"OlmV1"}; }

}  // namespace messenger_crypto
