// Replication between real relays on loopback: an envelope enqueued on one relay reaches its
// two peers and wakes a long poll there; a relay facing fake peers retries a 503 once and moves
// past a 404; copies signed by a key outside the allowlist, or with a broken signature, are
// refused. Requests are signed here with OpenSSL's Ed25519 over bytes written out by hand.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
using base::testing::TempDir;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;
using messenger_relay_client::RelayRequest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each relay here gets the same at-rest key, so a.db, written by one process in the first test,
// can be opened by the next one started on it.
constexpr std::string_view kDbKey = "e2e replication relay at-rest key, long enough";
constexpr std::string_view kMailbox = "mailbox-r";
const base::Bytes kOwner = {'o', 'w', 'n', 'e', 'r'};

struct Relay {
  std::unique_ptr<RelayProcess> process;
  std::string base;

  // Builds a new client on each call, so the polls that run on their own threads share none.
  RelayClient client() const {
    auto built = RelayClient::with_transport(base, messenger_relay_client::TransportConfig{});
    EXPECT_TRUE(built.has_value());
    return std::move(built).value();
  }
};

// Starts a relay on `db` in `dir` and registers kMailbox there for kOwner, so that poll() can read
// it. When the relay does not start, the failure is recorded and `base` stays empty; the check is
// an EXPECT because ASSERT needs a function that returns void.
Relay start_relay(const TempDir& dir, const std::string& db,
                  std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {{"TAVRIN_RELAY_TLS", "0"},
                                            {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
                                            {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
                                            {"TAVRIN_RELAY_DB", dir.file(db)},
                                            {"TAVRIN_RELAY_DB_KEY", std::string(kDbKey)},
                                            {"TAVRIN_RELAY_MAX_DB_BYTES", "1073741824"},
                                            {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "10000"},
                                            {"TAVRIN_RELAY_MAX_MAILBOXES", "100"}};
  // map::merge takes over only keys that `env` lacks, so `extra` can add a variable but not
  // replace one of the defaults above.
  env.merge(extra);
  Relay relay;
  relay.process = std::make_unique<RelayProcess>(Launch{{}, env});
  // The relay binds port 0, so its real port is known only from the status line. This also waits
  // until it listens.
  auto port = relay.process->listening_port();
  EXPECT_TRUE(port) << relay.process->out() << relay.process->err();
  if (!port) return relay;
  relay.base = "http://127.0.0.1:" + std::to_string(*port);
  register_mailbox(relay.client(), kMailbox, kOwner);
  return relay;
}

// Everything but the id is fixed, so a test can build the same envelope again and compare it whole
// with what a peer received.
proto::EnqueueRequest enqueue_request(std::string id) {
  proto::EnqueueRequest request;
  auto& header = request.envelope.header;
  header.protocol_version = 3;
  header.envelope_id = std::move(id);
  header.recipient_mailbox = std::string(kMailbox);
  header.nonce.assign(24, 0x11);
  header.size_bucket = 1024;
  header.ttl_secs = 3600;
  request.envelope.payload.sealed_blob.assign(200, 0x42);
  request.sender_blind_token.assign(16, 0x07);
  return request;
}

// Polls kMailbox once; `wait_ms` is how long the relay may hold the request when it has nothing,
// and "0" asks for an answer at once. A failure at any step is recorded and gives an empty list,
// so callers check the size before they index.
std::vector<proto::Envelope> poll(const Relay& relay, std::string_view wait_ms) {
  proto::PollRequest body{std::string(kMailbox), kOwner, {}, 100};
  auto request =
      RelayRequest::post_json("/v1/mailbox/poll", base::to_bytes(wire_json::to_json(body)));
  request.headers.push_back({"x-wait-ms", std::string(wait_ms)});
  auto answer = relay.client().send(std::move(request));
  EXPECT_TRUE(answer.has_value());
  if (!answer) return {};
  auto read = messenger_relay_client::read_capped_body(std::move(*answer), 1 << 20);
  EXPECT_TRUE(read.has_value());
  if (!read) return {};
  auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(*read);
  EXPECT_TRUE(envelopes.has_value());
  return envelopes ? *envelopes : std::vector<proto::Envelope>{};
}

// The signed message of a replication request: label, version 1, purpose 26, canonical bytes.
base::Bytes replicate_message(const proto::ReplicateRequest& request) {
  base::Bytes out;
  // Appends the low `bytes` bytes of `value`, most significant first: be(1024, 4) gives 00 00 04
  // 00.
  auto be = [&](uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
  };
  auto raw = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  // A variable-length value goes behind its 4-byte length, so a 32-byte key starts with 00 00 00
  // 20. The labels written by `raw` carry no length.
  auto field = [&](base::ByteView bytes) {
    be(bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  const auto& h = request.envelope.header;
  raw("tavrin-msg:v1:relay-replicate");
  out.push_back(0x01);
  out.push_back(0x1a);
  raw("tavrin-relay:v1:replicate");
  field(request.peer_pubkey);
  be(uint64_t(request.expires_at_hint), 8);
  // The header is nested as one length-prefixed block, so its size is needed before its bytes. The
  // fixed part is 31 for the label, 2 + 2 for version and suite, 3 * 4 for the length prefixes and
  // 4 + 4 for bucket and lifetime: 55. For "env-f1" in "mailbox-r" with a 24-byte nonce the total
  // is 55 + 6 + 9 + 24 = 94. A field added below must be counted here too.
  size_t header_length = 55 + h.envelope_id.size() + h.recipient_mailbox.size() + h.nonce.size();
  be(header_length, 4);
  raw("tavrin-relay:v1:envelope-header");
  be(h.protocol_version, 2);
  be(h.suite_id, 2);
  field(base::as_bytes(h.envelope_id));
  field(base::as_bytes(h.recipient_mailbox));
  field(h.nonce);
  be(h.size_bucket, 4);
  be(h.ttl_secs, 4);
  field(request.envelope.payload.sealed_blob);
  return out;
}

// A request signed by the Ed25519 key of `seed`.
proto::ReplicateRequest openssl_signed(const proto::Envelope& envelope, int64_t hint,
                                       uint8_t seed) {
  std::array<uint8_t, 32> secret;
  // The secret is `seed` repeated 32 times, so equal seeds give the same key pair: 5 is the
  // allowed key in the tests below and 6 a stranger's.
  secret.fill(seed);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), 32);
  proto::ReplicateRequest request;
  request.envelope = envelope;
  request.expires_at_hint = hint;
  request.peer_pubkey.resize(32);
  size_t length = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, request.peer_pubkey.data(), &length), 1);
  // The public key is part of the signed bytes, so the request must hold it, with the envelope and
  // the hint, before this call. The signature itself is not covered.
  base::Bytes message = replicate_message(request);
  request.sig.resize(64);
  // OpenSSL reads the length as the buffer's size and writes back the bytes used, so it is set
  // anew for the signature.
  length = 64;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 does its own hashing: the digest argument must be null, and the message is signed in
  // one call.
  EXPECT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(context, request.sig.data(), &length, message.data(), message.size()),
            1);
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return request;
}

