// What a failed prekey publication tells the user and the interface: the Russian explanation
// of an owner refusal, of a bundle superseded from another device and of an unconfirmed onion
// write (else the error's words, failure_words.h), the short code found in a text that carries one,
// and whether a failure means that no onion route reached any relay. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kOwnerRefusedCode = "owner-refused";
inline constexpr std::string_view kSupersededCode = "superseded";

// A publication along onion routes that reached no relay: Relay carrying ProxyRequired.
bool is_proxy_required(const MessagingError& error);

std::string publish_failure_words(const MessagingError& error, bool over_onion);

// kOwnerRefusedCode when `text` contains the owner-refusal explanation anywhere, else
// kSupersededCode for the superseded one, else none.
std::optional<std::string_view> publish_failure_code(std::string_view text);

}  // namespace messenger_app::messaging
