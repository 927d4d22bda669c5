#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "http/capped_body.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "object_fixture.h"

namespace messenger_relay_server {
namespace {

using http::server::Response;
using messenger_relay_protocol::RelayAttestation;
using messenger_relay_protocol::RelayInfo;

RelayInfo info_of(const http::server::Router& router) {
  Response answer = call(router, request("GET", "/v1/relay/info"));
  EXPECT_EQ(answer.status, 200u);
  return wire_json::from_json<RelayInfo>(answer.body).value();
}

TEST(RelayServerInfo, EnvironmentValuesAndKeys) {
  EnvGuard env;
  RelayServices services;
  services.keys = fixed_keys();
  auto router = route_table(object_store(), std::move(services));
  struct Case {
    const char* blobs;     // nullptr: unset
    const char* max_blob;  // nullptr: unset
    uint64_t max_blob_bytes;
  };
  const Case cases[] = {
      {nullptr, "5", 0},      {"TRUE", nullptr, 20971520},
      {"true", "", 20971520}, {"1", " 5", 20971520},
      {"1", "-5", 20971520},  {"1", "123456789012345678901", 20971520},
      {"1", "+5", 5},         {"yes", "5", 0},
  };
  for (const auto& c : cases) {
    c.blobs ? env.set("TAVRIN_RELAY_BLOBS", c.blobs) : env.unset("TAVRIN_RELAY_BLOBS");
    c.max_blob ? env.set("TAVRIN_RELAY_MAX_BLOB", c.max_blob) : env.unset("TAVRIN_RELAY_MAX_BLOB");
    EXPECT_EQ(info_of(*router).max_blob_bytes, c.max_blob_bytes)
        << (c.blobs ? c.blobs : "-") << " " << (c.max_blob ? c.max_blob : "-");
  }
  env.set("TAVRIN_RELAY_OPERATOR", "");
  EXPECT_EQ(info_of(*router).operator_label, std::nullopt);
  env.set("TAVRIN_RELAY_OPERATOR", " op erator ");
  env.set("TAVRIN_RELAY_OFFICIAL", "1");
  auto info = info_of(*router);
  EXPECT_EQ(info.operator_label, " op erator ");
  EXPECT_TRUE(info.official);
  EXPECT_EQ(info.protocol_version, 3);
  EXPECT_EQ(info.max_attachment_bytes, 8388608u);
  std::string onion_hex;
  for (int i = 0; i < 32; ++i) onion_hex += "ab";
  EXPECT_EQ(info.onion_pubkey, onion_hex);
  EXPECT_EQ(info.relay_pubkey->size(), 64u);
}

TEST(RelayServerInfo, WithoutKeysBothAreNull) {
  EnvGuard env;
  auto router = route_table(object_store());
  Response answer = call(*router, request("GET", "/v1/relay/info"));
  EXPECT_NE(answer.body.find(R"("operator":null,"onion_pubkey":null,"relay_pubkey":null})"),
            std::string::npos)
      << answer.body;
}

TEST(RelayServerAttest, ReportsTheBoundAddressAndTheTlsSetting) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_ADDR", "127.0.0.1:8090");
  struct Case {
    const char* bound;
    const char* tls;
    bool loopback;
    bool tls_on;
  };
  const Case cases[] = {{"0.0.0.0:8090", "0", false, false},
                        {"127.0.0.1:40000", "00", true, true},
                        {"[::1]:40000", " 0", true, true},
                        {"192.168.1.5:8090", "false", false, true}};
  for (const auto& c : cases) {
    env.set("TAVRIN_RELAY_TLS", c.tls);
    RelayServices services;
    services.listen_addr = c.bound;
    auto router = route_table(object_store(), std::move(services));
    Response answer = call(*router, request("GET", "/v1/relay/attest"));
    auto attestation = wire_json::from_json<RelayAttestation>(answer.body).value();
    EXPECT_EQ(attestation.loopback_only, c.loopback) << c.bound;
    EXPECT_EQ(attestation.tls, c.tls_on) << c.tls;
    EXPECT_FALSE(attestation.sqlcipher);
  }
  EXPECT_TRUE(attest_loopback_only(""));
  env.set("TAVRIN_RELAY_ADDR", "0.0.0.0:8090");
  EXPECT_FALSE(attest_loopback_only(""));
  env.unset("TAVRIN_RELAY_ADDR");
  EXPECT_TRUE(attest_loopback_only(""));
}

// Descriptors named by what was asked for; "latest" fails on request.
class FakeDescriptors : public DescriptorSource {
 public:
  bool anchored_held = true;
  bool latest_fails = false;
  mutable std::optional<uint32_t> seen_tip;
  // Runs while the peers' descriptors are read.
  std::function<void()> while_reading;
  std::optional<std::string> anchored(RelayStore&,
                                      const core_crypto::signatures::KeyPair&) const override {
    if (!anchored_held) return std::nullopt;
    return R"({"d":"anchored"})";
  }
  base::Result<std::string, std::string> latest(
      RelayStore&, const core_crypto::signatures::KeyPair&) const override {
    if (latest_fails) return base::fail(std::string("no endpoints"));
    return std::string(R"({"d":"latest"})");
  }
  std::vector<std::string> published(std::optional<std::string> own, RelayStore&,
                                     std::optional<uint32_t> tip) const override {
    seen_tip = tip;
    if (while_reading) while_reading();
    std::vector<std::string> out;
    if (own) out.push_back(*own);
    out.push_back(R"({"d":"peer"})");
    return out;
  }
};

TEST(RelayServerDescriptors, QueryChoosesTheDescriptor) {
  auto source = std::make_shared<FakeDescriptors>();
  RelayServices services;
  services.keys = fixed_keys();
  services.descriptors = source;
  auto router = route_table(object_store(), std::move(services));
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {{"/v1/relay/descriptor?of=latest", R"({"d":"latest"})"},
                        {"/v1/relay/descriptor", R"({"d":"anchored"})"},
                        {"/v1/relay/descriptor?of=latest&x=1", R"({"d":"anchored"})"},
                        {"/v1/relay/descriptor?OF=LATEST", R"({"d":"anchored"})"}};
  for (const auto& c : cases) {
    auto r = request("GET", "/v1/relay/descriptor");
    r.target = c.target;
    EXPECT_EQ(call(*router, r).body, c.body) << c.target;
  }
  source->anchored_held = false;
  source->latest_fails = true;
  Response failed = call(*router, request("GET", "/v1/relay/descriptor"));
  EXPECT_EQ(failed.status, 503u);
  EXPECT_EQ(failed.body, "descriptor unavailable: no endpoints");
  counters().tip_height.store(uint64_t(UINT32_MAX) + 1);
  Response roster = call(*router, request("GET", "/v1/roster/descriptors"));
  EXPECT_EQ(roster.body, R"([{"d":"peer"}])");
  EXPECT_EQ(source->seen_tip, std::nullopt);
  counters().tip_height.store(7);
  source->latest_fails = false;
  EXPECT_EQ(call(*router, request("GET", "/v1/roster/descriptors")).body,
            R"([{"d":"latest"},{"d":"peer"}])");
  EXPECT_EQ(source->seen_tip, 7u);
  counters().tip_height.store(0);
}

// A big roster's read must not keep the writer busy: a write enqueued while the cache is read
// commits before the read ends.
TEST(RelayServerDescriptors, TheRosterIsReadBesideTheWriter) {
  auto source = std::make_shared<FakeDescriptors>();
  RelayServices services;
  services.keys = fixed_keys();
  services.descriptors = source;
  StoreHandle store = object_store();
  auto router = route_table(store, std::move(services));
  bool committed_meanwhile = false;
  source->while_reading = [&] {
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    store->write([](RelayStore&) { return true; }, [](bool) { return true; },
                 [done](std::optional<bool>) { done->set_value(); });
    committed_meanwhile = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  Response roster = call(*router, request("GET", "/v1/roster/descriptors"));
  EXPECT_EQ(roster.body, R"([{"d":"anchored"},{"d":"peer"}])");
  EXPECT_TRUE(committed_meanwhile);
}

TEST(RelayServerDescriptors, WithoutSourcesTheRoutesAnswer503) {
  RelayServices services;
  auto router = route_table(object_store(), std::move(services));
  Response descriptor = call(*router, request("GET", "/v1/relay/descriptor"));
  EXPECT_EQ(descriptor.status, 503u);
  EXPECT_EQ(descriptor.body, "relay identity key unavailable");
  Response roster = call(*router, request("GET", "/v1/roster/descriptors"));
  EXPECT_EQ(roster.status, 503u);
  EXPECT_EQ(roster.body, "no descriptors on this relay yet");
  EXPECT_EQ(call(*router, request("GET", "/v1/registry/relay-list")).status, 503u);
}

TEST(RelayServerRelayList, ServesOrCountsTheRefusal) {
  using Refusal = RelayListDecision::Refusal;
  RelayListDecision next;
  std::optional<int64_t> seen_window;
  RelayServices services;
  services.relay_list = [&](RelayStore&, uint64_t, std::optional<int64_t> window,
                            std::optional<uint64_t>) {
    seen_window = window;
    return next;
  };
  auto router = route_table(object_store(), std::move(services));
  counters().list_window_until.store(0);
  next.refusal = Refusal::WindowClosed;
  next.reason = "list window closed";
  uint64_t closed = counters().list_window_closed_refusals.load();
  Response refused = call(*router, request("GET", "/v1/registry/relay-list"));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, "list window closed");
  EXPECT_EQ(counters().list_window_closed_refusals.load(), closed + 1);
  EXPECT_EQ(seen_window, std::nullopt);
  counters().list_window_until.store(12);
  next.list = R"({"list":1})";
  next.state = "window";
  Response served = call(*router, request("GET", "/v1/registry/relay-list"));
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, R"({"list":1})");
  EXPECT_EQ(header_value(served, "x-tavrin-relay-list-state"), "window");
  EXPECT_EQ(seen_window, 12);
  EXPECT_EQ(counters().list_window_closed_refusals.load(), closed + 1);
  counters().list_window_until.store(0);

