// Load driver: N keep-alive connections over loopback HTTP against the real tavrin-relay-server
// with its in-memory store and with a store file on tmpfs (enqueue, durable enqueue with a
// signed receipt, poll; a fresh envelope per request) and, in the same run, against a bare
// server on the relay's own HTTP layer that answers the same request with a body of the same
// size and does nothing else. A mixed phase pairs the connections: one enqueues durably to
// its partner's mailbox while the partner long-polls it ("x-wait-ms") and acknowledges what
// it got. Every phase is bounded in time and in requests; the relay is stopped at the end. A
// keyed store file on disk takes the durable enqueues once more, after a phase of first-endpoint
// enqueues has filled 64 of its mailboxes with 30,000 envelopes. The persistent stores run with
// the three storage caps set, as a production relay must. A further relay, configured with
// its per-mailbox caps raised, holds one mailbox of 10 envelopes, one of 5,000 and one of
// 50,000: polls of each and admissions into each (every depth measured twice, in turns) are
// printed as ratios to the shallow mailbox's (the shallow admissions go to 64 empty mailboxes,
// so that they stay shallow). The keyed disk store's growth over its fill gives the store's
// bytes per envelope. One more relay (in memory) takes registrations, first publications of 100
// one-time prekeys each, until it holds 40,000 mailboxes: the rates at 1,000, 10,000 and 40,000
// stored are printed as ratios to the first thousand's, and the first endpoint's enqueue p50
// while two clients re-publish their bundles as a ratio to the p50 without them. Then, in the same
// process, a raw baseline writes the same rows (the envelope, the mailbox total, the sender window
// and the counters, without the admission's checks) straight to SQLCipher with the same durability,
// its rows (their JSON text) made on a thread beside the writer as the relay's I/O threads make
// the relay's: one writer committing as many rows at a time as the connections can have waiting
// for the relay's writer (and, for reference, 256; tmpfs files), one row per commit with the
// durable path's checkpoint (keyed file on disk), and one reader thread per core running the
// poll's query.
// Prints requests/s, p50 and p99 per phase (the mixed phase's latencies leave out the long
// polls, which mostly wait), the relay's peak resident set (VmHWM) and the relay's rates as
// ratios of the raw ones. With four or more CPUs to run on, the relay, the bare server and the
// raw baseline share one half of them and the driver's connections use the other half, so that
// the driver's own work is not taken out of what the relay is measured against.
//
//   bench_relay_load [connections (64)] [seconds per phase (3)]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server/listener.h"
#include "http/server/server.h"
#include "http/testing/wire_connection.h"
#include "load_requests.h"
#include "raw_baseline.h"
#include "relay_process.h"

