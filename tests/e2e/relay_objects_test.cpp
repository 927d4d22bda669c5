// The real tavrin-relay-server's key-directory, object, token and information routes on an
// ephemeral loopback port: each route's main path through the desktop side's relay client and
// its refusals as tables of raw requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "core_crypto/signatures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/device_list.h"
#include "messenger_registration/group_relay.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "messenger_relay_protocol/group_slot.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_tokens/client.h"
#include "messenger_tokens/issuer.h"
#include "relay_process.h"

namespace e2e {
namespace {

using core_crypto::testing::filled_key;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;
using messenger_relay_client::RelayRequest;
using Kind = RelayClientError::Kind;
using namespace std::chrono_literals;

constexpr const char* kAdminToken = "operator-secret";
// The same sixteen bytes in two forms: the typed client calls take the array, and raw requests
// carry the lower-case hex in `x-sender-token`. Change both together, since the blob tests mix the
// two forms for one sender.
constexpr std::array<uint8_t, 16> kSender = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr const char* kSenderHex = "0102030405060708090a0b0c0d0e0f10";

// One relay process in a directory of its own, with a direct client of it.
class Relay {
 public:
  // Values and arguments may begin with "@dir/", because the caller cannot know the directory
  // before it is made: "@dir/issuer.key" becomes issuer.key inside `dir_`. The constructor does
  // not fail when the relay does not start; callers check `up()`.
  Relay(const std::string& name, std::map<std::string, std::string> env,
        std::vector<std::string> args = {}) {
    // The process id keeps parallel test runs apart. Within one run the name must be unique among
    // live relays, because the next line deletes whatever the directory holds.
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-objects-e2e-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // `emplace` leaves a key that the caller has set untouched, so these are defaults only; the
    // attestation test relies on that for its own address. Port 0 lets the system choose a free
    // port.
    env.emplace("TAVRIN_RELAY_TLS", "0");
    env.emplace("TAVRIN_RELAY_ADDR", "127.0.0.1:0");
    env.emplace("TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0");
    for (auto& [key, value] : env) {
      if (value.starts_with("@dir/")) value = (dir_ / value.substr(5)).string();
    }
    for (auto& arg : args) {
      if (arg.starts_with("@dir/")) arg = (dir_ / arg.substr(5)).string();
    }
    process_.emplace(Launch{std::move(args), std::move(env)});
    // Without a port the client stays empty, and `up()` reports the failed start.
    if (auto port = process_->listening_port()) {
      client_.emplace(
          MUST(RelayClient::with_transport("http://127.0.0.1:" + std::to_string(*port), {})));
    }
  }
  ~Relay() {
    // The process has to end before its directory is deleted. Left to member destruction, it would
    // outlive this body and still be using the files.
    process_.reset();
    std::filesystem::remove_all(dir_);
  }

  bool up() const { return client_.has_value(); }
  // Dereferences the optional, so it may be called only once `up()` has returned true.
  const RelayClient& client() const { return *client_; }
  const std::filesystem::path& dir() const { return dir_; }
  RelayProcess& process() { return *process_; }

 private:
  std::filesystem::path dir_;
  std::optional<RelayProcess> process_;
  std::optional<RelayClient> client_;
};

// A status of 0 means that no response came back at all, which no expected status in the tables
// equals.
struct Answer {
  int status = 0;
  std::string body;
  std::vector<http::Header> headers;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers) {
      // Header names are compared without regard to case. The four-iterator `std::equal` also
      // requires equal lengths, so a prefix does not match. The first header found wins.
      if (std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return h.value;
      }
    }
    return std::nullopt;
  }
};

Answer send(const RelayClient& client, RelayRequest request) {
  auto response = client.send(std::move(request));
  if (!response) return {};
  // Status and headers are copied first, because reading the body moves the response away.
  Answer answer{response->status(), {}, response->headers()};
  // A body that cannot be read within 32 MiB leaves `body` empty while the status stays, so a test
  // that compares only statuses would not notice it.
  auto body = messenger_relay_client::read_capped_body(std::move(*response), 32 << 20);
  if (body) answer.body = std::string(base::as_text(*body));
  return answer;
}

// Leaves the `json` flag unset. The "no content type" row depends on this to get its 415 from a
// route that wants JSON.
RelayRequest raw(std::string method, std::string path, std::string body,
                 std::vector<http::Header> headers = {}) {
  RelayRequest r{.method = std::move(method),
                 .path = std::move(path),
                 .headers = std::move(headers),
                 .body = base::to_bytes(body)};
  return r;
}

RelayRequest json(std::string method, std::string path, std::string body,
                  std::vector<http::Header> headers = {}) {
  auto r = raw(std::move(method), std::move(path), std::move(body), std::move(headers));
  r.json = true;
  return r;
}

