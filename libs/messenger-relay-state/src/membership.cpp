#include "messenger_relay_server/membership.h"

#include <arpa/inet.h>

#include <algorithm>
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

void clear_roster_cells() {
  auto& c = counters();
  c.membership_active.store(0);
  c.membership_epoch.store(0);
  c.membership_identity_readable.store(0);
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
  in6_addr out{};
  return ::inet_pton(family, host.c_str(), &out) == 1;
}

// An IPv4 address with a port, or a bracketed IPv6 address with a port: the address text.
std::optional<std::string_view> socket_address_host(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (is_ip(host, AF_INET6)) return host;
    return std::nullopt;
  }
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

FileDecision unlisted(std::string why) { return {RelayMembership::Unlisted, "UNLISTED: " + why}; }

MembershipDecision chain_roster_decision(const VerifiedRoster& roster,
                                         const std::optional<IdentityKey>& identity) {
  auto& c = counters();
  c.membership_epoch.store(roster.epoch);
  note_verified_roster(roster);
  MembershipDecision decision{std::nullopt, RelayMembership::Unlisted, RosterSource::ChainTrst};
  if (!identity) {
    decision.message =
        "UNLISTED: цепной ростер получен и финализирован, но ключ relay_identity_v1 недоступен — "
        "членство установить нечем (это НЕ беда ростера)";
    return decision;
  }
  c.membership_identity_readable.store(1);
  note_my_identity(*identity);
  if (roster.has_member(*identity)) {
    c.membership_active.store(1);
    decision.state = RelayMembership::RosterActive;
    return decision;
  }
  c.membership_active.store(0);
  std::string epoch = std::to_string(roster.epoch);
  if (roster.members.empty()) {
    decision.message = "UNLISTED: " + std::string(kNoChainRelaysYet) +
                       " (проверенный состав цепи эпохи " + epoch +
                       " пуст) — членство из файла флота не берётся (D-165, D-415 п.2); реле "
                       "станет членом, когда его запись TREL войдёт в ростер цепи";
  } else {
    decision.message = "UNLISTED: ключ этого реле НЕ входит в " +
                       std::to_string(roster.members.size()) +
                       " член(ов) финализированной проекции TRST эпохи " + epoch +
                       " (проекция сошлась — расходится личность реле, а не цепь)";
  }
  return decision;
}