namespace {

using http::testing::request_text;
using http::testing::WireAnswer;
using http::testing::WireConnection;
using namespace relay_load;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMaxSeconds = 30;
// A phase that fills a store runs until it has made its requests, within this bound.
constexpr auto kFillSeconds = std::chrono::seconds(180);
// The filled keyed disk store, and the mailboxes of the deep-mailbox relay.
constexpr uint64_t kFillEnvelopes = 30'000;
constexpr uint64_t kShallowMailbox = 900;
constexpr uint64_t kShallowEnvelopes = 10;
constexpr std::pair<uint64_t, uint64_t> kDeepMailboxes[] = {{901, 5'000}, {902, 50'000}};
constexpr uint64_t kShallowAdmissionMailboxes = 960;  // ... to 1023, one per connection's turn
constexpr uint64_t kDeepAdmissions = 10'000;          // most admissions of one deep phase
// Caps of the persistent stores: set, as a production relay must, and above what a run stores.
const std::map<std::string, std::string> kStorageCaps = {
    {"TAVRIN_RELAY_MAX_DB_BYTES", "53687091200"},
    {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "20000000"},
    {"TAVRIN_RELAY_MAX_MAILBOXES", "50000"}};
// Beyond any answer of the phases (a poll answers at most ten envelopes).
constexpr size_t kMaxAnswerBytes = size_t(8) << 20;

constexpr std::string_view kLongPollWaitMs = "1000";

// The registration phase: windows of this many first publications (kRegistrationPrekeys one-time
// prekeys each), begun when these many mailboxes of its own are registered.
constexpr uint64_t kRegistrationWindow = 1000;
constexpr uint64_t kRegistrationWindowStarts[] = {0, 9'000, 39'000};
constexpr int kRepublishers = 2;

struct Phase {
  std::string name;
  uint16_t port = 0;
  std::string target;
  std::function<std::string(int, uint64_t)> body;
  int expect_status = 200;
  // The mixed phase: these targets for its poll and acknowledgement, `target` for enqueues.
  std::optional<std::pair<std::string, std::string>> poll_and_ack;
  uint64_t requests = kMaxRequestsPerPhase;  // in all, shared out over the connections
  bool fill = false;                         // bounded by kFillSeconds instead of the phase length
  // Connections beside the measured ones, sending these requests for as long as the measured
  // ones run (their answers are not timed; a failure among them fails the phase).
  int side_connections = 0;
  std::string side_target;
  std::function<std::string(int, uint64_t)> side_body;
};

// The CPUs the process may use, as two halves: the servers under test (and the raw baseline
// that stands in for the relay) on `server`, the driver on `driver`. Both are all of them when
// there are fewer than four.
struct CpuSplit {
  cpu_set_t server;
  cpu_set_t driver;
  std::string described;
};

CpuSplit split_cpus() {
  CpuSplit split;
  CPU_ZERO(&split.server);
  if (sched_getaffinity(0, sizeof split.server, &split.server) != 0) {
    for (unsigned c = 0; c < std::thread::hardware_concurrency(); ++c) CPU_SET(c, &split.server);
  }
  split.driver = split.server;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &split.server)) cpus.push_back(c);
  }
  auto list = [](auto first, auto last) {
    std::string text;
    for (auto c = first; c != last; ++c) text += (text.empty() ? "" : ",") + std::to_string(*c);
    return text;
  };
  if (cpus.size() < 4) {
    split.described = "relay and driver on CPUs " + list(cpus.begin(), cpus.end());
    return split;
  }
  auto half = cpus.begin() + std::ptrdiff_t(cpus.size() / 2);
  CPU_ZERO(&split.server);
  CPU_ZERO(&split.driver);
  for (auto c = cpus.begin(); c != cpus.end(); ++c) {
    CPU_SET(*c, c < half ? &split.driver : &split.server);
  }
  split.described = "relay, bare server and raw baseline on CPUs " + list(half, cpus.end()) +
                    ", driver on CPUs " + list(cpus.begin(), half);
  return split;
}

// Moves the calling thread (and the threads and processes it starts from now on) to `cpus`.
void run_on(const cpu_set_t& cpus) { (void)sched_setaffinity(0, sizeof cpus, &cpus); }

struct Result {
  uint64_t requests = 0;
  uint64_t failures = 0;
  double seconds = 0;
  std::vector<uint32_t> micros;  // sorted
  size_t answer_bytes = 0;       // of the last answer
  double writer_cpu_secs = 0;    // CPU time of the relay's writer thread during the phase
  double writer_wait_secs = 0;   // ... and its time ready to run but waiting for a CPU
  uint64_t side_requests = 0;    // made by the side connections
  // The store file's logical size before and after the phase, where it was measured.
  uint64_t store_bytes_before = 0;
  uint64_t store_bytes_after = 0;
};

// One keep-alive connection of a phase; every read is bounded by a socket time-out.
class Link {
 public:
  explicit Link(uint16_t port) : wire_(WireConnection::open(port)) {}
  bool broken() const { return !wire_; }

  // One request and its answer, timed into `out` when `timed`; nothing once the link broke.
  std::optional<WireAnswer> post(const std::string& target, const std::string& body, Result& out,
                                 bool timed = true, std::string_view wait_ms = {}) {
    if (!wire_) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    if (!wait_ms.empty()) headers.emplace_back("x-wait-ms", std::string(wait_ms));
    std::string request = request_text("POST", target, body, headers);
    auto started = Clock::now();
    auto response = wire_->exchange(request, kMaxAnswerBytes);
    if (!response) {
      wire_.reset();
      ++out.failures;
      return std::nullopt;
    }
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    if (timed) out.micros.push_back(uint32_t(std::min<int64_t>(took.count(), UINT32_MAX)));
    ++out.requests;
    return response;
  }

 private:
  std::optional<WireConnection> wire_;
};

// One connection's loop: request, answer, repeat until the deadline or its share of the cap.
void drive(const Phase& phase, int connection, Clock::time_point deadline, uint64_t cap,
           Result& out) {
  Link link(phase.port);
  if (link.broken()) {
    ++out.failures;
    return;
  }
  for (uint64_t i = 0; i < cap && Clock::now() < deadline; ++i) {
    auto response = link.post(phase.target, phase.body(connection, i), out);
    if (!response) return;
    if (response->status != phase.expect_status) ++out.failures;
    out.answer_bytes = response->body.size();
  }
}