// The id under which content is uploaded and fetched: the BLAKE3 hash of the bytes as 64
// lower-case hex digits. Tests also use it to give a bad body its correct id, so that the id
// cannot be the reason for the refusal.
std::string id_of(std::string_view body) {
  return base::to_hex(blake3::hash(base::as_bytes(body)));
}

// A refusal table row: the request and the answer it must get.
struct Refusal {
  const char* name;
  RelayRequest request;
  int status;
  std::string body;  // empty: not compared
};

// Rows run in order against one relay, and some tables need that: a later row may see what an
// earlier one changed. The rows are taken by value so that each request can be moved out. A failed
// expectation does not stop the remaining rows.
void expect_refusals(const RelayClient& client, std::vector<Refusal> rows) {
  for (auto& row : rows) {
    Answer answer = send(client, std::move(row.request));
    EXPECT_EQ(answer.status, row.status) << row.name << ": " << answer.body;
    if (!row.body.empty()) {
      EXPECT_EQ(answer.body, row.body) << row.name;
    }
  }
}

const std::string kMalformed = R"({"error":"malformed request"})";
const std::string kUnauthorized = R"({"error":"unauthorized"})";
// Covers more than its words say: empty bodies and an overlong prekey list get this text with 413
// too.
const std::string kTooLarge = R"({"error":"envelope exceeds max size"})";
const std::string kNotFound = R"({"error":"not found"})";

