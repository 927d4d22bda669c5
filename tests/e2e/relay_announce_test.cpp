// The real tavrin-relay-server announcing itself to a stand-in registry and mirroring its signed
// relay list: the signed descriptor it posts and serves, its sequence number across restarts on
// one store, a registry copy that is not its own, the mirror storing a list, refusing a broken or
// rolled-back one and serving what it holds after a restart, and the descriptor task's line.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "fake_registry.h"
#include "http/capped_body.h"
#include "http/client.h"
#include "json/codec.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/descriptor_lookup.h"
#include "messenger_registration/relays.h"
#include "messenger_registration/signed_bytes.h"
#include "relay_process.h"

namespace e2e {
namespace {

using messenger_registration::descriptor::SignedRelayDescriptor;
using messenger_registration::relays::RelayEndpoint;
using messenger_registration::relays::SignedRelayListV2;
using messenger_relay_server::registry_testing::FakeRegistry;
using messenger_relay_server::registry_testing::kLookup;
using messenger_relay_server::registry_testing::kRelayList;
using messenger_relay_server::registry_testing::kSelfRegister;
using namespace std::chrono_literals;

// Runs the relay as a child process against a scripted loopback registry and checks it from three
// sides: the requests the registry recorded, the relay's own HTTP routes, and its output lines.
// The fixture owns one store directory, so successive starts in a test share identity, sequence
// number and cached list. Tests script the registry's answers first, then start the relay, then
// wait for an output line before looking at requests or routes, since announcing and mirroring
// happen in the background after the port opens.
constexpr const char* kUnknown = R"({"error":"unknown relay"})";

// A status of 0 means that no response came at all, which no real HTTP answer can give.
struct Answer {
  int status = 0;
  std::string body;
  std::string state;  // x-tavrin-relay-list-state
};

Answer fetch(const std::string& url) {
  // One client, built on the first call, serves every later fetch in the process.
  static const http::Client client = http::Client::create({}).value();
  auto response = client.send({.url = url});
  if (!response) return {};
  Answer answer{response->status(), {}, {}};
  // The headers must be read before the body, because reading the body moves the response away.
  // The value is copied into the answer for the same reason.
  auto state = response->header_values("x-tavrin-relay-list-state");
  if (!state.empty()) answer.state = std::string(state.front());
  // The cap is 16,777,216 bytes. When the body cannot be read under it, the answer keeps its
  // status and has an empty body, so a test that compares bodies still fails.
  auto body = http::read_body_under_cap(std::move(*response), 1 << 24);
  if (body) answer.body = std::string(base::as_text(*body));
  return answer;
}

SignedRelayListV2 list_of(uint64_t epoch, uint32_t version, std::vector<std::string> labels) {
  int64_t now = static_cast<int64_t>(messenger_registration::descriptor_lookup::now_unix());
  SignedRelayListV2 list;
  list.list.chain_id = "testnet";
  list.list.version = version;
  for (auto& label : labels) {
    RelayEndpoint e;
    e.label = label;
    e.https = "https://" + label + ".test";
    list.list.endpoints.push_back(std::move(e));
  }
  list.epoch = list.delegation.epoch = epoch;
  list.expires_at = list.delegation.not_after = now + 86400;
  list.delegation.not_before = now - 60;
  list.delegation.chain_id = "testnet";
  return list;
}

// A relay on one store in a directory of its own; each start reads the environment afresh.
class RelayAnnounceE2e : public ::testing::Test {
 protected:
  // Returns a map the test may still change or erase from before starting. The suffix is appended
  // to the registry URL, which lets a test configure trailing slashes.
  std::map<std::string, std::string> env(const FakeRegistry& registry, std::string suffix = "") {
    return stored_relay_env(dir_.path(), {{"TAVRIN_RELAY_REGISTRY_URL", registry.base() + suffix},
                                          {"TAVRIN_RELAY_LABEL", "e2e-relay"},
                                          {"TAVRIN_RELAY_PUBLIC_HTTPS", "https://e2e-relay.test"}});
  }