// The mixed phase's loop. An even connection long-polls mailbox_of(connection) and
// acknowledges what it got; the odd one after it enqueues durably to that mailbox. An answer
// that is not a list of envelopes (the bare server's) is acknowledged with no ids.
void drive_mixed(const Phase& phase, int connection, Clock::time_point deadline, uint64_t cap,
                 Result& out) {
  Link link(phase.port);
  if (link.broken()) {
    ++out.failures;
    return;
  }
  const auto& [poll_target, ack_target] = *phase.poll_and_ack;
  std::string mailbox = mailbox_of(uint64_t(connection & ~1));
  for (uint64_t i = 0; i < cap && Clock::now() < deadline; ++i) {
    if (connection % 2 == 1) {
      auto response = link.post(phase.target, phase.body(connection, i), out);
      if (!response) return;
      if (response->status != phase.expect_status) ++out.failures;
      continue;
    }
    auto polled = link.post(poll_target, mailbox_poll_body(mailbox), out, false, kLongPollWaitMs);
    if (!polled) return;
    if (polled->status != 200) ++out.failures;
    std::optional<std::string> ack = ack_body(mailbox, polled->body);
    out.answer_bytes = std::max(out.answer_bytes, polled->body.size());
    if (!ack) continue;  // the wait ran out
    auto acked = link.post(ack_target, *ack, out);
    if (!acked) return;
    if (acked->status != 200) ++out.failures;
  }
}

// A side connection's loop: its requests until the measured connections are done.
void drive_side(const Phase& phase, int connection, const std::atomic<bool>& done, Result& out) {
  Link link(phase.port);
  if (link.broken()) {
    ++out.failures;
    return;
  }
  for (uint64_t i = 0; !done; ++i) {
    auto response = link.post(phase.side_target, phase.side_body(connection, i), out, false);
    if (!response) return;
    if (response->status != 200) ++out.failures;
  }
}

Result run(const Phase& phase, int connections, std::chrono::seconds length) {
  std::vector<Result> parts(static_cast<size_t>(connections));
  std::vector<Result> side(static_cast<size_t>(phase.side_connections));
  std::atomic<bool> measured_done = false;
  std::vector<std::jthread> side_threads;
  for (int c = 0; c < phase.side_connections; ++c) {
    side_threads.emplace_back([&, c] { drive_side(phase, c, measured_done, side[size_t(c)]); });
  }
  auto started = Clock::now();
  auto deadline = started + (phase.fill ? kFillSeconds : length);
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < connections; ++c) {
      // The phase's requests exactly: the first connections take one more each.
      uint64_t cap = phase.requests / uint64_t(connections) +
                     (uint64_t(c) < phase.requests % uint64_t(connections) ? 1 : 0);
      threads.emplace_back([&, c, cap] {
        (phase.poll_and_ack ? drive_mixed : drive)(phase, c, deadline, cap, parts[size_t(c)]);
      });
    }
  }
  Result total;
  total.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  measured_done = true;
  side_threads.clear();
  for (const auto& part : side) {
    total.side_requests += part.requests;
    total.failures += part.failures;
  }
  for (auto& part : parts) {
    total.requests += part.requests;
    total.failures += part.failures;
    total.answer_bytes = std::max(total.answer_bytes, part.answer_bytes);
    total.micros.insert(total.micros.end(), part.micros.begin(), part.micros.end());
  }
  std::sort(total.micros.begin(), total.micros.end());
  return total;
}

uint32_t percentile(const Result& result, double p) {
  if (result.micros.empty()) return 0;
  return result
      .micros[std::min(result.micros.size() - 1, size_t(p * double(result.micros.size())))];
}

double report(std::string_view server, const Phase& phase, const Result& result) {
  double rate = result.seconds > 0 ? double(result.requests) / result.seconds : 0;
  std::printf("%-28s %-28s %9.0f req/s  p50 %6u us  p99 %6u us  answers %6zu B  failures %llu",
              std::string(server).c_str(), phase.name.c_str(), rate, percentile(result, 0.50),
              percentile(result, 0.99), result.answer_bytes,
              static_cast<unsigned long long>(result.failures));
  if (result.writer_cpu_secs > 0 && result.requests > 0 && result.seconds > 0) {
    // Busy is the share of the phase the writer ran; ready, the share it could have run but
    // waited for a CPU that other threads (the relay's own or other programs') held.
    std::printf("  writer CPU %.1f us/req (busy %.0f%%, ready %.0f%%)",
                1e6 * result.writer_cpu_secs / double(result.requests),
                100 * result.writer_cpu_secs / result.seconds,
                100 * result.writer_wait_secs / result.seconds);
  }
  std::printf("\n");
  std::fflush(stdout);
  return rate;
}