bool openssl_verifies(const proto::ReplicateRequest& request) {
  // The sizes are checked first because the calls below read exactly 32 and 64 bytes through bare
  // pointers.
  if (request.peer_pubkey.size() != 32 || request.sig.size() != 64) return false;
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, request.peer_pubkey.data(), 32);
  if (!key) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  base::Bytes message = replicate_message(request);
  // Compared with 1 because a bad signature gives 0 and other errors may be negative. The result
  // is kept so that both objects are freed either way.
  bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(context, request.sig.data(), 64, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

// Two lower-case digits for each byte, high half first: 0x1a becomes "1a". The allowlist variable
// is given a public key in this form.
std::string hex(base::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The peers need the sender's key when they start, and the sender needs their ephemeral ports. So
// the sender runs once to show its key, then the peers start, then the sender starts again on the
// same store.
TEST(RelayReplication, EnvelopeReachesBothPeersAndWakesTheirPolls) {
  TempDir dir;
  // The sender's identity key is made on its first start and kept in its store.
  std::string sender_key;
  {
    // The inner scope ends this process before a second one opens a.db.
    Relay first = start_relay(dir, "a.db");
    auto info = first.client().relay_info();
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(info->relay_pubkey);
    sender_key = *info->relay_pubkey;
  }
  std::map<std::string, std::string> peer_env = {{"TAVRIN_RELAY_REPLICA_ALLOWLIST", sender_key}};
  Relay b = start_relay(dir, "b.db", peer_env);
  Relay c = start_relay(dir, "c.db", peer_env);
  Relay a = start_relay(dir, "a.db", {{"TAVRIN_RELAY_REPLICA_PEERS", b.base + "," + c.base}});

  // The futures are declared after the relays they refer to. If an ASSERT returns early, their
  // destructors wait for the polls to finish before the relays are destroyed.
  auto waiting_b = std::async(std::launch::async, [&] { return poll(b, "10000"); });
  auto waiting_c = std::async(std::launch::async, [&] { return poll(c, "10000"); });
  // Gives both polls time to be waiting at their relays; a copy that came first would be returned
  // at once and show no wake-up.
  std::this_thread::sleep_for(300ms);
  auto started = Clock::now();
  ASSERT_TRUE(a.client().enqueue_envelope(enqueue_request("env-r1")).has_value());
  for (auto* waiting : {&waiting_b, &waiting_c}) {
    // Shorter than the 10 s the polls may wait, so a poll that only runs out of time fails here.
    ASSERT_EQ(waiting->wait_for(8s), std::future_status::ready);
    auto copies = waiting->get();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], enqueue_request("env-r1").envelope);
  }
  EXPECT_LT(Clock::now() - started, 5s);  // woken by the copy, not by the end of the wait
}

