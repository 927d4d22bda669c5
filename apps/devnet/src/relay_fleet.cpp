#include "devnet/relay_fleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "devnet/devnet_keys.h"

namespace devnet {
namespace {

using namespace std::chrono_literals;

// Far past any devnet's height (a block a second and a roster's sixty): years of blocks.
constexpr const char* kDescriptorsValidUntil = "100000000";

// What a relay's membership line says: its state at start ("Tavrin relay: membership=<state>
// ...") or after a transition ("Tavrin relay: membership <from> -> <to>: ..."), as whether it
// is now a roster member; nothing for any other line.
std::optional<bool> membership_of(std::string_view line) {
  constexpr std::string_view kAtStart = "Tavrin relay: membership=";
  constexpr std::string_view kTransition = "Tavrin relay: membership ";
  std::string_view state;
  if (line.starts_with(kAtStart)) {
    state = line.substr(kAtStart.size());
  } else if (line.starts_with(kTransition)) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string_view::npos) return std::nullopt;
    state = line.substr(arrow + 4);
  } else {
    return std::nullopt;
  }
  return state.substr(0, state.find_first_of(" :")) == "ROSTER_ACTIVE";
}

// The port of a relay's metrics line ("Tavrin relay: metrics (…) listening on 127.0.0.1:<port>");
// nothing for any other line.
std::optional<uint16_t> metrics_port_of(std::string_view line) {
  constexpr std::string_view kMetrics = "Tavrin relay: metrics ";
  constexpr std::string_view kListening = " listening on 127.0.0.1:";
  if (!line.starts_with(kMetrics)) return std::nullopt;
  const size_t at = line.find(kListening);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = line.substr(at + kListening.size());
  unsigned port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end == digits.data() || port == 0 || port > 65535)
    return std::nullopt;
  return uint16_t(port);
}

// The ports free_port picks from start here and end below the kernel's ephemeral range, from
// which it hands out ports for a bind to 0 and for outgoing connections: a port taken from there
// and given back may go to another process (a relay's metrics listener, a connection of any
// program on a busy machine) before the relay binds it.
constexpr uint16_t kLowestPicked = 20000;

// The first port of the kernel's ephemeral range; its usual 32768 where that cannot be read.
uint16_t ephemeral_start() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0;
  if (range >> first && first > 1024 && first <= 65535) return uint16_t(first);
  return 32768;
}

// `port` (0: one the kernel picks) bound on `address`'s host and given back; nothing when it
// cannot be bound now.
std::optional<uint16_t> bound_port(sockaddr_in address, uint16_t port) {
  address.sin_port = htons(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  socklen_t size = sizeof address;
  std::optional<uint16_t> bound;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    bound = ntohs(address.sin_port);
  ::close(fd);
  return bound;
}

}  // namespace

std::optional<uint16_t> free_port(const std::string& host) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  // A port handed out stays free until its relay binds it, so a later pick of this process
  // could find it free again and give two relays one port: none is handed out twice.
  static std::mutex handed_out_lock;
  static std::set<uint16_t> handed_out;
  const std::lock_guard lock(handed_out_lock);
  const auto handed = [&](std::optional<uint16_t> port) {
    if (port) handed_out.insert(*port);
    return port;
  };
  const uint16_t ephemeral = ephemeral_start();
  if (ephemeral > kLowestPicked + 1000) {
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> below_ephemeral(kLowestPicked, ephemeral - 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      const auto pick = uint16_t(below_ephemeral(random));
      if (handed_out.contains(pick)) continue;
      if (auto port = bound_port(address, pick)) return handed(port);
    }
  }
  return handed(bound_port(address, 0));
}