// The relay's HTTP layer with one route per phase, each answering a fixed body of the size
// the relay answered.
class BareServer {
 public:
  BareServer(std::vector<std::pair<std::string, http::server::Response>> answers) {
    auto router = std::make_shared<http::server::Router>();
    for (auto& [target, answer] : answers) {
      router->route("POST", target, http::server::immediate([answer](const http::server::Request&) {
                      return answer;
                    }));
    }
    auto listener = http::server::Listener::bind("127.0.0.1:0");
    if (!listener) std::abort();
    port_ = listener->port();
    server_.emplace(std::move(listener).value(), router);
    server_->start();
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  std::optional<http::server::Server> server_;
};

// Mailboxes are registered by the first publication of their prekey bundle.
bool register_mailboxes(uint16_t port) {
  Link link(port);
  Result ignored;
  for (int m = 0; m < kMailboxes; ++m) {
    auto response =
        link.post("/v1/prekeys/publish", prekey_publication_body(mailbox_of(uint64_t(m))), ignored);
    if (!response || response->status != 200) return false;
  }
  return true;
}

// The relay's writer thread (named "relay-writer" by the relay): CPU seconds it has run and
// seconds it has waited ready to run, from its schedstat; 0 when it cannot be read.
struct WriterTimes {
  double cpu = 0;
  double waited = 0;
};

WriterTimes writer_times(int pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "relay-writer") continue;
    uint64_t ran = 0, waited = 0;
    std::ifstream(task.path() / "schedstat") >> ran >> waited;
    return {double(ran) / 1e9, double(waited) / 1e9};
  }
  return {};
}

// VmHWM of a process, in KiB; 0 when it cannot be read.
uint64_t peak_resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

http::server::Response sized(unsigned status, size_t bytes) {
  return http::server::Response::with_body(status, "application/json", std::string(bytes, ' '));
}