  // Starts the relay (stopping one that runs); false when it does not listen.
  bool start(std::map<std::string, std::string> environment) {
    // The old process has to be gone before the new one is launched. Assigning over the pointer
    // alone would construct the new relay first, and two processes would briefly share one store.
    relay_.reset();
    relay_ = std::make_unique<RelayProcess>(Launch{{}, std::move(environment)});
    auto port = relay_->listening_port();
    if (!port) {
      ADD_FAILURE() << "relay did not start\nstdout:\n" << relay_->out() << "stderr:\n" << relay_->err();
      return false;
    }
    // The address is learned anew on each start, so a URL built from base_ before a restart must
    // not be reused after it.
    base_ = "http://127.0.0.1:" + std::to_string(*port);
    // The metrics listener is optional here: if its line does not come within a second, start
    // still succeeds.
    auto metrics_port = relay_->listening_port(kMetricsListening, 1s);
    if (metrics_port) metrics_ = "http://127.0.0.1:" + std::to_string(*metrics_port);
    return true;
  }

  bool says(std::string_view line, std::chrono::milliseconds timeout = 10s) {
    return relay_->wait_for_line(line, timeout).has_value();
  }
  // Reads the relay's output until standard error holds `text`.
  bool warns(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    // The text is looked for before the deadline is checked, so a line already present succeeds at
    // once. Every round searches all of err(), so the order of two warns calls does not prove the
    // order of the lines.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (relay_->err().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Waiting for a line that cannot come keeps the output being read, in slices of 100 ms, and
      // paces the loop. The total wait can therefore overrun the timeout by about one slice.
      relay_->wait_for_line("\x01 never printed", 100ms);
    }
    return true;
  }

