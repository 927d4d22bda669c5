// Load driver: N keep-alive connections over loopback HTTP against the real tavrin-relay-server
// with its in-memory store and with a store file on tmpfs (enqueue, durable enqueue with a
// signed receipt, poll; a fresh envelope per request) and, in the same run, against a bare
// server on the relay's own HTTP layer that answers the same request with a body of the same
// size and does nothing else. A mixed phase pairs the connections: one enqueues durably to
// its partner's mailbox while the partner long-polls it ("x-wait-ms") and acknowledges what
// it got. Every phase is bounded in time and in requests; the relay is stopped at the end. A
// keyed store file on disk takes the durable enqueues once more. Then, in the same process, a
// raw baseline writes the same rows (the envelope, the mailbox total, the sender window and the
// counters, without the admission's checks) straight to SQLCipher with the same durability: one
// writer in batches of 256 rows per commit (tmpfs file), one row per commit with the durable path's
// checkpoint (keyed file on disk), and one reader thread per core running the poll's query.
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

#include "blake3/blake3.h"
#include "http/server/listener.h"
#include "http/server/server.h"
#include "http/testing/wire_connection.h"
#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_relay_store/relay_store.h"
#include "relay_process.h"
#include "sqlite/connection.h"

namespace {

using http::testing::request_text;
using http::testing::WireAnswer;
using http::testing::WireConnection;
namespace proto = messenger_relay_protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMailboxes = 1024;
constexpr size_t kBlobBytes = 1024;
constexpr uint64_t kMaxRequestsPerPhase = 5'000'000;
constexpr int kMaxConnections = 256;
constexpr int kMaxSeconds = 30;
// Beyond any answer of the phases (a poll answers at most ten envelopes).
constexpr size_t kMaxAnswerBytes = size_t(8) << 20;
const base::Bytes kOwner = {'b', 'e', 'n', 'c', 'h'};

std::string mailbox_of(uint64_t i) { return "bench-mailbox-" + std::to_string(i % kMailboxes); }

// A fresh envelope per request; the sender token changes too, so that no sender's upload budget
// runs out during the run.
proto::EnqueueRequest envelope_request(int connection, uint64_t i, std::string mailbox) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = "c" + std::to_string(connection) + "-" + std::to_string(i);
  header.recipient_mailbox = std::move(mailbox);
  header.nonce.assign(24, 0);
  for (size_t b = 0; b < 8; ++b) header.nonce[b] = uint8_t(i >> (8 * b));
  header.nonce[8] = uint8_t(connection);
  header.nonce[9] = uint8_t(connection >> 8);
  header.size_bucket = 1024;
  header.ttl_secs = 86400;
  request.envelope.payload.sealed_blob.assign(kBlobBytes, uint8_t(i));
  request.sender_blind_token = header.nonce;
  request.sender_blind_token.resize(16);
  return request;
}

std::string envelope_body(int connection, uint64_t i, std::string mailbox) {
  return wire_json::to_json(envelope_request(connection, i, std::move(mailbox)));
}

proto::EnqueueRequest enqueue_request(int connection, uint64_t i) {
  return envelope_request(connection, i, mailbox_of(uint64_t(connection) * 7919 + i));
}

std::string enqueue_body(int connection, uint64_t i) {
  return wire_json::to_json(enqueue_request(connection, i));
}

// Durable enqueues of the mixed phase, to the mailbox the even partner polls.
std::string partner_body(int connection, uint64_t i) {
  return envelope_body(connection + 2 * kMaxConnections, i, mailbox_of(uint64_t(connection & ~1)));
}

std::string poll_body(int connection, uint64_t i) {
  proto::PollRequest poll{mailbox_of(uint64_t(connection) * 31 + i), kOwner, {}, 10};
  return wire_json::to_json(poll);
}

constexpr std::string_view kLongPollWaitMs = "1000";