TEST(RelayReplication, UntrustedCopiesAreRefused) {
  TempDir dir;
  // Signed before the relay starts, because its public key goes into the relay's allowlist.
  auto trusted = openssl_signed(enqueue_request("t0").envelope, unix_now() + 600, 5);
  Relay peer =
      start_relay(dir, "p.db", {{"TAVRIN_RELAY_REPLICA_ALLOWLIST", hex(trusted.peer_pubkey)}});
  auto client = peer.client();

  auto accepted = client.replicate(trusted);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(*accepted, (proto::ReplicateResponse{true, false}));
  // The same request sent again is reported as a duplicate and not stored a second time, which the
  // single envelope held at the end confirms.
  auto again = client.replicate(trusted);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (proto::ReplicateResponse{false, true}));

  auto outsider = openssl_signed(enqueue_request("t1").envelope, unix_now() + 600, 6);
  auto broken = openssl_signed(enqueue_request("t2").envelope, unix_now() + 600, 5);
  // Changed after signing, so the allowed key is still named but the signature no longer matches
  // the blob.
  broken.envelope.payload.sealed_blob[0] ^= 1;
  // The key and signature are good here, so the hint 5 s in the past is the only ground for
  // refusal.
  auto expired = openssl_signed(enqueue_request("t3").envelope, unix_now() - 5, 5);
  struct Case {
    const char* name;
    proto::ReplicateRequest request;
    RelayClientError::Kind error;
  } cases[] = {
      {"key outside the allowlist", outsider, RelayClientError::Kind::Unauthorized},
      {"broken signature", broken, RelayClientError::Kind::Unauthorized},
      {"hint already passed", expired, RelayClientError::Kind::Expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client.replicate(c.request);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), c.error);
  }
  // The refused copies must leave nothing behind: only t0 is in the mailbox.
  auto held = poll(peer, "0");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].header.envelope_id, "t0");
}

// A fake peer answering with its script of statuses (the last repeating), keeping the bodies.
class FakePeer {
 public:
  // `statuses` must not be empty, since the handler takes its size less one.
  explicit FakePeer(std::vector<int> statuses)
      : statuses_(std::move(statuses)), server_([this](http::testing::Connection& connection) {
          std::string request = connection.read_request();
          if (request.empty()) return;
          int status;
          {
            // Held only while the body is recorded and the status chosen, not while the answer is
            // written.
            std::lock_guard lock(mutex_);
            size_t at = request.find("\r\n\r\n");
            bodies_.push_back(at == std::string::npos ? "" : request.substr(at + 4));
            // The body just added sets the place in the script: with {503, 200} the first request
            // gets 503, the second 200, and a third min(2, 1) = 1, so 200 again.
            status = statuses_[std::min(bodies_.size() - 1, statuses_.size() - 1)];
          }
          std::string body =
              status == 200 ? R"({"stored":true,"duplicate":false})" : R"({"error":"x"})";
          connection.write(
              http::testing::http_response(status, body, "Content-Type: application/json\r\n"));
        }) {}

  std::string base() const { return server_.base(); }
  // Returns a copy made under the lock, since the handler may add a body while the test reads.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::vector<int> statuses_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;  // guarded by mutex_
  // Declared last, so it starts after the members its handler uses and is destroyed before them.
  http::testing::LoopbackServer server_;
};

TEST(RelayReplication, NoMailboxIsPassedAndABusyPeerIsRetriedOnce) {
  TempDir dir;
  FakePeer without({404});
  FakePeer busy({503, 200});
  FakePeer spare({200});
  // One copy wanted: the 404 peer is passed, the busy one retried and it takes the copy.
  Relay a = start_relay(
      dir, "a.db",
      {{"TAVRIN_RELAY_REPLICATION_FACTOR", "2"},
       {"TAVRIN_RELAY_REPLICA_PEERS", without.base() + "," + busy.base() + "," + spare.base()}});
  auto started = Clock::now();
  ASSERT_TRUE(a.client().enqueue_envelope(enqueue_request("env-f1")).has_value());
  while (busy.bodies().size() < 2 && Clock::now() - started < 8s) {
    std::this_thread::sleep_for(20ms);
  }
  // Leaves time for a send that should not happen, a third to the busy peer or one to the spare,
  // to show in the counts below.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(without.bodies().size(), 1u);
  auto sent = busy.bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);  // the same signed request again
  EXPECT_TRUE(spare.bodies().empty());
  auto request = wire_json::from_json<proto::ReplicateRequest>(std::string_view(sent[1]));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->envelope, enqueue_request("env-f1").envelope);
  // Checks the relay's signature against the bytes written out by hand in replicate_message, so a
  // change of the relay's signed format fails here.
  EXPECT_TRUE(openssl_verifies(*request));
  // The hint is the envelope's time to live from the enqueue.
  EXPECT_NEAR(double(request->expires_at_hint), double(unix_now() + 3600), 10.0);
}

}  // namespace
}  // namespace e2e