MembershipDecision chain_error_decision(const chain_roster::ChainRosterError& error,
                                        std::optional<int64_t> tip, const RosterFileOptions& file,
                                        const std::optional<IdentityKey>& identity,
                                        std::string_view listen_addr) {
  const std::string e = chain_roster::display(error);
  MembershipDecision decision{std::nullopt, RelayMembership::Unlisted, RosterSource::None};
  if (!file.legacy_from_height) {
    decision.message = "UNLISTED: цепной ростер не получен (" + e +
                       ") — файловый ростер НЕ ЧИТАЕТСЯ. Молчаливый файловый fallback снаружи "
                       "неотличим от работающего цепного ростера и потому запрещён; объявленный "
                       "откат — TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT=<высота>";
    return decision;
  }
  const std::string h = std::to_string(*file.legacy_from_height);
  if (!file.roster_file || file.roster_file->empty()) {
    decision.message = "UNLISTED: цепной ростер не получен (" + e + "), откат объявлен с высоты " +
                       h + ", но перехватывать нечем — roster_file не задан";
    return decision;
  }
  const int64_t from = int64_t(std::min<uint64_t>(*file.legacy_from_height, INT64_MAX));
  if (tip && *tip < from) {
    decision.message = "UNLISTED: цепной ростер не получен (" + e +
                       "); откат на файловый ростер объявлен с высоты " + h + ", а цепь на высоте " +
                       std::to_string(*tip) + " — объявление ещё не вступило в силу, файл НЕ ЧИТАЕТСЯ";
    return decision;
  }
  auto by_file =
      resolve_membership_inner(file.roster_file, file.roster_root_pubkey, identity, listen_addr);
  decision.state = by_file.state;
  decision.source = RosterSource::FileLegacyDeclared;
  if (by_file.message) {
    decision.message = *by_file.message + " [объявленный откат на файловый ростер с высоты " + h +
                       "; цепь: " + e + "]";
  } else {
    decision.message = "ВНИМАНИЕ: членство решено ФАЙЛОВЫМ ростером по объявленному откату с высоты " +
                       h + ", а не цепью (цепь: " + e + ")";
  }
  return decision;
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

RelayMembership from_cell_value(int64_t value) {
  if (value == 1) return RelayMembership::DevLocal;
  if (value == 3) return RelayMembership::RosterActive;
  return RelayMembership::Unlisted;
}

std::string_view source_name(RosterSource source) {
  switch (source) {
    case RosterSource::File:
      return "FILE";
    case RosterSource::FileLegacyDeclared:
      return "FILE_LEGACY_DECLARED";
    case RosterSource::ChainTrst:
      return "CHAIN_TRST";
    case RosterSource::None:
      return "NONE";
  }
  return "NONE";
}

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

FileDecision resolve_membership_inner(const std::optional<std::string>& roster_file,
                                      const std::optional<std::string>& root_key,
                                      const std::optional<IdentityKey>& identity,
                                      std::string_view listen_addr) {
  clear_roster_cells();
  if (!roster_file || roster_file->empty()) {
    if (addr_is_loopback(listen_addr)) return {RelayMembership::DevLocal, std::nullopt};
    return unlisted("no roster_file configured and " + std::string(listen_addr) +
                    " is not a loopback bind — set roster_file + roster_root_pubkey to serve "
                    "data routes");
  }
  if (!root_key || root_key->empty()) {
    return unlisted("roster_file " + *roster_file +
                    " is set but roster_root_pubkey is not — an unpinned roster is unverifiable");
  }
  auto root = parse_root_pubkey(*root_key);
  if (!root) return unlisted("roster_root_pubkey is not a valid 64-hex Ed25519 public key");
  auto roster = load_verified_roster(*roster_file, *root);
  if (!roster) return unlisted("roster_file " + *roster_file + ": " + display(roster.error()));
  auto& c = counters();
  c.membership_epoch.store(roster->epoch);
  if (!identity) {
    return unlisted(
        "relay identity key (relay_identity_v1) is unavailable — membership in the roster cannot "
        "be established (this is NOT a roster problem: the roster verified fine)");
  }
  c.membership_identity_readable.store(1);
  if (roster->has_member(*identity)) {
    c.membership_active.store(1);
    return {RelayMembership::RosterActive, std::nullopt};
  }
  c.membership_active.store(0);
  return unlisted("this relay's identity key is NOT among the " +
                  std::to_string(roster->members.size()) + " member(s) of roster epoch " +
                  std::to_string(roster->epoch) +
                  " (the roster itself verified fine — the mismatch is this relay's identity, "
                  "not the file)");
}

MembershipDecision resolve_membership_with_chain_inner(const ChainAnswer& chain,
                                                       std::optional<int64_t> tip,
                                                       const RosterFileOptions& file,
                                                       const std::optional<IdentityKey>& identity,
                                                       std::string_view listen_addr) {
  if (std::holds_alternative<NoChainSource>(chain)) {
    auto by_file =
        resolve_membership_inner(file.roster_file, file.roster_root_pubkey, identity, listen_addr);
    bool has_file = file.roster_file && !file.roster_file->empty();
    return {std::move(by_file.message), by_file.state,
            has_file ? RosterSource::File : RosterSource::None};
  }
  clear_roster_cells();
  if (const auto* roster = std::get_if<VerifiedRoster>(&chain)) {
    return chain_roster_decision(*roster, identity);
  }
  return chain_error_decision(std::get<chain_roster::ChainRosterError>(chain), tip, file, identity,
                              listen_addr);
}

MembershipDecision resolve_membership_with_chain(const ChainAnswer& chain,
                                                 std::optional<int64_t> tip,
                                                 const RosterFileOptions& file,
                                                 const std::optional<IdentityKey>& identity,
                                                 std::string_view listen_addr) {
  auto decision = resolve_membership_with_chain_inner(chain, tip, file, identity, listen_addr);
  counters().membership_state.store(uint64_t(cell_value(decision.state)));
  publish_chain_tip(tip);
  return decision;
}

void publish_chain_tip(std::optional<int64_t> tip) {
  auto& c = counters();
  if (!tip) {
    c.tip_known.store(0);
    return;
  }
  // The cell starts at 0 and only grows, so a negative tip never raises it.
  uint64_t seen = c.tip_height.load();
  while (*tip > 0 && uint64_t(*tip) > seen &&
         !c.tip_height.compare_exchange_weak(seen, uint64_t(*tip))) {
  }
  c.tip_known.store(1);
}

void note_verified_roster(const VerifiedRoster& roster) { last_roster_cell().put(roster); }

std::optional<VerifiedRoster> last_verified_roster() { return last_roster_cell().get(); }

void note_my_identity(const IdentityKey& key) { my_identity_cell().put(base::to_hex(key)); }

std::optional<std::string> my_identity_hex() { return my_identity_cell().get(); }

bool may_serve(RelayMembership state, std::string_view path) {
  if (state != RelayMembership::Unlisted) return true;
  return path == "/health" || path == "/v1/relay/info" || path == "/v1/relay/attest" ||
         path == "/v1/relay/descriptor";
}

http::server::Middleware membership_guard(LiveMembership membership) {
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
    if (may_serve(membership.get(), request.path.empty() ? "/" : request.path)) {
      return std::nullopt;
    }
    return json_answer(refusal, 503);
  };
}

}  // namespace messenger_relay_server::membership