// The relay phases against one relay process; nothing when it does not start or refuses to
// register the mailboxes.
// `store_file`, when given, is the relay's store, whose size is measured around each phase.
std::optional<std::vector<Result>> relay_phases(const std::vector<Phase>& phases,
                                                std::map<std::string, std::string> env,
                                                int connections, std::chrono::seconds length,
                                                const CpuSplit& cpus, uint64_t& peak_kib,
                                                std::vector<std::string> args = {},
                                                std::optional<raw::File> store_file = {}) {
  env.insert({{"TAVRIN_RELAY_TLS", "0"},
              {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
              {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"}});
  run_on(cpus.server);
  e2e::RelayProcess relay(e2e::Launch{std::move(args), env});
  run_on(cpus.driver);
  auto port = relay.listening_port();
  if (!port) {
    std::fprintf(stderr, "relay did not start: %s\n", relay.err().c_str());
    return std::nullopt;
  }
  if (!register_mailboxes(*port)) {
    std::fprintf(stderr, "the relay refused a prekey publication\n");
    return std::nullopt;
  }
  std::vector<Result> results;
  for (Phase phase : phases) {
    phase.port = *port;
    WriterTimes before = writer_times(relay.pid());
    uint64_t bytes_before = store_file ? raw::logical_bytes(*store_file) : 0;
    results.push_back(run(phase, connections, length));
    if (store_file) {
      results.back().store_bytes_before = bytes_before;
      results.back().store_bytes_after = raw::logical_bytes(*store_file);
    }
    WriterTimes after = writer_times(relay.pid());
    results.back().writer_cpu_secs = after.cpu - before.cpu;
    results.back().writer_wait_secs = after.waited - before.waited;
  }
  peak_kib = peak_resident_kib(relay.pid());
  return results;
}

// The registration phase's requests: a window of first publications from mailbox `first` on,
// or a fill up to the next window, shared out over the connections without repeats.
Phase registrations(std::string name, uint64_t first, uint64_t count, int connections) {
  Phase phase{std::move(name), 0, "/v1/prekeys/publish",
              [first, connections](int c, uint64_t i) {
                return registration_body(first + i * uint64_t(connections) + uint64_t(c), 0);
              },
              200};
  phase.requests = count;
  phase.fill = true;
  return phase;
}

// Three windows of registrations as the relay fills (1,000 to 40,000 mailboxes of 100 one-time
// prekeys each, besides the driver's own 1,024 without prekeys), then the first endpoint's
// enqueues alone, while two clients re-publish their bundles (each publication replacing its
// 100 keys), and alone again.
std::vector<Phase> registration_phases(int connections) {
  std::vector<Phase> phases;
  uint64_t registered = 0;
  for (uint64_t start : kRegistrationWindowStarts) {
    if (start > registered) {
      phases.push_back(registrations("fill: registrations to " + std::to_string(start), registered,
                                     start - registered, connections));
    }
    phases.push_back(registrations("registrations from " + std::to_string(start) + " stored", start,
                                   kRegistrationWindow, connections));
    registered = start + kRegistrationWindow;
  }
  Phase quiet{"POST /v1/mailbox/enqueue, quiet", 0, "/v1/mailbox/enqueue",
              [](int c, uint64_t i) { return enqueue_body(c + 9 * kMaxConnections, i); }, 202};
  Phase busy = quiet;
  busy.name = "POST /v1/mailbox/enqueue, 2 re-publishing";
  busy.body = [](int c, uint64_t i) { return enqueue_body(c + 10 * kMaxConnections, i); };
  busy.side_connections = kRepublishers;
  busy.side_target = "/v1/prekeys/publish";
  busy.side_body = [](int c, uint64_t i) {
    return registration_body(uint64_t(c), uint32_t(i + 1));
  };
  Phase quiet_again = quiet;
  quiet_again.body = [](int c, uint64_t i) { return enqueue_body(c + 11 * kMaxConnections, i); };
  phases.push_back(quiet);
  phases.push_back(busy);
  phases.push_back(quiet_again);
  return phases;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kMaxConnections) : 64;
  auto length = std::chrono::seconds(argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxSeconds) : 3);
  const CpuSplit cpus = split_cpus();
  run_on(cpus.driver);
  std::printf("%d connections, %lld s per phase, %zu-byte sealed blobs, %d mailboxes; %s\n",
              connections, static_cast<long long>(length.count()), kBlobBytes, kMailboxes,
              cpus.described.c_str());

  const std::vector<Phase> phases = {
      {"POST /v1/mailbox/enqueue", 0, "/v1/mailbox/enqueue", enqueue_body, 202},
      {"POST /v1/mailbox/enqueue_v2", 0, "/v1/mailbox/enqueue_v2",
       [](int c, uint64_t i) { return enqueue_body(c + kMaxConnections, i); }, 202},
      {"POST /v1/mailbox/poll", 0, "/v1/mailbox/poll", poll_body, 200},
      {"mixed enqueue_v2/long poll/ack", 0, "/v1/mailbox/enqueue_v2", partner_body, 202,
       std::pair<std::string, std::string>("/v1/mailbox/poll", "/v1/mailbox/ack")},
  };
  // The in-memory store, and for comparison a store file on tmpfs without key.
  struct Store {
    std::string name;
    std::map<std::string, std::string> env;
  };
  std::string dir = "/dev/shm/tavrin-relay-load-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  std::string disk_dir = "/var/tmp/tavrin-relay-load-XXXXXX";
  if (!::mkdtemp(disk_dir.data())) return 1;
  auto with_caps = [](std::map<std::string, std::string> env) {
    env.insert(kStorageCaps.begin(), kStorageCaps.end());
    return env;
  };
  const std::vector<Store> stores = {
      {"relay (in-memory store)", {}},
      {"relay (store file on tmpfs)", with_caps({{"TAVRIN_RELAY_DB", dir + "/relay.db"},
                                                 {"TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", "1"}})},
  };
  std::vector<std::vector<Result>> relay_results;
  std::vector<uint64_t> peaks;
  int status = 0;
  for (const auto& store : stores) {
    uint64_t peak_kib = 0;
    auto results = relay_phases(phases, store.env, connections, length, cpus, peak_kib);
    if (!results) {
      status = 1;
      break;
    }
    relay_results.push_back(std::move(*results));
    peaks.push_back(peak_kib);
  }
  // The durable enqueues once more, on a keyed store file on disk whose first mailboxes a
  // phase of first-endpoint enqueues has filled.
  const std::string disk_name = "relay (keyed store file on disk)";
  Phase disk_fill{"fill: POST /v1/mailbox/enqueue", 0, "/v1/mailbox/enqueue",
                  [](int c, uint64_t i) { return filled_enqueue_body(c + 3 * kMaxConnections, i); },
                  202};
  disk_fill.requests = kFillEnvelopes;
  disk_fill.fill = true;
  Phase disk_durable_phase = phases[1];
  disk_durable_phase.name += " (filled)";
  disk_durable_phase.body = [](int c, uint64_t i) {
    return filled_enqueue_body(c + kMaxConnections, i);
  };
  std::optional<Result> disk_filled, disk_durable;
  if (status == 0) {
    uint64_t peak_kib = 0;
    auto results = relay_phases({disk_fill, disk_durable_phase},
                                with_caps({{"TAVRIN_RELAY_DB", disk_dir + "/relay.db"},
                                           {"TAVRIN_RELAY_DB_KEY", raw::kDiskKey}}),
                                connections, length, cpus, peak_kib, {},
                                raw::File{disk_dir + "/relay.db", raw::kDiskKey});
    if (results) {
      disk_filled = std::move((*results)[0]);
      disk_durable = std::move((*results)[1]);
    }
    if (!results) status = 1;
  }
  // Shallow and deep mailboxes of one relay (in memory), whose configuration raises the
  // per-mailbox caps above what its deepest mailbox holds.
  std::vector<Phase> deep_phases;
  std::vector<Result> deep;
  if (status == 0) {
    std::string config = dir + "/deep.toml";
    std::ofstream(config)
        << "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n"
           "max_envelopes_per_mailbox = 1000000\nmax_mailbox_bytes = 4294967296\n"
           "max_pending_envelopes = 20000000\nmax_db_bytes = 53687091200\n"
           "max_mailboxes = 50000\n";
    int offset = 4;  // each phase's envelopes of its own
    auto into = [&](std::string name, uint64_t requests, bool fill, auto mailbox_of_request) {
      int base = (offset++) * kMaxConnections;
      Phase phase{std::move(name), 0, "/v1/mailbox/enqueue",
                  [base, mailbox_of_request](int c, uint64_t i) {
                    return envelope_body(c + base, i, mailbox_of(mailbox_of_request(c, i)));
                  },
                  202};
      phase.requests = requests;
      phase.fill = fill;
      deep_phases.push_back(std::move(phase));
    };
    auto one = [](uint64_t mailbox) { return [mailbox](int, uint64_t) { return mailbox; }; };
    into("fill: 10 envelopes", kShallowEnvelopes, true, one(kShallowMailbox));
    for (auto [mailbox, held] : kDeepMailboxes) {
      into("fill: " + std::to_string(held) + " envelopes", held, true, one(mailbox));
    }
    auto poll = [&](std::string name, uint64_t mailbox) {
      deep_phases.push_back(
          {std::move(name), 0, "/v1/mailbox/poll",
           [mailbox](int, uint64_t) { return mailbox_poll_body(mailbox_of(mailbox)); }, 200});
    };
    // Each kind twice, in the order shallow, 5,000, 50,000, 50,000, 5,000, shallow, so that a
    // drift of the machine's load during the run weighs on every depth alike.
    for (size_t turn : {0, 1, 2, 2, 1, 0}) {
      if (turn == 0) {
        poll("poll, 10 stored", kShallowMailbox);
      } else {
        auto [mailbox, held] = kDeepMailboxes[turn - 1];
        poll("poll, " + std::to_string(held) + " stored", mailbox);
      }
    }
    for (size_t turn : {0, 1, 2, 2, 1, 0}) {
      if (turn == 0) {
        into("enqueue, empty mailboxes", kDeepAdmissions, false, [](int c, uint64_t i) {
          return kShallowAdmissionMailboxes + (uint64_t(c) * 7919 + i) % 64;
        });
      } else {
        auto [mailbox, held] = kDeepMailboxes[turn - 1];
        into("enqueue, " + std::to_string(held) + " stored", kDeepAdmissions, false, one(mailbox));
      }
    }
    uint64_t peak_kib = 0;
    auto results = relay_phases(deep_phases, {}, connections, length, cpus, peak_kib, {config});
    if (results) deep = std::move(*results);
    if (!results) status = 1;
  }
  // Registrations as the relay fills, and enqueues beside re-publications (in memory).
  const std::vector<Phase> registering = registration_phases(connections);
  std::vector<Result> registered;
  if (status == 0) {
    uint64_t peak_kib = 0;
    auto results = relay_phases(registering, {}, connections, length, cpus, peak_kib);
    if (results) registered = std::move(*results);
    if (!results) status = 1;
  }
  // The raw baseline, on files of its own of the same kinds.
  // The relay's writer commits what is waiting, and with N connections at most N jobs wait:
  // the baseline of its enqueue commits as many rows at a time; the writer of kBatchRows per
  // commit runs too, for reference.
  const size_t raw_rows = std::min(raw::kBatchRows, size_t(connections));
  double raw_batched = 0, raw_large_batches = 0, raw_durable = 0, raw_readers = 0;
  double raw_cpu_per_row = 0;
  unsigned reader_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  if (status == 0) {
    run_on(cpus.server);
    raw::File tmpfs{dir + "/raw.db", std::nullopt};
    raw::File tmpfs_large{dir + "/raw-large.db", std::nullopt};
    raw::File disk{disk_dir + "/raw.db", raw::kDiskKey};
    if (auto db = raw::open(tmpfs)) {
      raw_batched = raw::writer_rate(*db, raw_rows, false, length, &raw_cpu_per_row);
    }
    if (auto db = raw::open(tmpfs_large)) {
      raw_large_batches = raw::writer_rate(*db, raw::kBatchRows, false, length);
    }
    raw_readers = raw::reader_rate(tmpfs, reader_threads, length);
    if (auto db = raw::open(disk)) raw_durable = raw::writer_rate(*db, 1, true, length);
    if (raw_batched == 0 || raw_large_batches == 0 || raw_durable == 0 || raw_readers == 0) {
      std::fprintf(stderr, "the raw baseline failed (%.0f %.0f %.0f)\n", raw_batched, raw_durable,
                   raw_readers);
      status = 1;
    }
    run_on(cpus.driver);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::remove_all(disk_dir, ignored);
  if (status != 0) return status;

  std::vector<std::pair<std::string, http::server::Response>> answers;
  for (size_t p = 0; p < phases.size(); ++p) {
    std::string target = "/bare" + std::to_string(p);
    if (phases[p].poll_and_ack) {
      // The enqueue answers as the durable enqueue did; the poll as the mixed phase's polls.
      answers.push_back({target, sized(phases[p].expect_status, relay_results[0][1].answer_bytes)});
      answers.push_back({target + "/poll", sized(200, relay_results[0][p].answer_bytes)});
      answers.push_back({target + "/ack", sized(200, 10)});
    } else {
      answers.push_back({target, sized(phases[p].expect_status, relay_results[0][p].answer_bytes)});
    }
  }
  run_on(cpus.server);
  BareServer bare(answers);
  run_on(cpus.driver);
  for (size_t p = 0; p < phases.size(); ++p) {
    Phase bare_phase = phases[p];
    bare_phase.port = bare.port();
    bare_phase.target = "/bare" + std::to_string(p);
    if (bare_phase.poll_and_ack) {
      bare_phase.poll_and_ack = {bare_phase.target + "/poll", bare_phase.target + "/ack"};
    }
    double bare_rate = report("bare server", phases[p], run(bare_phase, connections, length));
    for (size_t s = 0; s < stores.size(); ++s) {
      double rate = report(stores[s].name, phases[p], relay_results[s][p]);
      std::printf("    = %.1f%% of the bare server\n", bare_rate > 0 ? 100 * rate / bare_rate : 0);
      if (relay_results[s][p].failures) status = 1;
    }
  }
  report(disk_name, disk_fill, *disk_filled);
  if (disk_filled->failures || disk_filled->requests < kFillEnvelopes) status = 1;
  double disk_rate = report(disk_name, disk_durable_phase, *disk_durable);
  if (disk_durable->failures) status = 1;
  const std::string deep_name = "relay (deep mailboxes)";
  for (const Result& result : deep) {
    if (result.failures) status = 1;
  }
  // In phase order: three fills, then polls and admissions, each depth twice (see above);
  // deep_rates holds the mean of each depth's two turns: polls at 10, 5,000 and 50,000 stored,
  // then admissions likewise.
  std::vector<double> deep_rates(6, 0);
  for (size_t p = 0; p < deep.size(); ++p) {
    double rate = report(deep_name, deep_phases[p], deep[p]);
    static constexpr int kDepthOfTurn[] = {0, 1, 2, 2, 1, 0};
    if (p >= 3) deep_rates[(p - 3) / 6 * 3 + size_t(kDepthOfTurn[(p - 3) % 6])] += rate / 2;
  }
  for (size_t s = 0; s < stores.size(); ++s) {
    std::printf("%-28s peak RSS (VmHWM) %.1f MiB\n", stores[s].name.c_str(),
                double(peaks[s]) / 1024);
  }
  auto rate_of = [&](size_t store, size_t phase) {
    const Result& r = relay_results[store][phase];
    return r.seconds > 0 ? double(r.requests) / r.seconds : 0;
  };
  std::printf("raw SQLCipher, one writer, %3zu rows per commit (tmpfs)   %9.0f rows/s\n", raw_rows,
              raw_batched);
  std::printf("raw SQLCipher, one writer, %3zu rows per commit (tmpfs)   %9.0f rows/s\n",
              raw::kBatchRows, raw_large_batches);
  std::printf("raw SQLCipher, one row per commit + checkpoint (disk)  %9.0f rows/s\n", raw_durable);
  std::printf("raw SQLCipher, %u readers, poll query (tmpfs)          %9.0f queries/s\n",
              reader_threads, raw_readers);
  std::printf(
      "ratio enqueue (store file on tmpfs) / raw writer, %3zu rows per commit: %.2fx (goal 0.8x)\n",
      raw_rows, rate_of(1, 0) / raw_batched);
  std::printf("ratio enqueue (store file on tmpfs) / raw writer, %3zu rows per commit: %.2fx\n",
              raw::kBatchRows, rate_of(1, 0) / raw_large_batches);
  // The writer's own cost, which a machine's other load moves far less than the rates: the raw
  // writer's CPU per row over the relay writer's CPU per admission.
  const Result& tmpfs_enqueue = relay_results[1][0];
  if (tmpfs_enqueue.writer_cpu_secs > 0 && raw_cpu_per_row > 0) {
    double relay_cpu = tmpfs_enqueue.writer_cpu_secs / double(tmpfs_enqueue.requests);
    std::printf(
        "ratio raw writer CPU per row (%.1f us) / relay writer CPU per enqueue (%.1f us): %.2fx\n",
        1e6 * raw_cpu_per_row, 1e6 * relay_cpu, raw_cpu_per_row / relay_cpu);
  }
  std::printf(
      "ratio enqueue_v2 (keyed file on disk) / raw one row per commit:      %.2fx (goal 3x)\n",
      disk_rate / raw_durable);
  std::printf(
      "ratio poll (store file on tmpfs) / raw readers:                      %.2fx (goal 0.5x)\n",
      rate_of(1, 2) / raw_readers);
  if (deep.size() == 15) {
    for (size_t d = 0; d < 2; ++d) {
      std::printf(
          "ratio poll, %6llu stored / 10 stored:                            %.2fx (goal 0.7x)\n",
          static_cast<unsigned long long>(kDeepMailboxes[d].second),
          deep_rates[1 + d] / deep_rates[0]);
    }
    for (size_t d = 0; d < 2; ++d) {
      std::printf(
          "ratio enqueue, %6llu stored / empty mailboxes:                   %.2fx (goal 0.7x)\n",
          static_cast<unsigned long long>(kDeepMailboxes[d].second),
          deep_rates[4 + d] / deep_rates[3]);
    }
  }
  // The store's bytes per envelope: what the keyed file grew by while it took the fill.
  if (disk_filled->requests > 0 &&
      disk_filled->store_bytes_after > disk_filled->store_bytes_before) {
    double per_envelope = double(disk_filled->store_bytes_after - disk_filled->store_bytes_before) /
                          double(disk_filled->requests);
    std::printf(
        "relay store bytes per envelope of a %zu-byte sealed blob (keyed file on disk): %.0f = "
        "%.2fx (goal 1.6x)\n",
        kBlobBytes, per_envelope, per_envelope / double(kBlobBytes));
  } else {
    std::fprintf(stderr, "the keyed store's size was not read\n");
    status = 1;
  }
  const std::string registering_name = "relay (registrations)";
  std::vector<double> window_rates;
  for (size_t p = 0; p < registered.size(); ++p) {
    double rate = report(registering_name, registering[p], registered[p]);
    if (registered[p].failures) status = 1;
    if (registering[p].requests == kRegistrationWindow) window_rates.push_back(rate);
  }
  if (window_rates.size() == std::size(kRegistrationWindowStarts) && window_rates[0] > 0) {
    for (size_t w = 1; w < window_rates.size(); ++w) {
      std::printf(
          "ratio registrations, %6llu stored / first thousand:             %.2fx (goal 0.7x)\n",
          static_cast<unsigned long long>(kRegistrationWindowStarts[w] + kRegistrationWindow),
          window_rates[w] / window_rates[0]);
    }
    const Result& busy = registered[registered.size() - 2];
    double quiet_p50 = (double(percentile(registered[registered.size() - 3], 0.5)) +
                        double(percentile(registered.back(), 0.5))) /
                       2;
    std::printf(
        "ratio enqueue p50 while %d clients re-publish (%llu publications) / quiet: %.2fx "
        "(goal at most 2x)\n",
        kRepublishers, static_cast<unsigned long long>(busy.side_requests),
        quiet_p50 > 0 ? double(percentile(busy, 0.5)) / quiet_p50 : 0);
  }
  return status;
}