  // Declared before relay_, so it is destroyed after it: the process ends before its store
  // directory is removed.
  messenger_app::testing::TempDir dir_;
  std::unique_ptr<RelayProcess> relay_;
  std::string base_;
  std::string metrics_;
};

// Counts from zero over the self-register requests one registry has recorded, across relay
// restarts. If there are too few, it records a failure and returns an empty descriptor, so the
// caller's later checks run on defaults.
SignedRelayDescriptor posted(const FakeRegistry& registry, size_t nth) {
  size_t seen = 0;
  for (const auto& request : registry.requests()) {
    // The counter moves only for self-register requests, because the left side short-circuits for
    // all others.
    if (request.route() != kSelfRegister || seen++ != nth) continue;
    std::string prefix = "{\"descriptor\":";
    EXPECT_TRUE(request.body.starts_with(prefix));
    // Cuts the wrapper by length: for {"descriptor":X} it drops the 14-character prefix and the
    // closing brace, leaving X.
    auto json = request.body.substr(prefix.size(), request.body.size() - prefix.size() - 1);
    return wire_json::from_json<SignedRelayDescriptor>(json).value();
  }
  ADD_FAILURE() << "no announcement " << nth;
  return {};
}

TEST_F(RelayAnnounceE2e, AnnouncesASignedDescriptorAndKeepsItsSequence) {
  FakeRegistry registry;
  registry.answer(kLookup, 404, kUnknown);
  registry.answer(kSelfRegister, 200, "accepted");
  ASSERT_TRUE(start(env(registry, "//")));
  ASSERT_TRUE(says("relay announced to registry: accepted"));
  // The log shows the URL as configured, both slashes included, while the lookup path checked
  // below starts with a single one.
  EXPECT_TRUE(warns("relay announce ON: registry=" + registry.base() +
                    "// label=e2e-relay https=https://e2e-relay.test onion=<нет> каждые 600с; "
                    "membership=DEV_LOCAL; tls_spki=<НЕ ОБЪЯВЛЕН>"));

  auto first = posted(registry, 0);
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(first.version, 30);
  EXPECT_TRUE(first.verify());
  EXPECT_EQ(first.descriptor.endpoint.label, "e2e-relay");
  EXPECT_EQ(first.descriptor.endpoint.https, "https://e2e-relay.test");
  // Without a known tip the validity height is the floor: none yet.
  EXPECT_EQ(first.valid_until_height, 0u);
  std::string relay_id = base::to_hex(first.descriptor.relay_pubkey);
  auto requests = registry.requests();
  auto lookup = *std::ranges::find_if(
      requests, [](const auto& r) { return r.route().starts_with(kLookup); });
  EXPECT_EQ(lookup.path, "/v1/registry/descriptors/" + relay_id);
  auto signature = base::from_hex(lookup.headers["x-tavrin-lookup-signature"]).value();
  auto time = std::stoull(lookup.headers["x-tavrin-lookup-time"]);
  // Rebuilds the signed bytes independently: the request prefix, the relay's public key, then the
  // time as eight big-endian bytes. A time of 258 would end in 01 02 after six zero bytes. The
  // signature must verify under the very key the descriptor announces.
  base::Bytes payload(messenger_registration::descriptor_lookup::kRequestPrefix.begin(),
                      messenger_registration::descriptor_lookup::kRequestPrefix.end());
  payload.insert(payload.end(), first.descriptor.relay_pubkey.begin(),
                 first.descriptor.relay_pubkey.end());
  for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(uint8_t(time >> shift));
  EXPECT_TRUE(messenger_registration::verify_bytes(
      first.descriptor.relay_pubkey, core_crypto::signatures::kDescriptorLookupRequest, payload,
      signature));

  // The routes serve the descriptor the registry got.
  auto own = fetch(base_ + "/v1/relay/descriptor");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(wire_json::from_json<SignedRelayDescriptor>(own.body).value(), first);
  EXPECT_EQ(fetch(base_ + "/v1/relay/descriptor?of=latest").body, own.body);
  // The roster holds just this relay's descriptor, so the array is exactly its own body in
  // brackets.
  EXPECT_EQ(fetch(base_ + "/v1/roster/descriptors").body, "[" + own.body + "]");
  auto metrics = fetch(metrics_ + "/metrics").body;
  EXPECT_NE(metrics.find("announce_enabled 1"), std::string::npos) << metrics;

  // Same store, unchanged settings: the same descriptor again, nothing new signed.
  ASSERT_TRUE(start(env(registry)));
  ASSERT_TRUE(says("relay announced to registry: accepted"));
  EXPECT_EQ(posted(registry, 1), first);

  // A new label: the next number.
  auto renamed = env(registry);
  renamed["TAVRIN_RELAY_LABEL"] = "e2e-renamed";
  renamed["TAVRIN_RELAY_DESCRIPTOR_VALID_UNTIL_HEIGHT"] = "50000";
  ASSERT_TRUE(start(renamed));
  ASSERT_TRUE(says("relay announced to registry: accepted"));
  auto second = posted(registry, 2);
  // The registry still answers 404 to lookups, so the previous number can only have come from the
  // store. Two settings changed together, yet the number rises by one.
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(second.valid_until_height, 50000u);
  EXPECT_EQ(second.descriptor.endpoint.label, "e2e-renamed");
  EXPECT_TRUE(second.verify());
  EXPECT_EQ(fetch(base_ + "/v1/relay/descriptor").body, wire_json::to_json(second));
}

TEST_F(RelayAnnounceE2e, RegistryCopyMustBeTheRelaysOwn) {
  FakeRegistry registry;
  // A registry copy that someone else signed: refused, retried later, never posted.
  auto stranger = core_crypto::testing::filled_key(0x77);
  messenger_registration::descriptor::RelayDescriptor content;
  content.relay_pubkey.assign(stranger.public_key_bytes().begin(), stranger.public_key_bytes().end());
  content.endpoint.label = "stranger";
  content.endpoint.https = "https://stranger.test";
  // The stranger signs its own content with its own key, so what is wrong for this relay is the
  // identity, not a damaged signature.
  auto foreign = SignedRelayDescriptor::sign_with(content, {9, 30000, std::nullopt}, stranger).value();
  registry.answer(kLookup, 200, wire_json::to_json(foreign));
  registry.answer(kSelfRegister, 200, "accepted");
  ASSERT_TRUE(start(env(registry)));
  // This wait must come before the route check: right after start, the absence of a post would
  // prove nothing.
  EXPECT_TRUE(warns("relay announce failed (will retry): descriptor state: saved/registry "
                    "descriptor has a wrong identity or signature"));
  for (const auto& route : registry.routes()) EXPECT_NE(route, kSelfRegister);
  // Until the announcer prepares one, the descriptor route says why it has none.
  auto own = fetch(base_ + "/v1/relay/descriptor");
  EXPECT_EQ(own.status, 503);
  EXPECT_EQ(own.body, "descriptor unavailable: descriptor state: announcement has not been prepared yet");
}

TEST_F(RelayAnnounceE2e, WithoutARegistryTheRelayServesAFreshDescriptor) {
  // Needed only to fill in env; its URL is erased before the relay starts.
  FakeRegistry unused;
  auto environment = env(unused);
  environment.erase("TAVRIN_RELAY_REGISTRY_URL");
  ASSERT_TRUE(start(environment));
  EXPECT_TRUE(warns("relay announce OFF: TAVRIN_RELAY_REGISTRY_URL не задан."));
  EXPECT_TRUE(warns("relay-list mirror OFF: TAVRIN_RELAY_REGISTRY_URL не задан."));
  auto own = fetch(base_ + "/v1/relay/descriptor");
  ASSERT_EQ(own.status, 200);
  auto descriptor = wire_json::from_json<SignedRelayDescriptor>(own.body).value();
  // Announced sequences start at 1, so 0 marks a descriptor made without the announcer.
  EXPECT_EQ(descriptor.seq, 0u);
  EXPECT_TRUE(descriptor.verify());
  auto list = fetch(base_ + "/v1/registry/relay-list");
  EXPECT_EQ(list.status, 503);
  EXPECT_EQ(list.body, "no signed relay list cached on this relay yet");

  // A declared transport key that does not read stops start-up.
  environment["TAVRIN_RELAY_TLS_SPKI"] = "not hex";
  // Launched directly because start would record a failure when no port is printed, and here
  // exiting is the expected result.
  RelayProcess refused(Launch{{}, environment});
  EXPECT_EQ(refused.wait_exit(kStartTimeout), 2);
  EXPECT_NE(refused.err().find("relay config error: TAVRIN_RELAY_TLS_SPKI не разбирается как hex"),
            std::string::npos)
      << refused.err();
}

TEST_F(RelayAnnounceE2e, MirrorsTheSignedListAndRefusesBadOrOlderOnes) {
  FakeRegistry registry;
  registry.answer(kLookup, 404, kUnknown);
  registry.answer(kSelfRegister, 200, "accepted");
  auto current = wire_json::to_json(list_of(4, 2, {"r1", "r2"}));
  // Answers for one route are used in the order given, and the last one repeats. The first poll
  // fails, the second delivers the list, and later polls get the same list again.
  registry.answer(kRelayList, 503, "later");
  registry.answer(kRelayList, 200, current);
  auto environment = env(registry, "/");
  environment["TAVRIN_RELAY_LIST_MIRROR_INTERVAL_SECS"] = "1";
  ASSERT_TRUE(start(environment));
  EXPECT_TRUE(warns("relay-list mirror ON: забираю список у " + registry.base() + "/ каждые 1с."));
  EXPECT_TRUE(warns("relay-list fetch failed (will retry): HTTP 503"));
  ASSERT_TRUE(says("relay-list mirrored: 2 endpoint(s)"));
  auto served = fetch(base_ + "/v1/registry/relay-list");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, current);
  // The repeated list carries (4, 2) again, and an equal pair does not count as newer.
  EXPECT_TRUE(warns("relay-list not accepted: (epoch, version) is not newer than what is already "
                    "cached"));
  // The prefix leaves out descriptor lookups and checks that polls for the list used exactly the
  // expected route.
  for (const auto& route : registry.routes()) {
    if (route.starts_with("GET /v1/registry/relay")) {
      EXPECT_EQ(route, kRelayList);
    }
  }
  auto metrics = fetch(metrics_ + "/metrics").body;
  EXPECT_NE(metrics.find("list_mirror_running 1"), std::string::npos) << metrics;

