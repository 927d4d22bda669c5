// The real tavrin-relay-server on ephemeral loopback ports: its status lines, its own HTTP
// answers, the metrics listener, the membership guard and the refusals that end start-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "http/testing/loopback_server.h"
#include "http/testing/wire_connection.h"
#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_relay_store/relay_store.h"
#include "relay_process.h"
#include "sqlite/connection.h"

namespace e2e {
namespace {

using http::testing::request_text;
using http::testing::WireAnswer;
using http::testing::WireConnection;
namespace proto = messenger_relay_protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One keep-alive connection to 127.0.0.1:port; every read is bounded by a socket time-out. A
// connection or an answer that fails is a test failure and answers status 0.
class Connection {
 public:
  explicit Connection(uint16_t port) : wire_(WireConnection::open(port)) {
    if (!wire_) ADD_FAILURE() << "no connection to port " << port;
  }

  WireAnswer send(std::string_view method, std::string_view target, std::string_view body = {}) {
    if (body.empty()) return send_raw(request_text(method, target));
    return send_raw(request_text(method, target, body, {{"Content-Type", "application/json"}}));
  }

  // Sends a request written out whole and reads its answer.
  WireAnswer send_raw(std::string_view text) {
    if (!wire_) return {};
    auto answer = wire_->exchange(text);
    if (!answer) {
      ADD_FAILURE() << "no answer to " << text.substr(0, text.find('\r'));
      return {};
    }
    return std::move(*answer);
  }

  // Sends only a request head that announces a body of `length` bytes.
  WireAnswer announce_body(std::string_view target, uint64_t length) {
    return send_raw("POST " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
                    "\r\n\r\n");
  }

