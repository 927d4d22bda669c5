/*
 * Starts a relay server as a child process when the environment asks for one and nothing answers
 * at its address yet. The address text goes through resolution, the loopback check and the probe
 * in turn, and each can end the call with its own result before a process exists. Only the first
 * address of the resolved list is judged and probed. A launched child is detached with a callback,
 * so the report function can still be called after ensure_local_relay has returned.
 */
#include "app_lib/helpers/local_relay.h"

#include <netdb.h>
#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>

#include "app_lib/helpers/port_probe.h"
#include "app_lib/helpers/program_lookup.h"
#include "app_lib/helpers/relay_child.h"
#include "base/log.h"
#include "base/utf8.h"

namespace app_lib {
namespace {

// The requested address text, as trimmed; nothing when none is asked for.
std::optional<std::string> requested_address() {
  // A value of nothing but white space counts as unset, so the development switch below is still
  // consulted.
  if (auto given = env_text("TAVRIN_RELAY_ADDR")) {
    std::string_view trimmed = base::trim(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (env_text("TAVRIN_DEV_LOCAL_RELAY") == "1") return std::string(kLocalRelayDefaultAddress);
  return std::nullopt;
}

// unique_ptr skips its deleter for a null pointer, so freeaddrinfo is never handed one.
struct FreeAddresses {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, FreeAddresses>;

// host:port through the system resolver ("[v6]:port" for a literal IPv6 host); the list, or
// nothing when it does not resolve.
AddressList resolve(std::string_view address) {
  // The last colon splits, since an IPv6 host has colons of its own: "[::1]:8090" gives port
  // "8090" and host "[::1]", which then loses its brackets.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return nullptr;
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty()) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return nullptr;
  return AddressList(list);
}

bool loopback(const addrinfo& address) {
  if (address.ai_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(address.ai_addr);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ai_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.ai_addr);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

}  // namespace

void report_to_stderr(std::string_view message) { base::diag("tavrin", message); }

LocalRelayStart ensure_local_relay(const std::filesystem::path& state_root,
                                   const LocalRelayReport& report) {
  auto address = requested_address();
  if (!address) return LocalRelayStart::NotAsked;
  AddressList resolved = resolve(*address);
  if (!resolved) return LocalRelayStart::Unresolved;
  if (!loopback(*resolved)) return LocalRelayStart::NotLoopback;
  if (connects_within(resolved->ai_addr, resolved->ai_addrlen, kLocalRelayProbeTimeout))
    return LocalRelayStart::AlreadyListening;

  std::string program = find_sibling_program(kRelayProgramVar, kRelayProgramName);
  auto child = start_relay_child(program, {{"TAVRIN_RELAY_ADDR", *address},
                                           {"TAVRIN_RELAY_DB", (state_root / kLocalRelayStore).string()},
                                           {"TAVRIN_RELAY_BLOBS", "1"},
                                           {"TAVRIN_RELAY_OPERATOR", std::string(kLocalRelayOperator)}});
  if (!child) {
    report("could not launch local relay (" + program + "): " + child.error());
    return LocalRelayStart::LaunchFailed;
  }
  report("launched local relay: " + program + " on " + *address);
  // Detached after the launch report, so the exit line cannot come before it. The captures are
  // copies because the callback can run when this call's locals are gone.
  std::move(*child).detach([report, program, where = *address](process::ExitStatus status) {
    report("local relay exited (" + status.text() + "): " + program + " on " + where);
  });
  return LocalRelayStart::Launched;
}

}  // namespace app_lib