struct Phase {
  std::string name;
  uint16_t port = 0;
  std::string target;
  std::function<std::string(int, uint64_t)> body;
  int expect_status = 200;
  // The mixed phase: these targets for its poll and acknowledgement, `target` for enqueues.
  std::optional<std::pair<std::string, std::string>> poll_and_ack;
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
    proto::PollRequest poll{mailbox, kOwner, {}, 10};
    auto polled = link.post(poll_target, wire_json::to_json(poll), out, false, kLongPollWaitMs);
    if (!polled) return;
    if (polled->status != 200) ++out.failures;
    proto::AckRequest ack{mailbox, kOwner, {"none"}};
    if (auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(polled->body)) {
      ack.envelope_ids.clear();
      for (const auto& envelope : *envelopes)
        ack.envelope_ids.push_back(envelope.header.envelope_id);
    }
    out.answer_bytes = std::max(out.answer_bytes, polled->body.size());
    if (ack.envelope_ids.empty()) continue;  // the wait ran out
    auto acked = link.post(ack_target, wire_json::to_json(ack), out);
    if (!acked) return;
    if (acked->status != 200) ++out.failures;
  }
}

Result run(const Phase& phase, int connections, std::chrono::seconds length) {
  std::vector<Result> parts(static_cast<size_t>(connections));
  auto started = Clock::now();
  auto deadline = started + length;
  uint64_t cap = kMaxRequestsPerPhase / uint64_t(connections);
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        (phase.poll_and_ack ? drive_mixed : drive)(phase, c, deadline, cap, parts[size_t(c)]);
      });
    }
  }
  Result total;
  total.seconds = std::chrono::duration<double>(Clock::now() - started).count();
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
  std::printf("%-28s %-28s %9.0f req/s  p50 %6u us  p99 %6u us  answers %6zu B  failures %llu\n",
              std::string(server).c_str(), phase.name.c_str(), rate, percentile(result, 0.50),
              percentile(result, 0.99), result.answer_bytes,
              static_cast<unsigned long long>(result.failures));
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
    proto::PublishPrekeysRequest publication;
    publication.bundle.mailbox = mailbox_of(uint64_t(m));
    publication.bundle.bundle_version = 1;
    publication.bundle.signed_prekey_blob = {1, 2, 3};
    publication.bundle.signed_prekey_sig = {4, 5, 6};
    publication.owner_token = kOwner;
    auto response = link.post("/v1/prekeys/publish", wire_json::to_json(publication), ignored);
    if (!response || response->status != 200) return false;
  }
  return true;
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
std::optional<std::vector<Result>> relay_phases(const std::vector<Phase>& phases,
                                                std::map<std::string, std::string> env,
                                                int connections, std::chrono::seconds length,
                                                const CpuSplit& cpus, uint64_t& peak_kib) {
  env.insert({{"TAVRIN_RELAY_TLS", "0"},
              {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
              {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"}});
  run_on(cpus.server);
  e2e::RelayProcess relay(e2e::Launch{{}, env});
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
    results.push_back(run(phase, connections, length));
  }
  peak_kib = peak_resident_kib(relay.pid());
  return results;
}

// The raw baseline: rows like the relay's, written and read straight through SQLCipher.
namespace raw {

constexpr size_t kBatchRows = 256;
const std::string kDiskKey(32, 'r');

struct File {
  std::string path;
  std::optional<std::string> key;
};

// Creates the relay's schema (with the relay's pragmas) in `file`, then answers a plain
// connection to it with the same key, synchronous FULL and secure delete.
std::optional<sqlite::Connection> open(const File& file) {
  {
    std::optional<base::ByteView> key;
    if (file.key) key = base::as_bytes(*file.key);
    auto store = messenger_relay_store::RelayStore::open(
        file.path, {}, messenger_relay_store::RelayMode::Public, key);
    if (!store) return std::nullopt;
    for (int m = 0; m < kMailboxes; ++m) {
      if (!store->register_mailbox(mailbox_of(uint64_t(m)), kOwner, 1'800'000'000)) {
        return std::nullopt;
      }
    }
  }
  auto db = sqlite::Connection::open(file.path);
  if (!db) return std::nullopt;
  if (file.key) {
    auto digest = blake3::hash(base::as_bytes(*file.key));
    if (!db->set_key(base::Secret<32>(digest))) return std::nullopt;
  }
  if (!db->set_busy_timeout(std::chrono::seconds(5))) return std::nullopt;
  if (!db->execute("PRAGMA secure_delete=ON; PRAGMA synchronous=FULL;")) return std::nullopt;
  return std::move(db).value();
}

// Runs one cached statement with `bind` binding its parameters.
template <class Bind>
bool run(sqlite::Connection& db, std::string_view sql, Bind bind) {
  auto statement = db.cached(sql);
  return statement && bind(**statement) && (*statement)->run();
}

// The rows of the i-th envelope as the relay's admission writes them: the envelope, the
// mailbox's byte total, the sender's upload window and the two counters, with none of the
// admission's checks. The i-th envelope is the (i / 64)-th of connection i % 64, so that the rows
// spread over the mailboxes as those of the relay's enqueue phase do (taking i as the count of
// each connection put every row into one mailbox in 16, and most raw polls found none).
bool insert(sqlite::Connection& db, uint64_t i) {
  const proto::EnqueueRequest request = enqueue_request(int(i % 64), i / 64);
  const proto::Envelope& envelope = request.envelope;
  std::string json = wire_json::to_json(envelope);
  base::Bytes hash(32, uint8_t(i));
  int64_t size = int64_t(json.size());
  std::string upload = "upload:" + std::to_string(i);
  return run(db,
             "INSERT INTO envelopes(envelope_id, mailbox_id, envelope_json, retry_token_hash,"
             " size_bytes, nonce, received_at, expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, envelope.header.envelope_id) &&
                      st.bind_text(2, envelope.header.recipient_mailbox) && st.bind_text(3, json) &&
                      st.bind_blob(4, hash) && st.bind_int64(5, size) &&
                      st.bind_blob(6, envelope.header.nonce) && st.bind_int64(7, 1'800'000'000) &&
                      st.bind_int64(8, 1'800'086'400);
             }) &&
         run(db,
             "UPDATE mailboxes SET total_bytes = total_bytes + ?2,"
             " last_seen_at = MAX(last_seen_at, ?3) WHERE id = ?1;",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, envelope.header.recipient_mailbox) &&
                      st.bind_int64(2, size) && st.bind_int64(3, 1'800'000'000);
             }) &&
         run(db, "INSERT OR REPLACE INTO rate_limits(key, window_start, count) VALUES(?1, ?2, ?3);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, upload) && st.bind_int64(2, 1'799'999'200) &&
                      st.bind_int64(3, size);
             }) &&
         run(db,
             "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES(?1,"
             " COALESCE((SELECT value FROM relay_accounting WHERE key = ?1), 0) + ?2);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, "accepted_envelopes") && st.bind_int64(2, 1);
             }) &&
         run(db,
             "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES(?1,"
             " COALESCE((SELECT value FROM relay_accounting WHERE key = ?1), 0) + ?2);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, "stored_bytes") && st.bind_int64(2, size);
             });
}

// Rows per second of one writer committing `rows_per_commit` rows at a time, with a full
// checkpoint after every commit when `checkpoint`.
double writer_rate(sqlite::Connection& db, size_t rows_per_commit, bool checkpoint,
                   std::chrono::seconds length) {
  auto started = Clock::now();
  uint64_t rows = 0;
  while (Clock::now() - started < length && rows < kMaxRequestsPerPhase) {
    if (!db.execute("BEGIN IMMEDIATE;")) return 0;
    for (size_t r = 0; r < rows_per_commit; ++r) {
      if (!insert(db, rows++)) return 0;
    }
    if (!db.execute("COMMIT;")) return 0;
    if (checkpoint && !db.execute("PRAGMA wal_checkpoint(FULL);")) return 0;
  }
  return double(rows) / std::chrono::duration<double>(Clock::now() - started).count();
}

// Queries per second of `threads` readers, each on its own connection, running the poll's query
// for 10 envelopes of a mailbox and reading every row.
double reader_rate(const File& file, unsigned threads, std::chrono::seconds length) {
  std::atomic<uint64_t> queries = 0;
  std::atomic<bool> failed = false;
  auto started = Clock::now();
  {
    std::vector<std::jthread> readers;
    for (unsigned t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        auto db = sqlite::Connection::open(file.path);
        if (!db) return (void)(failed = true);
        if (file.key && !db->set_key(base::Secret<32>(blake3::hash(base::as_bytes(*file.key))))) {
          return (void)(failed = true);
        }
        // As the relay's readers: a reader that meets a lock (a checkpoint of the writer just
        // before) waits for it rather than failing the baseline.
        if (!db->set_busy_timeout(std::chrono::seconds(5))) return (void)(failed = true);
        for (uint64_t i = 0; Clock::now() - started < length && i < kMaxRequestsPerPhase; ++i) {
          auto statement = db->cached(
              "SELECT size_bytes, envelope_json FROM envelopes WHERE mailbox_id = ?1"
              " AND expires_at > ?2 ORDER BY received_at, rowid LIMIT 10;");
          std::string mailbox = mailbox_of(t * 31 + i);
          if (!statement || !(*statement)->bind_text(1, mailbox) ||
              !(*statement)->bind_int64(2, 1'800'000'001)) {
            return (void)(failed = true);
          }
          while (true) {
            auto row = (*statement)->step();
            if (!row) return (void)(failed = true);
            if (!*row) break;
            std::string json = (*statement)->column_text(1);
            if (json.empty()) return (void)(failed = true);
          }
          ++queries;
        }
      });
    }
  }
  if (failed) return 0;
  return double(queries.load()) / std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace raw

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
  // The in-memory store, and for comparison a store file on tmpfs without key or caps.
  struct Store {
    std::string name;
    std::map<std::string, std::string> env;
  };
  std::string dir = "/dev/shm/tavrin-relay-load-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  std::string disk_dir = "/var/tmp/tavrin-relay-load-XXXXXX";
  if (!::mkdtemp(disk_dir.data())) return 1;
  const std::vector<Store> stores = {
      {"relay (in-memory store)", {}},
      {"relay (store file on tmpfs)",
       {{"TAVRIN_RELAY_DB", dir + "/relay.db"},
        {"TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", "1"},
        {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}}},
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
  // The durable enqueues once more, on a keyed store file on disk.
  const std::string disk_name = "relay (keyed store file on disk)";
  std::optional<Result> disk_durable;
  if (status == 0) {
    uint64_t peak_kib = 0;
    auto results = relay_phases({phases[1]},
                                {{"TAVRIN_RELAY_DB", disk_dir + "/relay.db"},
                                 {"TAVRIN_RELAY_DB_KEY", raw::kDiskKey},
                                 {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}},
                                connections, length, cpus, peak_kib);
    if (results) disk_durable = std::move(results->front());
    if (!results) status = 1;
  }
  // The raw baseline, on files of its own of the same kinds.
  double raw_batched = 0, raw_durable = 0, raw_readers = 0;
  unsigned reader_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  if (status == 0) {
    run_on(cpus.server);
    raw::File tmpfs{dir + "/raw.db", std::nullopt};
    raw::File disk{disk_dir + "/raw.db", raw::kDiskKey};
    if (auto db = raw::open(tmpfs))
      raw_batched = raw::writer_rate(*db, raw::kBatchRows, false, length);
    raw_readers = raw::reader_rate(tmpfs, reader_threads, length);
    if (auto db = raw::open(disk)) raw_durable = raw::writer_rate(*db, 1, true, length);
    if (raw_batched == 0 || raw_durable == 0 || raw_readers == 0) {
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
  double disk_rate = report(disk_name, phases[1], *disk_durable);
  if (disk_durable->failures) status = 1;
  for (size_t s = 0; s < stores.size(); ++s) {
    std::printf("%-28s peak RSS (VmHWM) %.1f MiB\n", stores[s].name.c_str(),
                double(peaks[s]) / 1024);
  }
  auto rate_of = [&](size_t store, size_t phase) {
    const Result& r = relay_results[store][phase];
    return r.seconds > 0 ? double(r.requests) / r.seconds : 0;
  };
  std::printf("raw SQLCipher, one writer, %zu rows per commit (tmpfs)   %9.0f rows/s\n",
              raw::kBatchRows, raw_batched);
  std::printf("raw SQLCipher, one row per commit + checkpoint (disk)  %9.0f rows/s\n", raw_durable);
  std::printf("raw SQLCipher, %u readers, poll query (tmpfs)          %9.0f queries/s\n",
              reader_threads, raw_readers);
  std::printf(
      "ratio enqueue (store file on tmpfs) / raw batched writer:            %.2fx (goal 0.6x)\n",
      rate_of(1, 0) / raw_batched);
  std::printf(
      "ratio enqueue_v2 (keyed file on disk) / raw one row per commit:      %.2fx (goal 3x)\n",
      disk_rate / raw_durable);
  std::printf(
      "ratio poll (store file on tmpfs) / raw readers:                      %.2fx (goal 0.5x)\n",
      rate_of(1, 2) / raw_readers);
  return status;
}