base::Result<std::unique_ptr<RelayFleet>, std::string> RelayFleet::start(
    const FleetOptions& options) {
  std::unique_ptr<RelayFleet> fleet(new RelayFleet());
  for (size_t i = 0; i < options.count; ++i) {
    const auto dir = options.dir / ("relay-" + std::to_string(i));
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return base::fail("cannot create " + dir.string());
    TRY(load_or_make_secret_hex(dir / "db.key"));
    RelayAddress address;
    if (options.address_of) {
      address = TRY(options.address_of(i));
    } else {
      auto port = free_port();
      if (!port) return base::fail("no free loopback port for relay " + std::to_string(i));
      address.listen = "127.0.0.1:" + std::to_string(*port);
      address.base = "http://" + address.listen;
    }
    auto relay = std::make_unique<Relay>();
    relay->dir = dir;
    relay->listen = address.listen;
    process::Command& command = relay->command;
    // The shell only sends standard error to its file and then becomes the relay.
    command.program = "/bin/sh";
    command.args = {"-c", "exec \"$0\" 2>>\"$1\"", options.relay_program,
                    (dir / "relay.err.log").string()};
    command.env = {
        {"TAVRIN_RELAY_TLS", "0"},
        {"TAVRIN_RELAY_ADDR", address.listen},
        {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
        {"TAVRIN_RELAY_DB", (dir / "relay.sqlite").string()},
        {"TAVRIN_RELAY_DB_KEY_FILE", (dir / "db.key").string()},
        {"TAVRIN_RELAY_MAX_DB_BYTES", "1000000000"},
        {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "100000"},
        {"TAVRIN_RELAY_MAX_MAILBOXES", "10000"},
        {"TAVRIN_RELAY_GATEWAY_URL", options.gateway_base},
        {"TAVRIN_RELAY_CHAIN_GENESIS", options.genesis_display_hex},
        {"TAVRIN_RELAY_TIP_REFRESH_SECS", "1"},
        {"TAVRIN_RELAY_REGISTRY_URL", options.registry_base},
        {"TAVRIN_RELAY_LABEL", "devnet-relay-" + std::to_string(i)},
        {"TAVRIN_RELAY_PUBLIC_HTTPS", address.base},
        {"TAVRIN_RELAY_ANNOUNCE_INTERVAL_SECS", "60"},
        // A relay announces before it knows the chain's tip; a descriptor without an expiry
        // height would be refused by its peers until the next announcement a minute later.
        {"TAVRIN_RELAY_DESCRIPTOR_VALID_UNTIL_HEIGHT", kDescriptorsValidUntil},
        {"TAVRIN_RELAY_LIST_MIRROR_INTERVAL_SECS", "5"},
        // Every hop of an onion route is a relay on this machine.
        {"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"},
    };
    command.out = process::Stream::Pipe;
    if (auto spawned = spawn(*relay, command); !spawned)
      return base::fail("relay " + std::to_string(i) + " did not start: " + spawned.error());
    fleet->relays_.push_back(std::move(relay));
    fleet->bases_.push_back(address.base);
  }
  return fleet;
}

base::Result<void, std::string> RelayFleet::spawn(Relay& relay, const process::Command& command) {
  auto child = process::Child::spawn(command);
  if (!child) return base::fail(child.error());
  relay.pid = child->pid();
  relay.child = std::make_unique<process::Child>(std::move(*child));
  relay.exited = false;
  relay.killed = false;
  relay.metrics_port = 0;
  Relay* r = &relay;
  relay.reader = std::jthread([r, log = relay.dir / "relay.log"] {
    std::ofstream out(log, std::ios::app);
    for (;;) {
      auto line = r->child->read_line(std::chrono::steady_clock::now() + 1h);
      if (!line) {
        if (line.error().kind == process::ReadLineError::Kind::TimedOut) continue;
        break;
      }
      out << *line << '\n' << std::flush;
      if (auto member = membership_of(*line)) r->member = *member;
      if (auto port = metrics_port_of(*line)) r->metrics_port = *port;
    }
    // The output ends with the relay, or before it when it closed its output: its end is awaited.
    r->status = r->child->wait();
    r->exited = true;
  });
  return base::ok();
}

void RelayFleet::kill(size_t i) {
  Relay& relay = *relays_[i];
  if (relay.pid <= 0) return;
  relay.killed = true;
  ::kill(relay.pid, SIGKILL);
  if (relay.reader.joinable()) relay.reader.join();
  relay.child->wait();
  relay.child.reset();
  relay.pid = -1;
  relay.member = false;
}

base::Result<void, std::string> RelayFleet::restart(size_t i, const EnvironmentOverlay& overlay) {
  kill(i);
  Relay& relay = *relays_[i];
  process::Command command = relay.command;
  for (const auto& [name, value] : overlay) command.env.emplace_back(name, value);
  return spawn(relay, command);
}

RelayFleet::~RelayFleet() { stop(); }

size_t RelayFleet::members() const {
  size_t n = 0;
  for (const auto& relay : relays_) n += relay->member ? 1 : 0;
  return n;
}

std::optional<std::string> RelayFleet::metrics_base(size_t i) const {
  const uint16_t port = relays_[i]->metrics_port;
  if (port == 0) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port);
}

std::vector<size_t> RelayFleet::ended_relays() const {
  std::vector<size_t> ended;
  for (size_t i = 0; i < relays_.size(); ++i)
    if (relays_[i]->exited && !relays_[i]->killed) ended.push_back(i);
  return ended;
}

std::optional<std::string> RelayFleet::end_of(size_t i) const {
  if (!relays_[i]->exited) return std::nullopt;
  return relays_[i]->status.text();
}

std::optional<std::string> RelayFleet::ended() const {
  const auto ended = ended_relays();
  if (ended.empty()) return std::nullopt;
  return "relay " + std::to_string(ended.front()) + " ended (" + *end_of(ended.front()) + ")";
}

void RelayFleet::stop() {
  for (auto& relay : relays_)
    if (relay->pid > 0) ::kill(relay->pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (auto& relay : relays_) {
    while (!relay->exited && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (!relay->exited && relay->pid > 0) ::kill(relay->pid, SIGKILL);
    if (relay->reader.joinable()) relay->reader.join();
    if (relay->child) relay->child->wait();
    relay->pid = -1;
  }
  relays_.clear();
}

}  // namespace devnet