  // After a restart the stored list is served at once; a rolled-back or broken list is refused
  // and changes nothing.
  FakeRegistry rolled_back;
  rolled_back.answer(kLookup, 404, kUnknown);
  rolled_back.answer(kSelfRegister, 200, "accepted");
  // The epoch is compared before the version: (3, 9) is older than the stored (4, 2) although 9 is
  // greater than 2.
  rolled_back.answer(kRelayList, 200, wire_json::to_json(list_of(3, 9, {"old"})));
  rolled_back.answer(kRelayList, 200, "{\"not\":\"a list\"}");
  auto again = env(rolled_back);
  again["TAVRIN_RELAY_LIST_MIRROR_INTERVAL_SECS"] = "1";
  ASSERT_TRUE(start(again));
  EXPECT_EQ(fetch(base_ + "/v1/registry/relay-list").body, current);
  EXPECT_TRUE(warns("relay-list not accepted: (epoch, version) is not newer than what is already "
                    "cached"));
  EXPECT_TRUE(warns("relay-list not accepted: not a SignedRelayListV2"));
  EXPECT_EQ(fetch(base_ + "/v1/registry/relay-list").body, current);
}

TEST_F(RelayAnnounceE2e, DescriptorTaskWaitsForAVerifiedRoster) {
  FakeRegistry registry;
  registry.answer(kLookup, 404, kUnknown);
  registry.answer(kSelfRegister, 200, "accepted");
  auto environment = env(registry);
  // The test runs no gateway on this port, so no roster can be verified.
  environment["TAVRIN_RELAY_GATEWAY_URL"] = "http://127.0.0.1:9";
  environment["TAVRIN_RELAY_CHAIN_GENESIS"] = std::string(64, 'a');
  ASSERT_TRUE(start(environment));
  EXPECT_TRUE(says("Tavrin relay: roster descriptors (D-520) held: проверенного ростера ещё нет — "
                   "чужие дескрипторы принимать не для кого"));
  // UNLISTED: the descriptor route stays open, the roster list is a data route.
  EXPECT_TRUE(warns("membership=UNLISTED — маршруты ДАННЫХ закрыты (503)"));
  // Announcing does not wait for a roster, even while the data routes are closed.
  ASSERT_TRUE(says("relay announced to registry: accepted"));
  EXPECT_EQ(fetch(base_ + "/v1/relay/descriptor").status, 200);
}