 private:
  std::optional<WireConnection> wire_;
};

std::map<std::string, std::string> loopback_env() {
  return {{"TAVRIN_RELAY_TLS", "0"},
          {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
          {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"}};
}

// A started relay with the two ports read from its status lines.
struct Running {
  explicit Running(const Launch& launch) : process(launch) {
    auto listening = process.listening_port();
    auto metrics = process.listening_port(kMetricsListening, 1s);
    if (!listening || !metrics) {
      ADD_FAILURE() << "relay did not start\nstdout:\n"
                    << process.out() << "stderr:\n"
                    << process.err();
      return;
    }
    port = *listening;
    metrics_port = *metrics;
  }
  RelayProcess process;
  uint16_t port = 0;
  uint16_t metrics_port = 0;
};

std::string metric_line(const std::string& body, std::string_view name) {
  std::string prefix = "tavrin_relay_" + std::string(name) + " ";
  size_t at = body.find("\n" + prefix);
  if (at == std::string::npos) return {};
  return body.substr(at + 1, body.find('\n', at + 1) - at - 1);
}

TEST(RelayServerE2e, DevLocalRelayServesItsFrame) {
  Running relay({{}, loopback_env()});
  ASSERT_NE(relay.port, 0);
  EXPECT_TRUE(relay.process.wait_for_line(
      "Tavrin relay: membership=DEV_LOCAL roster_source=NONE (data routes served)", 1s));
  EXPECT_TRUE(relay.process.wait_for_line(
      "Tavrin relay: транспорт — PLAIN (TLS выключен) (SPKI 0 байт)", 1s));
  EXPECT_TRUE(
      relay.process.wait_for_line("Tavrin relay (PLAIN HTTP — dev) listening on 127.0.0.1:", 1s));

  Connection c(relay.port);
  auto health = c.send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"payouts":false,"service":"tavrin-relay","status":"ok"})");
  EXPECT_EQ(health.header("Content-Type"), "application/json");

  auto missing = c.send("GET", "/health/");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  EXPECT_EQ(c.send("GET", "/metrics").status, 404);

  auto wrong = c.send("POST", "/health", "{}");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("Allow"), "GET,HEAD");

  // A body of exactly 16 MiB is read (and then routed); one byte more is refused unread.
  auto at_limit = c.send("POST", "/health", std::string(16777216, 'x'));
  EXPECT_EQ(at_limit.status, 405);
  Connection over(relay.port);
  auto too_large = over.announce_body("/health", 16777217);
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(too_large.header("Content-Type"), "text/plain; charset=utf-8");

  auto stats = c.send("GET", "/v1/admin/stats");
  EXPECT_EQ(stats.status, 404);
  EXPECT_EQ(stats.body, R"({"error":"not found"})");

  Connection m(relay.metrics_port);
  auto metrics = m.send("GET", "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4");
  EXPECT_EQ(metric_line(metrics.body, "admin_stats_available"),
            "tavrin_relay_admin_stats_available 1");
  EXPECT_EQ(metric_line(metrics.body, "membership_state"), "tavrin_relay_membership_state 1");
  EXPECT_EQ(metric_line(metrics.body, "db_bytes_limit"), "tavrin_relay_db_bytes_limit 0");
  EXPECT_EQ(metrics.body.rfind("# TYPE tavrin_relay_up gauge\ntavrin_relay_up 1\n", 0), 0u);
  EXPECT_EQ(m.send("POST", "/metrics", "{}").status, 405);
  EXPECT_EQ(m.send("GET", "/health").status, 404);
}

TEST(RelayServerE2e, UnlistedRelayClosesItsDataRoutes) {
  auto env = loopback_env();
  // Not a loopback listen address, so no roster means UNLISTED; the test connects over
  // loopback only.
  env["TAVRIN_RELAY_ADDR"] = "0.0.0.0:0";
  env["TAVRIN_RELAY_ADMIN_TOKEN"] = "operator-secret";
  Running relay({{}, env});
  ASSERT_NE(relay.port, 0);
  EXPECT_TRUE(relay.process.wait_for_line(
      "Tavrin relay: membership=UNLISTED roster_source=NONE (data routes 503)", 1s));
  EXPECT_NE(relay.process.err().find("Tavrin relay: UNLISTED: no roster_file configured and "
                                     "0.0.0.0:0 is not a loopback bind"),
            std::string::npos)
      << relay.process.err();

  Connection c(relay.port);
  EXPECT_EQ(c.send("GET", "/health").status, 200);
  for (const char* path : {"/v1/admin/stats", "/v1/mailbox/poll", "/health/", "/nowhere"}) {
    auto refused = c.send("GET", path);
    EXPECT_EQ(refused.status, 503) << path;
    EXPECT_EQ(refused.body, R"({"error":"RelayNotInFinalizedRoster","state":"UNLISTED"})");
  }
  Connection m(relay.metrics_port);
  EXPECT_EQ(metric_line(m.send("GET", "/metrics").body, "membership_state"),
            "tavrin_relay_membership_state 2");
}

class RelayServerStartE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text) {
    auto path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(RelayServerStartE2e, ConfigurationFileStartsAndWarnsOfRetiredKeys) {
  auto path = file("relay.toml",
                   "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n"
                   "hot_wallet = \"w\"\nmode = \"Public\"\nmessage_ttl_secs = 600\n");
  Running relay({{path}, {{"TAVRIN_RELAY_TLS", "0"}, {"TAVRIN_RELAY_ADDR", "bad"}}});
  ASSERT_NE(relay.port, 0);
  EXPECT_TRUE(relay.process.wait_for_line("Tavrin relay: config=" + path +
                                              " mode=Public ttl=600s max_envelope=65536B "
                                              "db=(in-memory)",
                                          1s));
  EXPECT_NE(relay.process.err().find("Tavrin relay: ВНИМАНИЕ: ключ конфига `hot_wallet` снят и "
                                     "НЕ ДЕЙСТВУЕТ (" +
                                     path + "): горячий кошелёк"),
            std::string::npos)
      << relay.process.err();
  Connection c(relay.port);
  EXPECT_EQ(c.send("GET", "/health").status, 200);
}

// With a file, the variables whose settings the file holds are not read; the ones that are set
// are named in one line, with the keys to use, so that a store or a cap given by the environment
// is not silently replaced by the file's.
TEST_F(RelayServerStartE2e, VariablesTheFileReplacesAreNamedAtStart) {
  const std::string listeners =
      "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n";
  auto plain = file("plain.toml", listeners);
  auto admin = file("admin.toml", listeners + "admin_enabled = true\n");
  const std::string prefix = "Tavrin relay: ВНИМАНИЕ: с файлом конфига ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string line;  // empty: no such line
  };
  const Case cases[] = {
      {"store, cap and admin token set",
       {plain},
       {{"TAVRIN_RELAY_MAX_DB_BYTES", "5"},
        {"TAVRIN_RELAY_DB", (dir_ / "env.sqlite").string()},
        {"TAVRIN_RELAY_ADMIN_TOKEN", "token"},
        {"TAVRIN_RELAY_OFFICIAL", "1"}},
       prefix + plain +
           " эти переменные окружения НЕ ЧИТАЮТСЯ, действует файл: TAVRIN_RELAY_DB (ключ "
           "db_path), TAVRIN_RELAY_MAX_DB_BYTES (ключ max_db_bytes), TAVRIN_RELAY_ADMIN_TOKEN "
           "(ключ admin_enabled = true)\n"},
      {"a token the file lets in", {admin}, {{"TAVRIN_RELAY_ADMIN_TOKEN", "token"}}, ""},
      {"an empty variable", {plain}, {{"TAVRIN_RELAY_MODE", ""}}, ""},
      {"no file",
       {},
       {{"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
        {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
        {"TAVRIN_RELAY_MAX_DB_BYTES", "5"}},
       ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = {{"TAVRIN_RELAY_TLS", "0"}};
    for (const auto& [name, value] : c.env) env[name] = value;
    Running relay({c.args, env});
    ASSERT_NE(relay.port, 0) << c.what;
    const std::string& err = relay.process.err();
    if (c.line.empty()) {
      EXPECT_EQ(err.find(prefix), std::string::npos) << c.what << "\n" << err;
    } else {
      EXPECT_NE(err.find(c.line), std::string::npos) << c.what << "\n" << err;
      EXPECT_EQ(err.find(prefix), err.rfind(prefix)) << c.what << ": one line\n" << err;
    }
  }
}

// SIGTERM (a service manager's stop) and SIGINT (Ctrl-C) end the relay with status 0, and its
// in-memory store leaves no file behind.
TEST_F(RelayServerStartE2e, ATerminationSignalEndsTheRelayAndRemovesItsInMemoryStore) {
  const auto store_files = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      n += entry.path().filename().string().rfind("tavrin-relay-", 0) == 0;
    return n;
  };
  for (int signal : {SIGTERM, SIGINT}) {
    auto env = loopback_env();
    env["TMPDIR"] = dir_.string();
    Running relay({{}, env});
    ASSERT_NE(relay.port, 0);
    Connection c(relay.port);
    EXPECT_EQ(c.send("GET", "/health").status, 200);
    EXPECT_GE(store_files(), 1u);
    ASSERT_EQ(::kill(relay.process.pid(), signal), 0);
    EXPECT_EQ(relay.process.wait_exit(10s), 0) << strsignal(signal);
    EXPECT_EQ(store_files(), 0u) << strsignal(signal);
  }
}

// Limits above what the store keeps are lowered; the start-up line shows the values in force
// and one warning per lowered key says from what and why.
TEST_F(RelayServerStartE2e, StartUpLineShowsTheLimitsInForce) {
  auto path = file("relay.toml",
                   "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n"
                   "mode = \"Public\"\nmessage_ttl_secs = 2592000\n"
                   "max_envelope_bytes = 4194304\n");
  Running relay({{path}, {{"TAVRIN_RELAY_TLS", "0"}}});
  ASSERT_NE(relay.port, 0);
  EXPECT_TRUE(relay.process.wait_for_line("Tavrin relay: config=" + path +
                                              " mode=Public ttl=1209600s max_envelope=1048576B "
                                              "db=(in-memory)",
                                          1s));
  const std::string err = relay.process.err();
  EXPECT_NE(err.find("Tavrin relay: ВНИМАНИЕ: max_envelope_bytes = 4194304 из конфига снижен до "
                     "1048576: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Tavrin relay: ВНИМАНИЕ: message_ttl_secs = 2592000 из конфига снижен до "
                     "1209600: "),
            std::string::npos)
      << err;
  // A file within the store's limits gets no such warning.
  auto within = file("within.toml",
                     "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n"
                     "mode = \"Public\"\n");
  Running plain({{within}, {{"TAVRIN_RELAY_TLS", "0"}}});
  ASSERT_NE(plain.port, 0);
  EXPECT_EQ(plain.process.err().find("снижен"), std::string::npos) << plain.process.err();
}

TEST_F(RelayServerStartE2e, EmptyFirstArgumentMeansTheEnvironment) {
  auto env = loopback_env();
  env["TAVRIN_RELAY_CONFIG"] = (dir_ / "absent.toml").string();
  Running relay({{""}, env});
  EXPECT_NE(relay.port, 0);
  EXPECT_EQ(relay.process.out().find("config="), std::string::npos);
}

TEST_F(RelayServerStartE2e, RefusalsEndWithTheirStatusAndOneLine) {
  // A port held by the test, for the bind refusals.
  http::testing::LoopbackServer held([](http::testing::Connection&) {});
  std::string taken = "127.0.0.1:" + std::to_string(held.port());

  std::string db = (dir_ / "relay.sqlite").string();
  std::string key(32, 'k');
  auto missing = (dir_ / "absent.toml").string();
  auto unknown = file("unknown.toml", "listen_adr = \"127.0.0.1:0\"\n");
  auto unsafe = file("unsafe.toml", "mode = \"open\"\n");
  auto uncapped = file("uncapped.toml",
                       "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = "
                       "\"127.0.0.1:0\"\ndb_path = \"" +
                           db + "\"\nmax_mailboxes = 0\n");
  const std::map<std::string, std::string> caps = {{"TAVRIN_RELAY_MAX_DB_BYTES", "100000000"},
                                                   {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "10"},
                                                   {"TAVRIN_RELAY_MAX_MAILBOXES", "10"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    auto env = loopback_env();
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  };
  auto with_caps = [&](std::map<std::string, std::string> extra) {
    extra.insert(caps.begin(), caps.end());
    return with(extra);
  };

  struct Case {
    const char* what;
    Launch launch;
    int status;
    std::string line;  // the start of the last line on standard error
  };
  const Case cases[] = {
      {"missing file",
       {{missing}, with({})},
       2,
       "relay config error (" + missing + "): cannot read relay config: No such file or directory"},
      {"missing file from the variable",
       {{}, with({{"TAVRIN_RELAY_CONFIG", missing}})},
       2,
       "relay config error (" + missing + "): cannot read relay config: "},
      {"unknown key",
       {{unknown}, with({})},
       2,
       "relay config error (" + unknown +
           "): invalid relay config TOML: unknown field `listen_adr`"},
      {"unsafe file",
       {{unsafe}, with({})},
       2,
       "relay config error (" + unsafe + "): unsafe relay config: mode must be one of"},
      {"metrics on the public port",
       {{},
        with({{"TAVRIN_RELAY_ADDR", "0.0.0.0:18090"},
              {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:18090"}})},
       2,
       "relay config error (TAVRIN_RELAY_METRICS_ADDR): metrics_listen_addr 127.0.0.1:18090 shares "
       "the public port of listen_addr 0.0.0.0:18090"},
      {"persistent without key",
       {{}, with({{"TAVRIN_RELAY_DB", db}})},
       2,
       "relay startup error: refusing to open a PERSISTENT relay DB without at-rest encryption."},
      {"weak key",
       {{}, with_caps({{"TAVRIN_RELAY_DB", db}, {"TAVRIN_RELAY_DB_KEY", "short"}})},
       2,
       "relay startup error: refusing a too-short SQLCipher at-rest secret"},
      {"no caps",
       {{}, with({{"TAVRIN_RELAY_DB", db}, {"TAVRIN_RELAY_DB_KEY", key}})},
       2,
       "relay startup error: persistent relay DB requires TAVRIN_RELAY_MAX_DB_BYTES>0"},
      {"a cap with a unit",
       {{},
        with_caps({{"TAVRIN_RELAY_DB", db},
                   {"TAVRIN_RELAY_DB_KEY", key},
                   {"TAVRIN_RELAY_MAX_DB_BYTES", "50GiB"}})},
       2,
       "relay startup error: refusing to start: TAVRIN_RELAY_MAX_DB_BYTES=50GiB is not a decimal "
       "number."},
      // The file's keys are named, since the variables are not read with a file.
      {"no caps in the file",
       {{uncapped}, with({{"TAVRIN_RELAY_DB_KEY", key}})},
       2,
       "relay startup error: persistent relay DB requires TAVRIN_RELAY_MAX_MAILBOXES>0 "
       "(fail-closed). ALL THREE storage caps must be set: TAVRIN_RELAY_MAX_DB_BYTES (e.g. "
       "50GiB), TAVRIN_RELAY_MAX_PENDING_ENVELOPES and TAVRIN_RELAY_MAX_MAILBOXES. Set "
       "TAVRIN_RELAY_ALLOW_UNBOUNDED_DB=1 for LOCAL DEV ONLY. With the config file " +
           uncapped +
           " the caps are its keys max_db_bytes, max_pending_envelopes and max_mailboxes."},
      {"unknown mode",
       {{}, with({{"TAVRIN_RELAY_MODE", "open"}})},
       2,
       "relay startup error: refusing to start: an unrecognized relay admission mode."},
      {"abandoned lifetime",
       {{}, with({{"TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS", "5"}})},
       2,
       "relay startup error: TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS=5 — неприменимо."},
      {"unreadable key file",
       {{}, with({{"TAVRIN_RELAY_DB_KEY_FILE", missing}})},
       2,
       "relay startup error: cannot read the at-rest key file named by TAVRIN_RELAY_DB_KEY_FILE ("},
      {"public gateway without a pin",
       {{}, with({{"TAVRIN_RELAY_GATEWAY_URL", "https://gw.example"}})},
       2,
       "relay config error: TAVRIN_RELAY_GATEWAY_URL=\"https://gw.example\" — шлюз вне петли и "
       "вне .onion, а TAVRIN_RELAY_GATEWAY_SPKI не задан (SpkiPinMissing)"},
      {"gateway pin of the empty input",
       {{},
        with({{"TAVRIN_RELAY_GATEWAY_URL", "https://gw.example"},
              {"TAVRIN_RELAY_GATEWAY_SPKI",
               "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}})},
       2,
       "relay config error: "
       "TAVRIN_RELAY_GATEWAY_SPKI=E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B93"
       "4CA495991B7852B855 — sha256 ПУСТОГО входа, а не ключа шлюза"},
      {"next gateway pin alone",
       {{}, with({{"TAVRIN_RELAY_GATEWAY_SPKI_NEXT", std::string(64, 'a')}})},
       2,
       "relay config error: TAVRIN_RELAY_GATEWAY_SPKI_NEXT задан без TAVRIN_RELAY_GATEWAY_SPKI"},
      {"fallback height not a number",
       {{}, with({{"TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT", "soon"}})},
       2,
       "relay config error: TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT=soon — не высота (целое число)"},
      {"empty listen address",
       {{}, with({{"TAVRIN_RELAY_ADDR", ""}})},
       2,
       "relay startup error: bind : invalid socket address"},
      {"main port taken",
       {{}, with({{"TAVRIN_RELAY_ADDR", taken}})},
       2,
       "relay startup error: bind " + taken + ": Address already in use"},
      {"metrics port taken",
       {{}, with({{"TAVRIN_RELAY_METRICS_ADDR", taken}})},
       2,
       "relay startup error: bind metrics listener " + taken +
           ": Address already in use (set metrics_listen_addr / TAVRIN_RELAY_METRICS_ADDR to a "
           "free port)"},
      {"operator certificate unreadable",
       {{},
        with({{"TAVRIN_RELAY_TLS", "false"},
              {"TAVRIN_RELAY_TLS_CERT", missing},
              {"TAVRIN_RELAY_TLS_KEY", missing}})},
       2,
       "relay startup error: транспорт не собран: файл сертификата не прочитан: " + missing +
           ": No such file or directory"},
  };
  for (const auto& c : cases) {
    RelayProcess process(c.launch);
    auto status = process.wait_exit(kStartTimeout);
    EXPECT_EQ(status, c.status) << c.what << "\n" << process.err();
    // The refusal is the last line; warnings of earlier steps may stand before it.
    const std::string& err = process.err();
    size_t last = err.size() >= 2 ? err.rfind('\n', err.size() - 2) : std::string::npos;
    std::string last_line = err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(last_line.rfind(c.line, 0), 0u) << c.what << "\n" << err;
    EXPECT_EQ(process.out().find("listening on"), std::string::npos) << c.what;
  }
}

TEST_F(RelayServerStartE2e, WrongKeyForAnExistingStoreIsAnInternalFault) {
  auto env = loopback_env();
  env["TAVRIN_RELAY_DB"] = (dir_ / "relay.sqlite").string();
  env["TAVRIN_RELAY_DB_KEY"] = std::string(32, 'k');
  env["TAVRIN_RELAY_ALLOW_UNBOUNDED_DB"] = "1";
  {
    Running first({{}, env});
    ASSERT_NE(first.port, 0);
  }
  env["TAVRIN_RELAY_DB_KEY"] = std::string(32, 'w');
  RelayProcess second({{}, env});
  EXPECT_EQ(second.wait_exit(kStartTimeout), 101);
  EXPECT_NE(second.err().find("open relay db"), std::string::npos) << second.err();
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The store that stored_relay_env names, opened here as the relay opens it, with room for a
// few mailboxes and envelopes.
messenger_relay_store::RelayStore open_stored_relay(const std::filesystem::path& path) {
  messenger_relay_store::RelayStoreLimits limits;
  limits.message_ttl_secs = 86400;
  limits.rate_limit_window_secs = 3600;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.max_envelopes_per_mailbox = 10;
  limits.max_upload_bytes_per_sender_window = 1 << 20;
  limits.max_first_contact_per_recipient_window = 10;
  return MUST(messenger_relay_store::RelayStore::open(
      path.string(), limits, messenger_relay_store::RelayMode::Public,
      base::as_bytes(std::string_view(kStoredRelayKey))));
}

// One byte flipped on the store's first pointer-map page, which start-up would not otherwise
// read: the relay refuses the store as it starts, names the damage, and leaves the file as it is.
TEST_F(RelayServerStartE2e, DamagedStoreIsRefusedAtStartUntouched) {
  const auto path = dir_ / "relay.sqlite";
  {
    auto store = open_stored_relay(path);
    for (int i = 0; i < 40; ++i) {
      MUST(store.put_meta("filler-" + std::to_string(i), base::Bytes(900, uint8_t(i))));
    }
  }
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  {
    // Page 2 of the encrypted file's 1024-byte pages.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(1024 + 10);
    char byte = char(file.get() ^ 0x01);
    file.seekp(1024 + 10);
    file.put(byte);
  }
  const std::string before = file_bytes(path);
  RelayProcess relay({{}, stored_relay_env(dir_, loopback_env())});
  EXPECT_EQ(relay.wait_exit(kStartTimeout), 101) << relay.err();
  EXPECT_NE(relay.err().find("open relay db"), std::string::npos) << relay.err();
  EXPECT_NE(relay.err().find("relay database is damaged ("), std::string::npos) << relay.err();
  EXPECT_EQ(relay.out().find("listening on"), std::string::npos);
  EXPECT_EQ(file_bytes(path), before);
}

// A routine start of a stored relay, its standard error being the journal's stream: the lines
// that say what the relay will and will not do (announcing, mirroring the relay list) come at
// the informational priority, and nothing at warning or above, so that `journalctl -p warning`
// shows only what needs a look.
TEST_F(RelayServerStartE2e, ARoutineStartLogsNothingAtWarningOrAbove) {
  const auto journal = dir_ / "journal";
  std::ofstream(journal).close();
  struct stat named {};
  ASSERT_EQ(::stat(journal.c_str(), &named), 0);
  Launch launch{{}, stored_relay_env(dir_, loopback_env())};
  launch.env["JOURNAL_STREAM"] =
      std::to_string(named.st_dev) + ":" + std::to_string(named.st_ino);
  launch.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>'" + journal.string() + "'"};
  Running relay(launch);
  ASSERT_NE(relay.port, 0);
  const auto until = Clock::now() + 10s;
  while (file_bytes(journal).find("relay announce OFF") == std::string::npos &&
         Clock::now() < until)
    std::this_thread::sleep_for(50ms);
  const std::string lines = file_bytes(journal);
  EXPECT_NE(lines.find("<6>relay announce OFF: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("<6>relay-list mirror OFF: "), std::string::npos) << lines;
  std::istringstream each(lines);
  for (std::string line; std::getline(each, line);) {
    EXPECT_FALSE(line.starts_with("<4>") || line.starts_with("<3>")) << line;
  }
}

// A store written by a relay at one time, and a relay started on it with its clock 400 days
// earlier: it refuses to start with one line and the start-up refusals' exit status, and leaves
// the store as it was; TAVRIN_RELAY_ALLOW_CLOCK_JUMP=1 takes the clock as it reads, after which
// the next start needs no setting. (The store's record is moved rather than the relay's clock:
// the relay sees the same difference.) A clock ahead of the store serves (relay_clock_test).
TEST_F(RelayServerStartE2e, AClockBehindTheStoreIsRefusedAndTheStoreLeftAsItWas) {
  const auto path = dir_ / "relay.sqlite";
  const int64_t kDay = 86400;
  {
    const int64_t days = -400;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    {
      auto store = open_stored_relay(path);
      const auto written_at = int64_t(base::unix_seconds()) - days * kDay;
      MUST(store.register_mailbox("kept-box", base::Bytes{'o', 'w', 'n'}, written_at));
      MUST(store.reset_write_time(written_at));
    }
    const std::string before = file_bytes(path);
    RelayProcess refused({{}, stored_relay_env(dir_, loopback_env())});
    EXPECT_EQ(refused.wait_exit(kStartTimeout), 2) << refused.err();
    EXPECT_EQ(
        refused.err().rfind("relay startup error: refusing to start: the system clock reads ", 0),
        0u)
        << refused.err();
    EXPECT_EQ(std::count(refused.err().begin(), refused.err().end(), '\n'), 1) << refused.err();
    EXPECT_TRUE(file_bytes(path) == before) << "the refused start changed the store";

    {
      auto accepting = loopback_env();
      accepting["TAVRIN_RELAY_ALLOW_CLOCK_JUMP"] = "1";
      Running accepted({{}, stored_relay_env(dir_, accepting)});
      ASSERT_NE(accepted.port, 0);
      EXPECT_NE(accepted.process.err().find("TAVRIN_RELAY_ALLOW_CLOCK_JUMP=1 — the clock is taken"),
                std::string::npos)
          << accepted.process.err();
    }
    Running again({{}, stored_relay_env(dir_, loopback_env())});
    EXPECT_NE(again.port, 0);
  }
}

// A page under a stored envelope damaged while the relay runs (one byte of its last overflow
// page, which start-up does not read): the mailbox's poll answers 503 "store damaged", not an
// empty list while the envelope is still stored, and the relay goes on answering.
TEST_F(RelayServerStartE2e, AnEnvelopesDamagedPageAnswersItsPoll503) {
  const auto path = dir_ / "relay.sqlite";
  const base::Bytes owner = {'o', 'w', 'n'};
  {
    auto store = open_stored_relay(path);
    const auto now = int64_t(base::unix_seconds());
    MUST(store.register_mailbox("dmg-box", owner, now));
    messenger_relay_store::Envelope envelope;
    envelope.header.protocol_version = 3;
    envelope.header.envelope_id = "e-under-damage";
    envelope.header.recipient_mailbox = "dmg-box";
    envelope.header.nonce = base::to_bytes(std::string_view("under-damage"));
    envelope.header.ttl_secs = 3600;
    envelope.payload.sealed_blob = base::Bytes(1500, 0x5a);
    MUST(store.enqueue_with_contact_gate(envelope, base::Bytes(16, 5), std::nullopt, {}, now));
  }
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  // Written last into the file, the envelope's last overflow page is its last page.
  const uint64_t last_page = std::filesystem::file_size(path) / 1024;
  Running relay({{}, stored_relay_env(dir_, loopback_env())});
  ASSERT_NE(relay.port, 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto at = std::streamoff((last_page - 1) * 1024 + 512);
    file.seekg(at);
    const char byte = char(file.get() ^ 0x01);
    file.seekp(at);
    file.put(byte);
  }
  Connection c(relay.port);
  auto poll = c.send("POST", "/v1/mailbox/poll",
                     wire_json::to_json(proto::PollRequest{"dmg-box", owner, {}, 10}));
  EXPECT_EQ(poll.status, 503) << poll.body;
  EXPECT_EQ(poll.body, R"({"error":"store damaged"})");
  EXPECT_EQ(c.send("GET", "/health").status, 200);
}

// The clear-text override is for the relay's own development store, never for a file that
// another program made: the relay would add its tables and keep its secret keys beside them.
TEST_F(RelayServerStartE2e, ClearTextOverrideDoesNotAdoptAnotherProgramsFile) {
  const auto path = dir_ / "relay.sqlite";
  {
    auto db = MUST(sqlite::Connection::open(path.string()));
    MUST(
        db.execute("CREATE TABLE photos(id INTEGER PRIMARY KEY, data BLOB);"
                   "INSERT INTO photos VALUES(1, x'00');"));
  }
  const std::string before = file_bytes(path);
  auto env = stored_relay_env(dir_, loopback_env());
  env.erase("TAVRIN_RELAY_DB_KEY");
  env["TAVRIN_RELAY_ALLOW_PLAINTEXT_DB"] = "1";
  RelayProcess relay({{}, env});
  EXPECT_EQ(relay.wait_exit(kStartTimeout), 101) << relay.err();
  EXPECT_NE(relay.err().find("open relay db"), std::string::npos) << relay.err();
  EXPECT_NE(relay.err().find("holds tables of another program (photos)"), std::string::npos)
      << relay.err();
  EXPECT_EQ(file_bytes(path), before);
}

// The relay's memory bounds hold for the builds that ship. Under AddressSanitizer its shadow
// memory, red zones and quarantine of freed blocks make the process's footprint say little of
// what the relay holds (some 200 MiB at rest), so the sanitizer build leaves the bounds out.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMemoryBounds = false;
#else
constexpr bool kMemoryBounds = true;
#endif

// Clients that hold the relay's connections open without finishing a request, or send too
// much; the relay closes them and keeps answering everyone else.
class RelayHostileClients : public ::testing::Test {
 protected:
  RelayHostileClients() : relay_({{}, loopback_env()}) {}

  // A fresh connection gets its /health answer.
  bool serves_others() {
    Connection c(relay_.port);
    return c.send("GET", "/health").status == 200;
  }

  // The relay's resident set (VmRSS) or its peak (VmHWM), in KiB.
  uint64_t memory_kib(std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(relay_.process.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
  }

  // A raw loopback socket to the relay, or -1.
  int open_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  Running relay_;
};

// True once the peer has closed `fd` (end of stream or reset), waiting at most `timeout`.
bool closed_within(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(RelayHostileClients, SlowlorisIsClosedAtTheHeaderTimeOut) {
  ASSERT_NE(relay_.port, 0);
  int slow = open_socket();
  ASSERT_GE(slow, 0);
  std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  // One byte of an endless header every 250 ms, well below the header size limit.
  auto started = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < 15s) {
    if (::send(slow, "a", 1, MSG_NOSIGNAL) != 1) break;
    closed = closed_within(slow, 250ms);
    ASSERT_TRUE(closed || serves_others());
  }
  auto took = std::chrono::steady_clock::now() - started;
  ::close(slow);
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 13s);
  EXPECT_TRUE(serves_others());
}

TEST_F(RelayHostileClients, BodyOverSixteenMebibytesIsRefusedAndOthersServed) {
  ASSERT_NE(relay_.port, 0);
  auto wire = WireConnection::open(relay_.port);
  ASSERT_TRUE(wire);
  std::string head =
      "POST /v1/mailbox/enqueue HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 16777217\r\n\r\n";
  // The body goes out whole from its own thread; the relay may stop reading it at any point.
  std::thread writer([&] {
    std::string body(16777217, 'x');
    if (wire->write(head)) wire->write(body);
  });
  auto answer = wire->read();
  writer.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(serves_others());
  // The refused body was never buffered.
  if (kMemoryBounds) {
    EXPECT_LT(memory_kib("VmHWM:"), 64u * 1024);
  }
}

// This process's descriptor limit raised as far as allowed, less a margin; a relay started
// afterwards inherits it. Each side needs one descriptor per connection.
size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur > 512 ? limit.rlim_cur - 256 : 0;
}

TEST_F(RelayHostileClients, ManyIdleConnectionsLeaveRoomForOthers) {
  ASSERT_NE(relay_.port, 0);
  const size_t wanted = std::min<size_t>(10'000, raise_descriptor_limit());
  uint64_t rss_before = memory_kib("VmRSS:");

  std::vector<int> idle;
  idle.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) {
    int fd = open_socket();
    if (fd < 0) break;
    idle.push_back(fd);
  }
  EXPECT_GE(idle.size(), std::min<size_t>(wanted, 1000));
  auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(serves_others()) << "round " << round << " with " << idle.size() << " idle";
  }
  // Below the relay's header time-out (about 10 s): a relay that served others only once the
  // idle connections were dropped would miss it, while a loaded machine accepting the last of
  // thousands of connections late does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  uint64_t rss_during = memory_kib("VmRSS:");
  for (int fd : idle) ::close(fd);
  RecordProperty("idle_connections", int(idle.size()));
  RecordProperty("rss_kib_before", int(rss_before));
  RecordProperty("rss_kib_during", int(rss_during));
  if (kMemoryBounds) {
    EXPECT_LT(rss_during, rss_before + 128 * 1024) << rss_before << " KiB before";
  }
}

std::string enqueue_body(std::string_view mailbox, std::string id) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = id;
  header.recipient_mailbox = std::string(mailbox);
  header.nonce = base::to_bytes(id);
  header.ttl_secs = 600;
  request.envelope.payload.sealed_blob = {1, 2, 3};
  request.sender_blind_token.assign(16, 5);
  return wire_json::to_json(request);
}

std::string publish_body(std::string_view mailbox) {
  proto::PublishPrekeysRequest request;
  request.bundle.mailbox = std::string(mailbox);
  request.bundle.bundle_version = 1;
  request.bundle.signed_prekey_blob = {1, 2, 3};
  request.bundle.signed_prekey_sig = {4, 5, 6};
  request.owner_token = {'o', 'w', 'n'};
  return wire_json::to_json(request);
}

std::string long_poll(std::string_view mailbox, std::string wait_ms) {
  std::string body =
      wire_json::to_json(proto::PollRequest{std::string(mailbox), {'o', 'w', 'n'}, {}, 10});
  return request_text("POST", "/v1/mailbox/poll", body,
                      {{"Content-Type", "application/json"}, {"x-wait-ms", std::move(wait_ms)}});
}

// A raw socket from the loopback address `from` to the relay, or -1.
int socket_from(const char* from, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// More long polls than the relay has connections, left unread by their clients, still leave
// room for /health and a fresh enqueue while they wait; closed by their clients, they give up
// their places at once, and a new long poll waits and is woken again.
TEST_F(RelayHostileClients, AbandonedLongPollsLeaveRoomForOthers) {
  ASSERT_NE(relay_.port, 0);
  ASSERT_GE(raise_descriptor_limit(), 1200u);
  Connection owner(relay_.port);
  for (const char* mailbox : {"poll-box", "wake-box"}) {
    ASSERT_EQ(owner.send("POST", "/v1/prekeys/publish", publish_body(mailbox)).status, 200);
  }
  // From five loopback addresses, so that the relay's bound per address is not what holds.
  const std::string poll = long_poll("poll-box", "20000");
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  std::vector<int> abandoned;
  for (int i = 0; i < 1100; ++i) {
    int fd = socket_from(sources[i % 5], relay_.port);
    if (fd < 0) break;
    ::send(fd, poll.data(), poll.size(), MSG_NOSIGNAL);
    abandoned.push_back(fd);
  }
  ASSERT_EQ(abandoned.size(), 1100u);
  std::this_thread::sleep_for(200ms);  // every poll read and parked or answered
  auto started = Clock::now();
  EXPECT_TRUE(serves_others());
  Connection sender(relay_.port);
  EXPECT_EQ(sender.send("POST", "/v1/mailbox/enqueue", enqueue_body("poll-box", "e1")).status, 202);
  EXPECT_LT(Clock::now() - started, 3s);

  for (int fd : abandoned) ::close(fd);
  started = Clock::now();
  bool woken = false;
  for (int attempt = 0; !woken && attempt < 20; ++attempt) {
    auto waiting = std::async(std::launch::async, [&] {
      Connection poller(relay_.port);
      return poller.send_raw(long_poll("wake-box", "5000"));
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sender
                  .send("POST", "/v1/mailbox/enqueue",
                        enqueue_body("wake-box", "w" + std::to_string(attempt)))
                  .status,
              202);
    auto answer = waiting.get();
    EXPECT_EQ(answer.status, 200);
    woken = answer.body != "[]";
    if (woken) continue;
    // Answered at once: the relay had not yet seen every abandoned poll go; ack what arrived
    // meanwhile so that the next attempt waits again.
    proto::AckRequest ack{"wake-box", {'o', 'w', 'n'}, {"w" + std::to_string(attempt)}};
    sender.send("POST", "/v1/mailbox/ack", wire_json::to_json(ack));
  }
  EXPECT_TRUE(woken);
  EXPECT_LT(Clock::now() - started, 5s);
}

// The head of the next answer on `fd` (up to its blank line), read within `timeout`; empty when
// none came.
std::string read_head(int fd, std::chrono::milliseconds timeout) {
  std::string head;
  auto deadline = Clock::now() + timeout;
  while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, size_t(n));
  }
  return head;
}

int status_in(const std::string& head) {
  if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) return 0;
  return std::atoi(head.c_str() + 9);
}

// Writes all of `bytes` unless the peer stops taking them; false then.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// A chunked request whose trailer holds one field of `value_bytes` bytes: Beast's own field store
// cannot hold 64 KiB or more, and such a trailer once ended the relay.
std::string long_trailer_request(std::string_view target, size_t value_bytes) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: " +
         std::string(value_bytes, 't') + "\r\n\r\n";
}

TEST_F(RelayHostileClients, TrailerOverTheHeadLimitIsAnswered431OnBothListeners) {
  ASSERT_NE(relay_.port, 0);
  struct Case {
    const char* what;
    uint16_t port;
    std::string target;
  } cases[] = {{"main listener", relay_.port, "/health"},
               {"metrics listener", relay_.metrics_port, "/metrics"}};
  for (const auto& c : cases) {
    int fd = socket_from("127.0.0.1", c.port);
    ASSERT_GE(fd, 0) << c.what;
    std::thread writer(
        [fd, request = long_trailer_request(c.target, 70'000)] { send_all(fd, request); });
    std::string head = read_head(fd, 5s);
    writer.join();
    ::close(fd);
    EXPECT_EQ(status_in(head), 431) << c.what << "\n" << head;
    auto started = Clock::now();
    EXPECT_TRUE(serves_others()) << c.what;
    Connection metrics(relay_.metrics_port);
    auto scrape = metrics.send("GET", "/metrics");
    EXPECT_EQ(scrape.status, 200) << c.what;
    EXPECT_LT(Clock::now() - started, 1s) << c.what;
    // Refused before Beast held the field: nothing was thrown, nothing counted as a fault.
    EXPECT_EQ(metric_line(scrape.body, "connection_faults_total"),
              "tavrin_relay_connection_faults_total 0");
  }
}

// Eight connections each streaming 100 MB of 60,000-byte trailer fields: each is answered 431
// and closed once its trailers pass the head limit, so the relay buffers none of the rest.
TEST_F(RelayHostileClients, StreamedTrailersLeaveTheRelaySmall) {
  ASSERT_NE(relay_.port, 0);
  const std::string field = "X-Trailer: " + std::string(60'000, 't') + "\r\n";
  std::vector<std::thread> streams;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    streams.emplace_back([&] {
      int fd = open_socket();
      if (fd < 0) return;
      std::thread reader([&, fd] {
        if (status_in(read_head(fd, 20s)) == 431) ++refused;
      });
      bool open =
          send_all(fd,
                   "POST /v1/mailbox/enqueue HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n3\r\nabc\r\n0\r\n");
      for (uint64_t sent = 0; open && sent < 100'000'000; sent += field.size()) {
        open = send_all(fd, field);
      }
      reader.join();
      ::close(fd);
    });
  }
  for (auto& stream : streams) stream.join();
  EXPECT_EQ(refused.load(), 8);
  EXPECT_TRUE(serves_others());
  RecordProperty("vmhwm_kib", int(memory_kib("VmHWM:")));
  if (kMemoryBounds) {
    EXPECT_LT(memory_kib("VmRSS:"), 64u * 1024);
  }
}

// A POST that announces a body of `length` bytes and sends `sent` of them.
std::string partial_upload(uint64_t length, size_t sent) {
  return "POST /v1/blob/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n" + std::string(sent, 'b');
}

// Bodies are booked by the bytes that arrived, not by the length announced: 64 uploads from one
// address that announce 16 MiB and send one byte hold 64 bytes, not the whole budget.
TEST_F(RelayHostileClients, AnnouncedBodiesDoNotLockOthersOut) {
  ASSERT_NE(relay_.port, 0);
  std::vector<int> uploads;
  for (int i = 0; i < 64; ++i) {
    int fd = socket_from("127.0.0.1", relay_.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, partial_upload(16'777'216, 1)));
    uploads.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);  // every head read and its byte booked
  for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
    int fd = socket_from(from, relay_.port);
    ASSERT_GE(fd, 0);
    auto started = Clock::now();
    ASSERT_TRUE(
        send_all(fd, request_text("POST", "/v1/mailbox/enqueue", enqueue_body("no-such-box", "e1"),
                                  {{"Content-Type", "application/json"}})));
    int status = status_in(read_head(fd, 5s));
    EXPECT_NE(status, 0) << from;
    EXPECT_NE(status, 503) << from;
    EXPECT_LT(Clock::now() - started, 1s) << from;
    ::close(fd);
  }
  for (int fd : uploads) ::close(fd);
}

// With the budget set small (8 MiB: 1 MiB for each address), uploads from 127.0.0.1 that have
// really sent most of their bodies hold at most that address's share; the rest are answered 503
// with Retry-After at once, and a POST from 127.0.0.2 is answered at once.
TEST(RelayHostileBudget, OneAddressHoldsAtMostItsShare) {
  auto env = loopback_env();
  env["TAVRIN_RELAY_BUFFERED_BODY_BYTES"] = "8388608";
  Running relay({{}, env});
  ASSERT_NE(relay.port, 0);
  constexpr int kUploads = 6;
  constexpr size_t kSent = 500 * 1024;  // of 600 KiB announced: two fit in the 1 MiB share
  std::vector<int> sockets;
  std::vector<std::string> heads(kUploads);
  std::vector<std::thread> uploads;
  for (int i = 0; i < kUploads; ++i) {
    int fd = socket_from("127.0.0.1", relay.port);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
  }
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back([&, i] {
      send_all(sockets[i], partial_upload(600 * 1024, kSent));
      heads[i] = read_head(sockets[i], 3s);
    });
  }
  for (auto& upload : uploads) upload.join();
  int refused = 0;
  for (const auto& head : heads) {
    if (head.empty()) continue;  // still holding its part of the share
    EXPECT_EQ(status_in(head), 503) << head;
    EXPECT_NE(head.find("\r\nretry-after: 5\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\n\r\n{\"error\":\"relay busy\"}"), std::string::npos) << head;
    ++refused;
  }
  EXPECT_GE(refused, kUploads - 2);

  int other = socket_from("127.0.0.2", relay.port);
  ASSERT_GE(other, 0);
  auto started = Clock::now();
  ASSERT_TRUE(send_all(other, partial_upload(kSent, kSent)));
  int status = status_in(read_head(other, 5s));
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 503);
  EXPECT_LT(Clock::now() - started, 1s);
  ::close(other);
  for (int fd : sockets) ::close(fd);
}

// A store that SQLite finds full answers writes 507 {"error":"relay storage full"} with
// Retry-After (the desktop reads 507 as "relay-out-of-capacity"), and every envelope it receipted
// before is still polled. Full for real on a small tmpfs mounted in a namespace of the relay's
// own where the machine allows one, and in any case with the file capped at a page count.
TEST_F(RelayServerStartE2e, FullStoreAnswers507AndKeepsWhatItReceipted) {
  struct Case {
    const char* what;
    std::string subdir;
    bool tmpfs;
  } cases[] = {{"small tmpfs", "tmpfs", true}, {"page cap", "capped", false}};
  for (const auto& c : cases) {
    const auto dir = dir_ / c.subdir;
    std::filesystem::create_directories(dir);
    auto env = stored_relay_env(dir, loopback_env());
    env["TAVRIN_RELAY_TOKEN_KEY"] = (dir_ / "issuer.key").string();  // beside the tmpfs
    Launch launch{{}, env};
    if (c.tmpfs) {
      launch.wrapper = {
          "/usr/bin/unshare",
          "--user",
          "--map-root-user",
          "--mount",
          "/bin/sh",
          "-c",
          "/bin/mount -t tmpfs -o size=1536k tmpfs '" + dir.string() + "' && exec \"$0\" \"$@\""};
    } else {
      launch.env["TAVRIN_RELAY_TEST_MAX_PAGE_COUNT"] = "600";
    }
    RelayProcess relay(launch);
    auto port = relay.listening_port();
    if (!port && c.tmpfs) {
      RecordProperty("tmpfs", "no tmpfs can be mounted here (user namespaces off?)");
      continue;
    }
    ASSERT_TRUE(port) << c.what << "\n" << relay.err();
    Connection sender(*port);
    ASSERT_EQ(sender.send("POST", "/v1/prekeys/publish", publish_body("full-box")).status, 200);
    std::vector<std::string> receipted;
    int full_answers = 0;
    for (int i = 0; i < 200 && full_answers < 3; ++i) {
      proto::EnqueueRequest request;
      auto& header = request.envelope.header;
      header.protocol_version = 3;
      header.envelope_id = "full-" + std::to_string(i);
      header.recipient_mailbox = "full-box";
      header.nonce = base::to_bytes(header.envelope_id);
      header.ttl_secs = 600;
      request.envelope.payload.sealed_blob.assign(20'000, uint8_t(i));
      request.sender_blind_token.assign(16, 5);
      auto answer = sender.send("POST", "/v1/mailbox/enqueue", wire_json::to_json(request));
      if (answer.status == 202) {
        receipted.push_back(header.envelope_id);
        continue;
      }
      if (answer.status != 507) relay.wait_for_line("no such line", 500ms);  // its log read
      ASSERT_EQ(answer.status, 507) << c.what << ": " << answer.body << "\n" << relay.err();
      EXPECT_EQ(answer.body, R"({"error":"relay storage full"})") << c.what;
      EXPECT_EQ(answer.header("Retry-After"), "60") << c.what;
      ++full_answers;
    }
    EXPECT_EQ(full_answers, 3) << c.what;
    EXPECT_GE(receipted.size(), 10u) << c.what;
    RecordProperty(std::string("receipted_") + c.subdir, int(receipted.size()));
    // The refusals are not logged one line each.
    size_t lines = std::count(relay.err().begin(), relay.err().end(), '\n');
    EXPECT_LT(lines, 12u) << c.what << "\n" << relay.err();

    auto wire = WireConnection::open(*port);
    ASSERT_TRUE(wire);
    std::string poll = wire_json::to_json(proto::PollRequest{"full-box", {'o', 'w', 'n'}, {}, 100});
    auto polled = wire->exchange(
        request_text("POST", "/v1/mailbox/poll", poll, {{"Content-Type", "application/json"}}),
        16 << 20);
    ASSERT_TRUE(polled) << c.what;
    EXPECT_EQ(polled->status, 200) << c.what;
    for (const auto& id : receipted) {
      EXPECT_NE(polled->body.find("\"" + id + "\""), std::string::npos) << c.what << ": " << id;
    }
  }
}

}  // namespace
}  // namespace e2e
