/*
 * Gates requests by the relay's membership state and keeps process-wide records of the last
 * verified roster, the relay's own identity and the chain tip. The middleware from
 * membership_guard asks may_serve about each request and answers 503 when it refuses. Noting a
 * roster or an identity stores the value first and then raises one shared generation number, so a
 * reader that sees the new number also finds the value.
 */
#include "messenger_relay_server/membership.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "base/encoding.h"
#include "json/writer.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server::membership {

namespace {

// A value copied in and out under its read-write lock, held for the copy only.
template <class T>
class LockedCell {
 public:
  void put(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Returns a copy, so the caller keeps no lock and no reference into the cell; empty until the
  // first put.
  std::optional<T> get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<T> value_;  // guarded by mutex_
};

LockedCell<VerifiedRoster>& last_roster_cell() {
  static LockedCell<VerifiedRoster> cell;
  return cell;
}

LockedCell<std::string>& my_identity_cell() {
  static LockedCell<std::string> cell;
  return cell;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool ip_is_loopback(std::string_view text) {
  std::string host(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (reinterpret_cast<const uint8_t*>(&v4.s_addr))[0] == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr kLoopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &kLoopback, sizeof v6) == 0;
  }
  return false;
}

bool is_ip(std::string_view text, int family) {
  std::string host(text);
  // in6_addr is large enough for the result of either family, so one buffer serves both.
  in6_addr out{};
  return ::inet_pton(family, host.c_str(), &out) == 1;
}

// An IPv4 address with a port, or a bracketed IPv6 address with a port: the address text.
std::optional<std::string_view> socket_address_host(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  // The digit and length tests come first, so std::stoul gets at most five digits and cannot
  // throw.
  if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (is_ip(host, AF_INET6)) return host;
    return std::nullopt;
  }
  // A bare "::1" splits at its last colon into host ":" and port "1". That host is no IPv4
  // address, so the text is left to the caller's test for addresses without a port.
  if (is_ip(host, AF_INET)) return host;
  return std::nullopt;
}

bool is_localhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  return host.size() == kLocalhost.size() &&
         std::ranges::equal(host, kLocalhost, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::string_view state_name(RelayMembership state) {
  switch (state) {
    case RelayMembership::DevLocal:
      return "DEV_LOCAL";
    case RelayMembership::Unlisted:
      return "UNLISTED";
    case RelayMembership::RosterActive:
      return "ROSTER_ACTIVE";
  }
  return "UNLISTED";
}

int64_t cell_value(RelayMembership state) { return int64_t(state) + 1; }

// Undoes cell_value. Numbers other than 1 and 3, 0 included, read as Unlisted, the state that
// serves the fewest paths.
RelayMembership from_cell_value(int64_t value) {
  if (value == 1) return RelayMembership::DevLocal;
  if (value == 3) return RelayMembership::RosterActive;
  return RelayMembership::Unlisted;
}

// Tries an address with a port, then a bare address, then a host name with an optional port. Bare
// addresses must come before the split at the last colon, or "::1" would be cut apart.
// "LocalHost:80" is true by the last step; other names are false, since nothing is resolved.
bool addr_is_loopback(std::string_view text) {
  if (auto host = socket_address_host(text)) return ip_is_loopback(*host);
  if (is_ip(text, AF_INET) || is_ip(text, AF_INET6)) return ip_is_loopback(text);
  std::string_view host = text;
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (!all_digits(text.substr(colon + 1))) return false;
    host = text.substr(0, colon);
  }
  return is_localhost(host);
}

void publish_chain_tip(std::optional<int64_t> tip) {
  auto& c = counters();
  if (!tip) {
    // Only the flag is cleared; the height reached earlier stays.
    c.tip_known.store(0);
    return;
  }
  // The cell starts at 0 and only grows, so a negative tip never raises it.
  uint64_t seen = c.tip_height.load();
  // A failed exchange reloads `seen`, so the loop ends once this tip is stored or another thread
  // has stored one at least as high. With 100 in the cell, a tip of 90 changes nothing.
  while (*tip > 0 && uint64_t(*tip) > seen &&
         !c.tip_height.compare_exchange_weak(seen, uint64_t(*tip))) {
  }
  c.tip_known.store(1);
}

namespace {

std::atomic<uint64_t>& roster_notes() {
  static std::atomic<uint64_t> notes{0};
  return notes;
}

}  // namespace

void note_verified_roster(const VerifiedRoster& roster) {
  last_roster_cell().put(roster);
  roster_notes().fetch_add(1);
}

uint64_t roster_generation() { return roster_notes().load(); }

std::optional<VerifiedRoster> last_verified_roster() { return last_roster_cell().get(); }

void note_my_identity(const IdentityKey& key) {
  my_identity_cell().put(base::to_hex(key));
  roster_notes().fetch_add(1);
}

std::optional<std::string> my_identity_hex() { return my_identity_cell().get(); }

bool may_serve(RelayMembership state, std::string_view path) {
  if (state != RelayMembership::Unlisted) return true;
  // Paths are compared whole, so "/health/" is refused to an unlisted relay's clients.
  return path == "/health" || path == "/v1/relay/info" || path == "/v1/relay/attest" ||
         path == "/v1/relay/descriptor";
}

http::server::Middleware membership_guard(LiveMembership membership) {
  // The refusal never varies, so its body is built once here and copied into the handler.
  std::string refusal = [] {
    wire_json::Writer w;
    w.begin_object();
    w.key("error");
    w.string("RelayNotInFinalizedRoster");
    w.comma();
    w.key("state");
    w.string(state_name(RelayMembership::Unlisted));
    w.end_object();
    return w.take();
  }();
  return [membership,
          refusal](const http::server::Request& request) -> std::optional<http::server::Response> {
    // The state is asked for at each request, not fixed when the guard is made. An empty path is
    // judged as "/".
    if (may_serve(membership.get(), request.path.empty() ? "/" : request.path)) {
      return std::nullopt;
    }
    return json_answer(refusal, 503);
  };
}

}  // namespace messenger_relay_server::membership