// The relay most tests share: an operator token, an issuer key, development issuance and blobs.
class RelayObjectsE2e : public ::testing::Test {
 protected:
  // One relay serves all tests of the suite, so what a test stores is still there for the next
  // one. Each test therefore uses mailbox, invite, backup and group names of its own. The issuer
  // key file does not exist in the new directory; the relay has to make it.
  static void SetUpTestSuite() {
    relay_ = new Relay("shared", {{"TAVRIN_RELAY_ADMIN_TOKEN", kAdminToken},
                                  {"TAVRIN_RELAY_TOKEN_KEY", "@dir/issuer.key"},
                                  {"TAVRIN_RELAY_TOKEN_ISSUE", "1"},
                                  {"TAVRIN_RELAY_BLOBS", "true"},
                                  {"TAVRIN_RELAY_OPERATOR", "e2e operator"}});
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  // Stops each test before `client()` could dereference a client that was never made.
  void SetUp() override { ASSERT_TRUE(relay_->up()) << relay_->process().err(); }

  static const RelayClient& client() { return relay_->client(); }
  static Relay* relay_;
};
Relay* RelayObjectsE2e::relay_ = nullptr;

// Each one-time prekey is a single byte equal to its position, so a fetched blob tells which one
// was handed out. An empty `owner` gives an empty owner token.
messenger_relay_protocol::PublishPrekeysRequest bundle(std::string mailbox, uint32_t generation,
                                                       size_t one_time, std::string owner) {
  messenger_relay_protocol::PublishPrekeysRequest publish;
  publish.bundle.mailbox = std::move(mailbox);
  publish.bundle.bundle_version = 1;
  publish.bundle.generation = generation;
  publish.bundle.signed_prekey_blob = {1, 2, 3};
  publish.bundle.signed_prekey_sig = {4, 5};
  for (size_t i = 0; i < one_time; ++i) publish.bundle.one_time_prekeys.push_back({uint8_t(i)});
  publish.owner_token = base::to_bytes(owner);
  return publish;
}

TEST_F(RelayObjectsE2e, PrekeysPublishThenFetch) {
  ASSERT_TRUE(client().publish_prekeys(bundle("mb-prekeys", 2, 2, "owner")).has_value());
  auto first = client().fetch_prekey_bundle({"mb-prekeys", "someone"});
  ASSERT_TRUE(first.has_value()) << display(first.error());
  // Two one-time prekeys were published. The first fetch takes {0} and leaves one, which already
  // raises the low-watermark flag. The second takes {1}. The third still succeeds, but carries no
  // one-time prekey and reports 0 left.
  EXPECT_EQ(first->one_time_prekey_blob, base::Bytes{0});
  EXPECT_EQ(first->remaining_one_time, 1u);
  EXPECT_TRUE(first->low_watermark);
  auto second = MUST(client().fetch_prekey_bundle({"mb-prekeys", "someone"}));
  auto third = MUST(client().fetch_prekey_bundle({"mb-prekeys", "someone"}));
  EXPECT_EQ(second.one_time_prekey_blob, base::Bytes{1});
  EXPECT_EQ(third.one_time_prekey_blob, std::nullopt);
  EXPECT_EQ(third.remaining_one_time, 0u);

  // Publishing generation 2 a second time is accepted, so only a lower generation counts as older;
  // the table below gets 410 for generation 1.
  auto published = send(client(), json("POST", "/v1/prekeys/publish",
                                       wire_json::to_json(bundle("mb-prekeys", 2, 0, "owner"))));
  EXPECT_EQ(published.body, R"({"status":"published"})");
  // Most rows are valid but for one point. The 201 prekeys come from the right owner with the
  // current generation, so the count alone refuses them. The last rows separate text that does not
  // parse, 400, from JSON of the wrong shape, 422.
  expect_refusals(
      client(),
      {{"wrong owner",
        json("POST", "/v1/prekeys/publish",
             wire_json::to_json(bundle("mb-prekeys", 3, 0, "thief"))),
        403, kUnauthorized},
       {"older generation",
        json("POST", "/v1/prekeys/publish",
             wire_json::to_json(bundle("mb-prekeys", 1, 0, "owner"))),
        410, R"({"error":"expired"})"},
       {"201 one-time prekeys",
        json("POST", "/v1/prekeys/publish",
             wire_json::to_json(bundle("mb-prekeys", 2, 201, "owner"))),
        413, kTooLarge},
       {"empty owner token",
        json("POST", "/v1/prekeys/publish", wire_json::to_json(bundle("mb-other", 1, 0, ""))), 400,
        kMalformed},
       {"no content type",
        raw("POST", "/v1/prekeys/publish", wire_json::to_json(bundle("mb-prekeys", 2, 0, "owner"))),
        415, "Expected request with `Content-Type: application/json`"},
       {"not JSON", json("POST", "/v1/prekeys/fetch", "{"), 400, ""},
       {"wrong shape", json("POST", "/v1/prekeys/fetch", R"({"mailbox":1})"), 422, ""},
       {"unknown mailbox",
        json("POST", "/v1/prekeys/fetch", R"({"mailbox":"mb-none","requester_id":"x"})"), 404,
        kNotFound}});
}

TEST_F(RelayObjectsE2e, RegistrationBundleUpload) {
  std::string bundle_bytes = "registration bundle bytes";
  auto uploaded = client().upload_registration_bundle(id_of(bundle_bytes), kSender,
                                                      base::to_bytes(bundle_bytes));
  ASSERT_TRUE(uploaded.has_value()) << display(uploaded.error());
  EXPECT_EQ(uploaded->blob_id, id_of(bundle_bytes));
  // The 25 bytes sent are reported as the 1024 bucket and not as their exact size.
  EXPECT_EQ(uploaded->size_bucket, 1024u);
  // The bundle is read back through the blob route, under the same id.
  EXPECT_EQ(MUST(client().fetch_blob(id_of(bundle_bytes))), base::to_bytes(bundle_bytes));
  std::string upper = id_of(bundle_bytes);
  // The same hash in capital letters. The relay must refuse this spelling and not fold it to lower
  // case.
  for (char& c : upper) c = char(std::toupper(c));
  const std::string path = "/v1/registration/bundle/upload";
  expect_refusals(
      client(),
      {{"no sender token", raw("POST", path, bundle_bytes, {{"x-blob-id", "nonsense"}}), 400,
        kMalformed},
       {"upper-case sender token",
        raw("POST", path, bundle_bytes,
            {{"x-sender-token", "0102030405060708090A0B0C0D0E0F10"},
             {"x-blob-id", id_of(bundle_bytes)}}),
        400, kMalformed},
       {"no blob id", raw("POST", path, bundle_bytes, {{"x-sender-token", kSenderHex}}), 400,
        kMalformed},
       {"upper-case blob id",
        raw("POST", path, bundle_bytes, {{"x-sender-token", kSenderHex}, {"x-blob-id", upper}}),
        400, kMalformed},
       {"empty body",
        raw("POST", path, "", {{"x-sender-token", kSenderHex}, {"x-blob-id", id_of("")}}), 413,
        kTooLarge}});
}

TEST_F(RelayObjectsE2e, DeviceListsAreStoredOnlyWhenTheAccountSignedThem) {
  namespace dl = messenger_registration::device_list;
  auto account = filled_key(0x21);
  dl::DeviceList list;
  list.account_pubkey.assign(account.public_key_bytes().begin(), account.public_key_bytes().end());
  // Adding the device takes the account's key pair, because the list has to carry the account's
  // signature over its new content.
  ASSERT_TRUE(list.add_device(account, {base::Bytes(32, 0x41), "linux", "laptop", 1700000000, {7}})
                  .has_value());
  auto account_hex = base::to_hex(list.account_pubkey);
  auto signed_text = wire_json::to_json(list);

  // One byte of the signed text changed: the label is no longer what the account signed.
  auto changed = signed_text;
  changed[changed.find("laptop")] = 'L';
  // The refused upload goes first. After a good one, the fetch below could not show that nothing
  // had been stored.
  EXPECT_FALSE(client().upload_device_list(account_hex, list.version, base::to_bytes(changed)));
  EXPECT_FALSE(client().fetch_device_list(account_hex).has_value());  // nothing was stored

  ASSERT_TRUE(client().upload_device_list(account_hex, list.version, base::to_bytes(signed_text)));
  // The relay returns the uploaded text byte for byte, not a list parsed and written again.
  EXPECT_EQ(MUST(client().fetch_device_list(account_hex)), base::to_bytes(signed_text));

  EXPECT_FALSE(client().upload_device_list("a1b2", 1, base::to_bytes(R"({"version":1})")));
  // The last row of the table asks for the same path without the client's checks and gets 404, so
  // Malformed here is the client's own verdict on so short an account key.
  EXPECT_EQ(client().fetch_device_list("a1b2").error(), RelayClientError(Kind::Malformed));
  auto upload = [](std::string body, std::vector<http::Header> headers) {
    return raw("POST", "/v1/devicelist/upload", std::move(body), std::move(headers));
  };
  auto version = std::to_string(list.version);
  // Missing or unreadable headers and a body that is no device list get 400. A readable list that
  // does not fit its signature or its headers gets 403: in the "another account" and "another
  // version" rows the body is the accepted one and only the header differs.
  expect_refusals(
      client(),
      {{"no version", upload("{}", {{"x-account-hex", "a1b2"}}), 400, kMalformed},
       {"version with a sign", upload("{}", {{"x-list-version", "-1"}, {"x-account-hex", "a1b2"}}),
        400, kMalformed},
       {"no account", upload("{}", {{"x-list-version", "1"}}), 400, kMalformed},
       {"not a device list", upload("{}", {{"x-list-version", "1"}, {"x-account-hex", "a1b2"}}),
        400, kMalformed},
       {"one byte changed",
        upload(changed, {{"x-list-version", version}, {"x-account-hex", account_hex}}), 403,
        kUnauthorized},
       {"another account's header",
        upload(signed_text, {{"x-list-version", version}, {"x-account-hex", "a1b2"}}), 403,
        kUnauthorized},
       {"another version's header",
        upload(signed_text, {{"x-list-version", "9"}, {"x-account-hex", account_hex}}), 403,
        kUnauthorized},
       {"fetch of no list", raw("GET", "/v1/devicelist/a1b2", ""), 404, kNotFound}});
}

TEST_F(RelayObjectsE2e, InviteSlotsGrantWithinTheirBounds) {
  // Both requests are too large and are cut down instead of refused: 999999 seconds become 172800,
  // which is two days, and 10 uses become 3. The loop spends the three uses, and the fourth fetch
  // finds nothing.
  auto granted = client().upload_invite("inv-bounds", 999999, 10, {1, 2, 3});
  ASSERT_TRUE(granted.has_value()) << display(granted.error());
  EXPECT_TRUE(granted->ok);
  EXPECT_EQ(granted->ttl_secs, 172800);
  EXPECT_EQ(granted->uses_left, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(MUST(client().fetch_invite("inv-bounds")), (base::Bytes{1, 2, 3}));
  EXPECT_EQ(client().fetch_invite("inv-bounds").error(), RelayClientError(Kind::NotFound));

  // Taken before the request, so that the relay's arrival time cannot lie before it.
  auto before = std::chrono::system_clock::now();
  Answer defaults = send(
      client(),
      raw("POST", "/v1/invite", "x",
          {{"x-invite-id", "inv-defaults"}, {"x-invite-ttl", "-5"}, {"x-invite-uses", "many"}}));
  auto reply = wire_json::from_json<messenger_relay_protocol::InvitePutResponse>(defaults.body);
  ASSERT_TRUE(reply.has_value()) << defaults.body;
  // The negative lifetime is raised to 1 second, and the unreadable number of uses falls back to
  // 1. Neither header causes a refusal.
  EXPECT_EQ(reply->ttl_secs, 1);
  EXPECT_EQ(reply->uses_left, 1);
  // The expiry is a whole minute after the arrival. With `now` at 130, the current minute began at
  // 120 and a 1-second life ends at 131, which is kept as 180. The bounds are 180 and 240; the
  // upper one allows for the minute turning before the relay handles the request.
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(*reply->expires_at, now - now % 60 + 60);
  EXPECT_LE(*reply->expires_at, now - now % 60 + 120);
  // This fetch spends the only use, which is why the last row of the table gets 404.
  Answer fetched = send(client(), raw("GET", "/v1/invite/inv-defaults", ""));
  EXPECT_EQ(fetched.body, "x");
  EXPECT_EQ(fetched.header("content-type"), "application/octet-stream");
  expect_refusals(
      client(),
      {{"no id", raw("POST", "/v1/invite", "x"), 400, kMalformed},
       {"8193 bytes", raw("POST", "/v1/invite", std::string(8193, 'x'), {{"x-invite-id", "big"}}),
        413, kTooLarge},
       {"empty payload", raw("POST", "/v1/invite", "", {{"x-invite-id", "empty"}}), 413, kTooLarge},
       {"used up", raw("GET", "/v1/invite/inv-defaults", ""), 404, kNotFound}});
}

TEST_F(RelayObjectsE2e, AdminInviteTokens) {
  // The relay trims the token, so both calls add the same one and the list shows it once.
  ASSERT_TRUE(client().admin_add_invite(kAdminToken, " invite-a ").has_value());
  ASSERT_TRUE(client().admin_add_invite(kAdminToken, "invite-a").has_value());
  EXPECT_EQ(MUST(client().admin_list_invites(kAdminToken)), std::vector<std::string>{"invite-a"});
  std::vector<http::Header> bearer = {{"authorization", std::string("Bearer ") + kAdminToken}};
  // The order matters: the held token is removed before the last row expects an empty list. A
  // broken body without a bearer gets 400 and not 403, so the body is parsed before the bearer is
  // judged. Removing an absent token is no error, only `removed` false.
  expect_refusals(
      client(),
      {{"blank token", json("POST", "/v1/admin/invite", R"({"token":"  "})", bearer), 400,
        kMalformed},
       {"no bearer", json("POST", "/v1/admin/invite", R"({"token":"x"})"), 403, kUnauthorized},
       {"wrong bearer", raw("GET", "/v1/admin/invite", "", {{"authorization", "Bearer nope"}}), 403,
        kUnauthorized},
       {"body before the bearer", json("POST", "/v1/admin/invite", "{"), 400, ""},
       {"remove absent", json("DELETE", "/v1/admin/invite", R"({"token":"absent"})", bearer), 200,
        R"({"removed":false})"},
       {"remove held", json("DELETE", "/v1/admin/invite", R"({"token":" invite-a"})", bearer), 200,
        R"({"removed":true})"},
       {"list", raw("GET", "/v1/admin/invite", "", bearer), 200, R"({"tokens":[]})"}});
}

TEST_F(RelayObjectsE2e, AdminInviteRoutesLookAbsentWithoutAnOperatorToken) {
  // Needs a process of its own, since the shared relay was started with an operator token. There a
  // wrong bearer gets 403; here the routes answer 404, as if they did not exist.
  Relay plain("no-admin", {});
  ASSERT_TRUE(plain.up()) << plain.process().err();
  std::vector<http::Header> bearer = {{"authorization", "Bearer anything"}};
  expect_refusals(
      plain.client(),
      {{"add", json("POST", "/v1/admin/invite", R"({"token":"x"})", bearer), 404, kNotFound},
       {"list", raw("GET", "/v1/admin/invite", "", bearer), 404, kNotFound}});
}

TEST_F(RelayObjectsE2e, BlobsWithAndWithoutReceipts) {
  auto info = MUST(client().relay_info());
  auto relay_key = MUST(base::from_hex_fixed<32>(info.relay_pubkey.value_or("")));
  std::string bytes = "sealed attachment";
  auto receipt = client().upload_blob_v2(id_of(bytes), kSender, relay_key, base::to_bytes(bytes));
  ASSERT_TRUE(receipt.has_value()) << display(receipt.error());
  EXPECT_EQ(receipt->stored_at % 60, 0);
  std::vector<http::Header> headers = {{"x-sender-token", kSenderHex}, {"x-blob-id", id_of(bytes)}};
  // The older route takes the blob that is already held and answers without a receipt.
  Answer again = send(client(), raw("POST", "/v1/blob/upload", bytes, headers));
  EXPECT_EQ(again.body, R"({"blob_id":")" + id_of(bytes) + R"(","size_bucket":1024})");
  auto second = client().upload_blob_v2(id_of(bytes), kSender, relay_key, base::to_bytes(bytes));
  // The second receipt keeps the time of the first storage. Uploading the same bytes again does
  // not restart it.
  EXPECT_EQ(MUST(std::move(second)).stored_at, receipt->stored_at);
  EXPECT_EQ(MUST(client().fetch_blob(id_of(bytes))), base::to_bytes(bytes));

  std::string upper = id_of(bytes);
  for (char& c : upper) c = char(std::toupper(c));
  // One byte more than 8 MiB, sent under its correct id so that only the size can be refused.
  std::string over(8388609, 'o');
  expect_refusals(
      client(),
      {{"upper-case id",
        raw("POST", "/v1/blob/upload", bytes,
            {{"x-sender-token", kSenderHex}, {"x-blob-id", upper}}),
        400, kMalformed},
       {"no sender token", raw("POST", "/v1/blob/upload_v2", bytes, {{"x-blob-id", id_of(bytes)}}),
        400, kMalformed},
       {"short sender token",
        raw("POST", "/v1/blob/upload", bytes,
            {{"x-sender-token", "0102"}, {"x-blob-id", id_of(bytes)}}),
        400, kMalformed},
       {"over the attachment size",
        raw("POST", "/v1/blob/upload", over,
            {{"x-sender-token", kSenderHex}, {"x-blob-id", id_of(over)}}),
        413, kTooLarge},
       {"empty",
        raw("POST", "/v1/blob/upload", "",
            {{"x-sender-token", kSenderHex}, {"x-blob-id", id_of("")}}),
        413, kTooLarge},
       {"absent blob", raw("GET", "/v1/blob/" + id_of("absent"), ""), 404, kNotFound}});
}

TEST_F(RelayObjectsE2e, BlobBytesAreChargedPerSenderToken) {
  // The budget is counted per hour of the clock: all three uploads go within one.
  using namespace std::chrono;
  const auto into_hour = duration_cast<seconds>(system_clock::now().time_since_epoch()) % hours(1);
  // With less than 20 seconds of the hour left, waits until one second into the next. At 59:45
  // that is a sleep of 16 seconds. Otherwise the second upload could fall into a fresh budget and
  // be accepted.
  if (hours(1) - into_hour < 20s) std::this_thread::sleep_for(hours(1) - into_hour + 1s);
  // Each body is below the 8 MiB that a single upload may not exceed, so the 429 comes from the
  // sum, 6 + 5 = 11 MiB. The tokens below are used by no other test, whose uploads would otherwise
  // count towards the same budget.
  std::string six(6 << 20, '6');
  std::string five(5 << 20, '5');
  auto upload = [&](const std::string& body, const char* token) {
    return send(client(), raw("POST", "/v1/blob/upload", body,
                              {{"x-sender-token", token}, {"x-blob-id", id_of(body)}}))
        .status;
  };
  EXPECT_EQ(upload(six, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 200);
  EXPECT_EQ(upload(five, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 429);
  // The body just refused passes under another token, which shows that neither its content nor the
  // relay's total was the reason.
  EXPECT_EQ(upload(five, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), 200);
}

TEST_F(RelayObjectsE2e, CloudBackups) {
  // For the client an absent backup is a success without a value, while the raw route answers 404,
  // as the last row shows.
  EXPECT_EQ(MUST(client().fetch_cloud_backup("backup-e2e")), std::nullopt);
  base::Bytes backup(4096, 0x5a);
  ASSERT_TRUE(client().store_cloud_backup("backup-e2e", backup).has_value());
  EXPECT_EQ(MUST(client().fetch_cloud_backup("backup-e2e")), backup);
  Answer first = send(client(), raw("GET", "/v1/backup/backup-e2e", ""));
  Answer second = send(client(), raw("GET", "/v1/backup/backup-e2e", ""));
  ASSERT_TRUE(first.header("x-expires-at"));
  int64_t deadline = std::stoll(*first.header("x-expires-at"));
  EXPECT_EQ(deadline % 60, 0);
  // Compares the header texts. That orders them as numbers only while both have the same count of
  // digits, which holds for two deadlines in seconds read one after the other. A later read may
  // move the deadline forward but not back.
  EXPECT_GE(*second.header("x-expires-at"), *first.header("x-expires-at"));
  Answer stored =
      send(client(), raw("POST", "/v1/backup/upload", "b", {{"x-backup-id", "backup-2"}}));
  EXPECT_NE(stored.body.find(R"(,"ok":true})"), std::string::npos) << stored.body;
  expect_refusals(
      client(), {{"no id", raw("POST", "/v1/backup/upload", "b"), 400, kMalformed},
                 {"id of 129 bytes",
                  raw("POST", "/v1/backup/upload", "b", {{"x-backup-id", std::string(129, 'i')}}),
                  400, kMalformed},
                 {"empty", raw("POST", "/v1/backup/upload", "", {{"x-backup-id", "backup-3"}}), 413,
                  kTooLarge},
                 {"absent", raw("GET", "/v1/backup/backup-none", ""), 404, kNotFound}});
}

// Makes an upload that is consistent in itself: one key signs the descriptor and the slot around
// it, and `seq` equals the descriptor's version. `admin` fills the key, so 1 and 2 are two
// different admins.
std::string slot_message(uint8_t admin, const std::string& group, uint64_t version) {
  auto descriptor = messenger_registration::group_relay::GroupRelayDescriptor::create(
      filled_key(admin), group, {7, 7}, {"https://relay.example"}, version);
  messenger_relay_protocol::group_slot::GroupSlotMessageV2 slot;
  slot.slot_id = group;
  slot.seq = version;
  slot.descriptor = base::to_bytes(wire_json::to_json(descriptor));
  // Signing comes last, because `sign` takes the fields from the slot as they stand at that
  // moment.
  slot.sign(filled_key(admin));
  return wire_json::to_json(slot);
}

TEST_F(RelayObjectsE2e, GroupRelaySlots) {
  ASSERT_TRUE(client()
                  .upload_group_relay("group-e2e", base::to_bytes(slot_message(1, "group-e2e", 5)))
                  .has_value());
  Answer held = send(client(), raw("GET", "/v1/grouprelay/group-e2e", ""));
  EXPECT_EQ(held.status, 200);
  // What was uploaded is the signed slot, but the relay hands out the descriptor inside it, so the
  // reply is parsed as a descriptor and verified by itself.
  auto descriptor =
      wire_json::from_json<messenger_registration::group_relay::GroupRelayDescriptor>(held.body);
  ASSERT_TRUE(descriptor.has_value()) << held.body;
  EXPECT_EQ(descriptor->version, 5u);
  EXPECT_TRUE(descriptor->verify());
  std::vector<http::Header> group = {{"x-group-id", "group-e2e"}};
  Answer newer =
      send(client(), raw("POST", "/v1/grouprelay/upload", slot_message(1, "group-e2e", 6), group));
  EXPECT_NE(newer.body.find(R"(,"ok":true,"seq":6})"), std::string::npos) << newer.body;
  // The slot now stands at version 6. Repeating 6 is refused, so a new version has to be higher.
  // The other admin offers 9, which would be high enough, so the key is the reason there. The slot
  // for "other" is well signed but does not match the group header.
  expect_refusals(
      client(),
      {{"no group id", raw("POST", "/v1/grouprelay/upload", slot_message(1, "group-e2e", 7)), 400,
        kMalformed},
       {"same version",
        raw("POST", "/v1/grouprelay/upload", slot_message(1, "group-e2e", 6), group), 403,
        kUnauthorized},
       {"another admin",
        raw("POST", "/v1/grouprelay/upload", slot_message(2, "group-e2e", 9), group), 403,
        kUnauthorized},
       {"another group's slot",
        raw("POST", "/v1/grouprelay/upload", slot_message(1, "other", 9), group), 400, kMalformed},
       {"not a descriptor", raw("POST", "/v1/grouprelay/upload", "[]", group), 400, kMalformed},
       {"absent group", raw("GET", "/v1/grouprelay/group-none", ""), 404, kNotFound}});
}

TEST_F(RelayObjectsE2e, DevelopmentTokenIssuanceSignsABlindedMessage) {
  // The relay notes on standard error that development issuance is on. The gate test below checks
  // that the note is absent while issuance is closed.
  EXPECT_NE(relay_->process().err().find("TAVRIN_RELAY_TOKEN_ISSUE=1"), std::string::npos)
      << relay_->process().err();
  auto der = client().fetch_token_pubkey();
  ASSERT_TRUE(der.has_value()) << display(der.error());
  // The relay is sent only the blinded message. `state` keeps what is needed to turn its answer
  // into a token, and `finalize` consumes it, so one state gives one token. The final check needs
  // nothing but the public key.
  auto state = MUST(messenger_tokens::blind(*der, base::as_bytes("one spendable nonce")));
  Answer signed_answer = send(
      client(), raw("POST", "/v1/tokens/issue", std::string(base::as_text(state.blinded_message))));
  // Stops here on a refusal, so that an error text is not passed to `finalize` as a signature.
  ASSERT_EQ(signed_answer.status, 200);
  EXPECT_EQ(signed_answer.header("content-type"), "application/octet-stream");
  auto token =
      messenger_tokens::finalize(*der, base::as_bytes(signed_answer.body), std::move(state));
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(messenger_tokens::verify(*der, *token));
  expect_refusals(client(),
                  {{"not a blinded message", raw("POST", "/v1/tokens/issue", "short"), 400, ""}});
}

TEST(RelayObjectsTokensE2e, TheGateAndTheIssuerKey) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
    std::string body;
    // Checked apart from issuance: with a key the relay publishes its public half even while the
    // gate is closed.
    int pubkey_status;
  };
  const char* no_issuer = "no blind-token issuer key configured (set TAVRIN_RELAY_TOKEN_KEY)";
  // A missing key is reported even when the gate is set to 1. With a key, only a gate that is
  // really open would issue: "true" counts as unset here, although the shared relay is given
  // "true" for its blobs setting.
  const Case cases[] = {
      {"no issuer key", {{"TAVRIN_RELAY_TOKEN_ISSUE", "1"}}, 503, no_issuer, 503},
      {"gate unset",
       {{"TAVRIN_RELAY_TOKEN_KEY", "@dir/issuer.key"}},
       403,
       "token issuance gate not configured",
       200},
      {"gate true",
       {{"TAVRIN_RELAY_TOKEN_KEY", "@dir/issuer.key"}, {"TAVRIN_RELAY_TOKEN_ISSUE", "true"}},
       403,
       "token issuance gate not configured",
       200},
  };
  for (const auto& c : cases) {
    // Each case starts its own relay, because the settings come from its environment. The case
    // name keeps the directories apart.
    Relay relay(std::string("tokens-") + c.name, c.env);
    ASSERT_TRUE(relay.up()) << c.name << ": " << relay.process().err();
    Answer issued = send(relay.client(), raw("POST", "/v1/tokens/issue", std::string(256, 'm')));
    EXPECT_EQ(issued.status, c.status) << c.name;
    EXPECT_EQ(issued.body, c.body) << c.name;
    EXPECT_EQ(send(relay.client(), raw("GET", "/v1/tokens/pubkey", "")).status, c.pubkey_status)
        << c.name;
    // Holds for the first case too: the gate is set to 1 there, but without an issuer key nothing
    // is issued and the note does not appear.
    EXPECT_EQ(relay.process().err().find("TAVRIN_RELAY_TOKEN_ISSUE=1"), std::string::npos)
        << c.name;
  }
}

TEST_F(RelayObjectsE2e, InformationRoutes) {
  auto info = MUST(client().relay_info());
  EXPECT_TRUE(info.blobs);
  EXPECT_EQ(info.max_blob_bytes, 20971520u);
  EXPECT_EQ(info.operator_label, "e2e operator");
  // Both keys must be present before the comparisons below, since two missing keys would compare
  // equal.
  ASSERT_TRUE(info.relay_pubkey && info.onion_pubkey);
  EXPECT_EQ(MUST(client().relay_info()).relay_pubkey, info.relay_pubkey);
  EXPECT_EQ(MUST(client().relay_info()).onion_pubkey, info.onion_pubkey);
  Answer attest = send(client(), raw("GET", "/v1/relay/attest", ""));
  // Compared as exact text, so a new, renamed or reordered field fails here. The lifetime of
  // 1209600 seconds is 14 days.
  EXPECT_EQ(attest.body,
            R"({"protocol_version":3,"sqlcipher":false,"db_cap_bytes":0,"pending_cap":0,)"
            R"("max_mailboxes":0,"message_ttl_secs":1209600,"tls":false,"loopback_only":true})");
  // This relay was started without a roster or a gateway, so these three routes have nothing to
  // serve and answer 503 instead of 404.
  expect_refusals(client(), {{"descriptor", raw("GET", "/v1/relay/descriptor", ""), 503, ""},
                             {"roster descriptors", raw("GET", "/v1/roster/descriptors", ""), 503,
                              "no descriptors on this relay yet"},
                             {"relay list", raw("GET", "/v1/registry/relay-list", ""), 503, ""}});
}

TEST(RelayObjectsAttestE2e, LoopbackIsJudgedOnTheAddressListenedOn) {
  // The file lies beside the relay's directory and not in it, because the `Relay` constructor
  // empties that directory before the launch.
  auto dir = std::filesystem::temp_directory_path() /
             ("relay-objects-e2e-" + std::to_string(::getpid()) + "-attest.toml");
  std::ofstream(dir) << "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n";
  // The variable names a public address; the relay listens on loopback from its file.
  Relay relay("attest", {{"TAVRIN_RELAY_ADDR", "0.0.0.0:8090"}}, {dir.string()});
  // The constructor has already waited for the listening port, so the relay has read the file by
  // now.
  std::filesystem::remove(dir);
  ASSERT_TRUE(relay.up()) << relay.process().err();
  Answer attest = send(relay.client(), raw("GET", "/v1/relay/attest", ""));
  auto attestation = wire_json::from_json<messenger_relay_protocol::RelayAttestation>(attest.body);
  ASSERT_TRUE(attestation.has_value()) << attest.body;
  // Had the address from the variable won, the relay would listen on all interfaces and this would
  // be false.
  EXPECT_TRUE(attestation->loopback_only);
}

}  // namespace
}  // namespace e2e
