// Whether something listens on a TCP address: one connection attempt with a time-out, closed at
// once without sending anything. How the desktop tells that a relay or a Tor SOCKS port is up.
// Any thread; blocks for at most the time-out.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace app_lib {

// False on refusal, time-out or an unusable address.
bool connects_within(const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout);

// The same for an IPv4 address in dotted text; false when `host` is not one.
bool tcp_port_answers(std::string_view host, uint16_t port, std::chrono::milliseconds timeout);

}  // namespace app_lib