TEST_F(RelayAnnounceE2e, AnnouncedTransportKeyIsTheOneTheListenerPresents) {
  FakeRegistry registry;
  registry.answer(kLookup, 404, kUnknown);
  registry.answer(kSelfRegister, 200, "accepted");
  // A TLS listener on its self-signed certificate: its key is the one announced.
  auto tls = env(registry);
  tls.erase("TAVRIN_RELAY_TLS");
  // Bypasses start, so base_ stays empty and this part checks only output and recorded requests.
  relay_ = std::make_unique<RelayProcess>(Launch{{}, tls});
  ASSERT_TRUE(relay_->wait_for_line("listening on", kStartTimeout)) << relay_->err();
  ASSERT_TRUE(says("relay announced to registry: accepted")) << relay_->err();
  auto descriptor = posted(registry, 0);
  const auto& spki = descriptor.descriptor.endpoint.tls_spki;
  // Fatal on purpose: the checks below index the key and take its first eight bytes.
  ASSERT_GT(spki.size(), 60u);
  EXPECT_EQ(spki[0], 0x30);  // a DER SubjectPublicKeyInfo
  EXPECT_TRUE(warns("; tls_spki=" + base::to_hex(base::ByteView(spki).first(8)) + "… (" +
                    std::to_string(spki.size()) + " байт)"));
  EXPECT_TRUE(descriptor.verify());

  // A plain listener that would announce a declared key presents none: held back.
  FakeRegistry second;
  auto plain = env(second);
  // Declares the key the TLS run announced, a well-formed one, so the refusal comes from the
  // listener and not from parsing.
  plain["TAVRIN_RELAY_TLS_SPKI"] = base::to_hex(spki);
  ASSERT_TRUE(start(plain));
  EXPECT_TRUE(warns("relay announce HELD BACK: объявление ОТКАЗАНО: объявляется транспортный ключ " +
                    base::to_hex(spki) + ", а слушатель не предъявляет НИКАКОГО"));
  // An absence cannot be waited for, so this gives a wrongly sent post half a second to reach the
  // registry.
  relay_->wait_for_line("\x01 never printed", std::chrono::milliseconds(500));
  // The mirror still asks for the list; nothing is announced.
  EXPECT_TRUE(std::ranges::none_of(second.routes(),
                                   [](const std::string& r) { return r.starts_with("POST"); }));
}

}  // namespace
}  // namespace e2e