  // The list's tag, and a client that names it in If-None-Match gets no body; a tag of other
  // bytes gets the list.
  const std::string tag =
      messenger_registration::relays::relay_list_tag(base::as_bytes(next.list.value()));
  EXPECT_EQ(header_value(served, "etag"), tag);
  struct Case {
    std::string if_none_match;
    unsigned status;
    std::string body;
  } cases[] = {
      {tag, 304, ""},
      {"\"other\", W/" + tag, 304, ""},
      {"\"" + std::string(64, '0') + "\"", 200, R"({"list":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    Response answer = call(
        *router, request("GET", "/v1/registry/relay-list", {{"if-none-match", c.if_none_match}}));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(header_value(answer, "etag"), tag);
    EXPECT_EQ(header_value(answer, "x-tavrin-relay-list-state"), "window");
  }
}

// A client that offers to decode br gets the list compressed, the same bytes once decoded, with
// the tag of the list itself; one that does not, or refuses br by its weight, gets it plain.
TEST(RelayServerRelayList, CompressedForAClientThatOffersIt) {
  std::string list = "{\"endpoints\":[";
  for (int i = 0; i < 2000; ++i) list += "{\"label\":\"relay-" + std::to_string(i) + "\"},";
  list.back() = ']';
  list += '}';
  RelayListDecision next;
  next.list = list;
  RelayServices services;
  services.relay_list = [&](RelayStore&, uint64_t, std::optional<int64_t>,
                            std::optional<uint64_t>) { return next; };
  auto router = route_table(object_store(), std::move(services));
  const std::string tag = messenger_registration::relays::relay_list_tag(base::as_bytes(list));
  struct Case {
    const char* accept_encoding;
    bool compressed;
  } cases[] = {{"br", true},      {"gzip, BR;q=0.5", true},
               {"*", true},       {"gzip, deflate", false},
               {"br;q=0", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept_encoding);
    Response answer = call(*router, request("GET", "/v1/registry/relay-list",
                                            {{"accept-encoding", c.accept_encoding}}));
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(header_value(answer, "etag"), tag);
    if (!c.compressed) {
      EXPECT_EQ(header_value(answer, "content-encoding"), std::nullopt);
      EXPECT_EQ(answer.body, list);
      continue;
    }
    EXPECT_EQ(header_value(answer, "content-encoding"), "br");
    EXPECT_LT(answer.body.size() * 4, list.size());
    http::CompressedBody decoder;
    base::Bytes decoded;
    ASSERT_TRUE(decoder.decode(base::as_bytes(answer.body), decoded, list.size()).has_value());
    EXPECT_TRUE(decoder.ended());
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), list);
  }
}

}  // namespace
}  // namespace messenger_relay_server
