/*
 * Checks token issuance through the relay's route table at two depths. The first group puts a
 * scripted FakeGateway behind the routes, so a gateway verdict is handed over as a ready value;
 * the second runs the connector from chain_gateway_connector against a loopback server, so the
 * verdicts have to be worked out from HTTP answers. good_request builds a correctly signed request
 * and registration_of the chain record that matches it; cases then spoil one piece and compare the
 * status and the whole text. Environment variables steer the routes, so a test sets them under an
 * EnvGuard before it sends requests.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/encoding.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/commitment.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_registration/token_issue.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "messenger_relay_server/token_gateway.h"
#include "messenger_tokens/client.h"
#include "object_fixture.h"

namespace messenger_relay_server {
namespace {

using http::server::Response;

// Generated on the first call and shared by the whole process. The message blinded in a request
// and the issuer inside the router must come from the same key, and the pubkey route is compared
// with this key too.
std::shared_ptr<const messenger_tokens::Issuer> test_issuer() {
  static auto issuer = std::make_shared<const messenger_tokens::Issuer>(
      messenger_tokens::Issuer::generate().value());
  return issuer;
}

// Keeps just the blinded message and drops the rest of the blinding result. A test can therefore
// check the length of the signature it gets back, but cannot unblind it.
base::Bytes blinded_for(const messenger_tokens::Issuer& issuer) {
  auto der = issuer.public_der().value();
  return messenger_tokens::blind(der, base::as_bytes("token nonce")).value().blinded_message;
}

// Sixty-four hex digits. The letters in the first four places let a test change the case without
// changing the value.
constexpr const char* kTxid = "ab12000000000000000000000000000000000000000000000000000000000001";

// What the fake gateway answers, and how often it was asked.
struct GatewayScript {
  // When set, the connector fails before a FakeGateway exists, so the asked counter stays at zero.
  std::optional<GatewayOpenFault> open_fault;
  // Starts as Unavailable, so a script that sets nothing behaves like a gateway that is down.
  base::Result<OnchainRegistration, ProofFault> proof = base::fail(ProofFault::Unavailable);
  // Nullopt means the index could not be asked, which the routes answer with 502. That differs
  // from a list that lacks the wanted txid, which gives 503.
  std::optional<std::vector<RegistrationHit>> hits;
  // Counts proofs and lookups together.
  std::atomic<int> asked{0};
};

// Answers from the script whatever txid or commitment is asked for. The methods are const but
// still count, because the counter is reached through the pointer. The script is not owned and has
// to outlive the gateway.
class FakeGateway : public TokenGateway {
 public:
  explicit FakeGateway(GatewayScript* script) : script_(script) {}
  base::Result<OnchainRegistration, ProofFault> prove_registration(
      std::string_view) const override {
    ++script_->asked;
    return script_->proof;
  }
  std::optional<std::vector<RegistrationHit>> lookup_commitment(std::string_view) const override {
    ++script_->asked;
    return script_->hits;
  }

 private:
  GatewayScript* script_;
};

// The connector keeps the raw pointer and reads the script at the time of each connection. Declare
// the script before the router, so that it is destroyed after it. Each connection makes a new
// FakeGateway, which is why the counter lives in the script.
RelayServices with_gateway(GatewayScript* script) {
  RelayServices services;
  services.issuer = test_issuer();
  services.gateway =
      [script](std::string_view) -> base::Result<std::unique_ptr<TokenGateway>, GatewayOpenFault> {
    if (script->open_fault) return base::fail(*script->open_fault);
    return std::unique_ptr<TokenGateway>(std::make_unique<FakeGateway>(script));
  };
  return services;
}

// A well-formed request of identity 0x21 with salt 0x33 on layer 0.
messenger_relay_protocol::IssueTokenRequest good_request() {
  messenger_relay_protocol::IssueTokenRequest ask;
  ask.blind_msg = blinded_for(*test_issuer());
  ask.txid = kTxid;
  auto identity = filled_key(0x21);
  ask.identity_pubkey.assign(identity.public_key_bytes().begin(),
                             identity.public_key_bytes().end());
  ask.salt = base::Bytes(16, 0x33);
  ask.layer_id = 0;
  // The signature is made from the identity and the blinded message alone. Changing txid, salt or
  // layer_id afterwards leaves it valid, whereas a new blind_msg needs a new signature.
  ask.sig = messenger_registration::record::sign_token_issue(identity, ask.blind_msg);
  return ask;
}

// Derives the record from the request itself, so the two bind by construction. Kind 1 goes both
// into the record and into the commitment.
OnchainRegistration registration_of(const messenger_relay_protocol::IssueTokenRequest& ask) {
  return {1, messenger_registration::record::identity_commitment(ask.identity_pubkey, ask.salt, 1,
                                                                 ask.layer_id)};
}

Response issue(const http::server::Router& router, std::string body) {
  return call(router, with_body("POST", "/v1/tokens/issue", std::move(body)));
}

TEST(RelayServerTokens, NoIssuerAnswers503OnBothRoutes) {
  EnvGuard env;
  // The gate is open, so the 503 can come only from the missing issuer. The body "x" is no valid
  // request either, which shows that the issuer is looked at before the body.
  env.set("TAVRIN_RELAY_TOKEN_ISSUE", "1");
  auto router = route_table(object_store());
  const char* text = "no blind-token issuer key configured (set TAVRIN_RELAY_TOKEN_KEY)";
  for (auto answer : {issue(*router, "x"), call(*router, request("GET", "/v1/tokens/pubkey"))}) {
    EXPECT_EQ(answer.status, 503u);
    EXPECT_EQ(answer.body, text);
    EXPECT_EQ(header_value(answer, "content-type"), "text/plain; charset=utf-8");
  }
}

TEST(RelayServerTokens, DevelopmentGateNeedsExactlyOne) {
  EnvGuard env;
  RelayServices services;
  services.issuer = test_issuer();
  auto router = route_table(object_store(), std::move(services));
  auto blinded = blinded_for(*test_issuer());
  // Without a gateway the body is the bare blinded message, not JSON.
  std::string body(base::as_text(blinded));
  // Near misses of "1": the gate compares the exact text, with no trimming and no reading as a
  // number or a boolean. The router was built before the variable changes, so the value has to be
  // read while serving.
  for (const char* gate : {"", "true", "01", " 1"}) {
    env.set("TAVRIN_RELAY_TOKEN_ISSUE", gate);
    Response answer = issue(*router, body);
    EXPECT_EQ(answer.status, 403u) << gate;
    EXPECT_EQ(answer.body, "token issuance gate not configured");
  }
  env.set("TAVRIN_RELAY_TOKEN_ISSUE", "1");
  Response answer = issue(*router, body);
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body.size(), 256u);
  EXPECT_EQ(header_value(answer, "content-type"), "application/octet-stream");
  // With the gate open the body itself is judged: five bytes that are no blinded message give 400,
  // not 403.
  EXPECT_EQ(issue(*router, "short").status, 400u);
  Response key = call(*router, request("GET", "/v1/tokens/pubkey"));
  EXPECT_EQ(key.body, std::string(base::as_text(test_issuer()->public_der().value())));
}

TEST(RelayServerTokens, NormalModeAnswersEachGatewayVerdict) {
  EnvGuard env;
  // The connector from with_gateway ignores its address argument, so nothing is contacted here.
  env.set("TAVRIN_RELAY_GATEWAY_URL", "http://127.0.0.1:9");
  env.set("TAVRIN_RELAY_TOKEN_ISSUE", "1");  // no effect with a gateway
  auto ask = good_request();
  auto listed = std::vector<RegistrationHit>{{std::string(kTxid), "registration"}};
  // One spoiled step per row, in the order the route meets them: opening, proof, record kind,
  // binding, tombstone check. The setup lambdas capture nothing, so they convert to plain function
  // pointers, and they change the script and a copy of the request.
  struct Case {
    const char* name;
    void (*setup)(GatewayScript&, messenger_relay_protocol::IssueTokenRequest&);
    unsigned status;
    const char* text;
  };
  const Case cases[] = {
      {"pin does not parse",
       [](GatewayScript& s, auto&) { s.open_fault = GatewayOpenFault::PinUnparsable; }, 502,
       "gateway pin does not parse (TAVRIN_RELAY_GATEWAY_SPKI)"},
      {"not pinned", [](GatewayScript& s, auto&) { s.open_fault = GatewayOpenFault::NotPinned; },
       502, "gateway not pinned (set TAVRIN_RELAY_GATEWAY_SPKI)"},
      {"client fails",
       [](GatewayScript& s, auto&) { s.open_fault = GatewayOpenFault::Unavailable; }, 502,
       "gateway unavailable"},
      {"txid of 63 digits", [](GatewayScript&, auto& a) { a.txid.pop_back(); }, 401,
       "registration not confirmed on-chain"},
      {"gateway down",
       [](GatewayScript& s, auto&) { s.proof = base::fail(ProofFault::Unavailable); }, 502,
       "gateway unavailable: the registration could not be checked — this is not a refusal of "
       "the registration; retry"},
      {"not confirmed",
       [](GatewayScript& s, auto&) { s.proof = base::fail(ProofFault::NotConfirmed); }, 401,
       "registration not confirmed on-chain"},
      {"in the mempool",
       [](GatewayScript& s, auto&) { s.proof = base::fail(ProofFault::NotInBlock); }, 503,
       "registration not yet in a block: the gateway's node holds the transaction in its mempool "
       "— this is not a refusal of the registration; retry after the next block"},
      {"tombstone record",
       [](GatewayScript& s, auto& a) {
         // The commitment is the right one, so kind 3 alone must cause the refusal.
         s.proof = OnchainRegistration{3, registration_of(a).commitment};
       },
       401, "not a registration commitment"},
      {"other identity",
       [](GatewayScript& s, auto& a) {
         auto record = registration_of(a);
         // Flips one bit and keeps the length, so just the comparison can fail. For this identity
         // the first byte e3 becomes e2.
         record.commitment[0] ^= 1;
         s.proof = record;
       },
       401, "commitment does not bind to this identity"},
      {"index unreachable", [](GatewayScript& s, auto& a) { s.proof = registration_of(a); }, 502,
       "gateway unavailable (tombstone check)"},
      {"tombstoned",
       [](GatewayScript& s, auto& a) {
         s.proof = registration_of(a);
         // The registration itself is listed, so the second hit decides. Its odd capitals show
         // that the kind is matched without regard to case, and its txid "cd" that a tombstone
         // counts under a transaction other than the registration's.
         s.hits = std::vector<RegistrationHit>{{std::string(kTxid), "registration"},
                                               {"cd", "TombStone"}};
       },
       401, "registration deactivated (tombstone)"},
      {"listed under another txid only",
       [](GatewayScript& s, auto& a) {
         s.proof = registration_of(a);
         // The commitment has a hit, but not under the txid of the request. That counts as an
         // index lagging behind, hence 503 with a retry and not a 401.
         s.hits = std::vector<RegistrationHit>{{"cd", "registration"}};
       },
       503,
       "gateway's index does not list this registration: the tombstone check could not be made "
       "— this is not a refusal of the registration; retry once the gateway's index has caught "
       "up"},
  };
  for (const auto& c : cases) {
    // A new script, request copy and router per case keep one verdict from leaking into the next.
    GatewayScript script;
    auto request_body = ask;
    c.setup(script, request_body);
    auto router = route_table(object_store(), with_gateway(&script));
    Response answer = issue(*router, wire_json::to_json(request_body));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.text) << c.name;
  }
  GatewayScript script;
  script.proof = registration_of(ask);
  // The wanted hit stands second, after an unrelated txid, and is written "AB12" followed by kTxid
  // from its fifth digit on. A 200 thus needs a search through the whole list and a txid match
  // that ignores case.
  script.hits = std::vector<RegistrationHit>{{base::to_hex(base::as_bytes("x")), "registration"},
                                             {"AB12" + std::string(kTxid + 4), "registration"}};
  auto router = route_table(object_store(), with_gateway(&script));
  Response answer = issue(*router, wire_json::to_json(ask));
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body.size(), 256u);
}

TEST(RelayServerTokens, TheIdentitySignatureIsCheckedBeforeAnyGatewayRequest) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_GATEWAY_URL", "http://127.0.0.1:9");
  GatewayScript script;
  auto router = route_table(object_store(), with_gateway(&script));
  auto ask = good_request();
  // One byte short, so the signature cannot verify while the rest of the request stays good.
  ask.sig.pop_back();
  Response answer = issue(*router, wire_json::to_json(ask));
  EXPECT_EQ(answer.status, 401u);
  EXPECT_EQ(answer.body, "invalid identity signature");
  // Both FakeGateway methods raise the counter, so zero proves that neither a proof nor a lookup
  // was requested.
  EXPECT_EQ(script.asked.load(), 0);
  // This parses as JSON but lacks the layer_id that good_request sets. The answer is 400 and not
  // 401, so the form is judged before the signature.
  Response not_json =
      issue(*router, R"({"blind_msg":[1],"txid":"","identity_pubkey":[],"salt":[],"sig":[]})");
  EXPECT_EQ(not_json.status, 400u);
  EXPECT_EQ(not_json.body, "expected IssueTokenRequest json");
}

TEST(RelayServerTokens, FiftyTokensPerCommitment) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_GATEWAY_URL", "http://127.0.0.1:9");
  GatewayScript script;
  auto ask = good_request();
  script.proof = registration_of(ask);
  script.hits = std::vector<RegistrationHit>{{std::string(kTxid), "registration"}};
  auto router = route_table(object_store(), with_gateway(&script));
  auto body = wire_json::to_json(ask);
  // The same body is sent each time, so a repeated blinded message still uses up quota. Rounds 0
  // to 49 pass and the 51st request gets 429. ASSERT stops at the first failure, since the check
  // after the loop means nothing without fifty successes.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(issue(*router, body).status, 200u) << i;
  Response answer = issue(*router, body);
  EXPECT_EQ(answer.status, 429u);
  EXPECT_EQ(answer.body, "issuance quota reached");
}


// The real connector against a stand-in gateway on loopback that speaks the gateway's protocol.
namespace gw = messenger_gateway_client::testing;

std::string commitment_hits(std::string_view kind) {
  return R"({"registrations":[{"txid":")" + gw::kRecordTxid +
         R"(","height":500,"block_hash":"b","kind":")" + std::string(kind) +
         R"(","commitment_hex":")" + gw::kCommitmentHex + R"("}]})";
}

TEST(RelayServerTokenGateway, ProvesAndLooksUpThroughThePinnedClient) {
  EnvGuard env;
  // Made once, before the pin variable is touched. The pin must therefore be read no earlier than
  // the connect call, and each round sets or clears it first.
  auto connect = chain_gateway_connector();
  // The same checks run over plain HTTP without a pin and over TLS with the pin of the certificate
  // just made.
  for (bool tls : {false, true}) {
    std::optional<gw::FakeGateway> gateway;
    if (tls) {
      gateway.emplace(http::testing::TestCertificate::make({.common_name = "localhost"}));
      env.set("TAVRIN_RELAY_GATEWAY_SPKI", gateway->pin().to_hex());
    } else {
      gateway.emplace();
      env.unset("TAVRIN_RELAY_GATEWAY_SPKI");
    }
    gateway->answer_json("/tx/inclusion/" + gw::kRecordTxid, gw::inclusion_body({}));
    gateway->answer_json("/registrations/commitment/" + gw::kCommitmentHex,
                         commitment_hits("open"));
    // Surrounding blanks are trimmed, as by the start check.
    auto client = connect("  " + gateway->base() + " ");
    ASSERT_TRUE(client) << tls;
    auto proof = (*client)->prove_registration(gw::kRecordTxid);
    ASSERT_TRUE(proof) << tls;
    EXPECT_EQ(proof->kind, 1);
    EXPECT_EQ(base::to_hex(proof->commitment), gw::kCommitmentHex);
    auto hits = (*client)->lookup_commitment(gw::kCommitmentHex);
    ASSERT_TRUE(hits) << tls;
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].txid, gw::kRecordTxid);
    EXPECT_EQ((*hits)[0].kind, "open");
    // A 404 on lookup yields no value, not an empty list, so the caller can tell a failed check
    // from an index without hits.
    EXPECT_FALSE((*client)->lookup_commitment(std::string(64, 'e')));  // answered 404
  }
  // A pinned client refuses another key: the gateway counts as down.
  gw::FakeGateway other(http::testing::TestCertificate::make({.common_name = "localhost"}));
  other.answer_json("/tx/inclusion/" + gw::kRecordTxid, gw::inclusion_body({}));
  // A well-formed pin that is not this certificate's. Opening succeeds, and the mismatch shows up
  // only at the first request, as Unavailable.
  env.set("TAVRIN_RELAY_GATEWAY_SPKI", std::string(64, 'a'));
  auto pinned = connect(other.base());
  ASSERT_TRUE(pinned);
  EXPECT_EQ((*pinned)->prove_registration(gw::kRecordTxid).error(), ProofFault::Unavailable);

  // Not hex, so this pin already fails at opening, unlike the one above.
  env.set("TAVRIN_RELAY_GATEWAY_SPKI", "zz");
  EXPECT_EQ(connect(other.base()).error(), GatewayOpenFault::PinUnparsable);
  env.unset("TAVRIN_RELAY_GATEWAY_SPKI");
  // Without a pin, https is refused as NotPinned. Plain http to a named remote host is refused as
  // Unavailable, although the loopback address above was accepted without a pin.
  EXPECT_EQ(connect("https://gw.example").error(), GatewayOpenFault::NotPinned);
  EXPECT_EQ(connect("http://gw.example").error(), GatewayOpenFault::Unavailable);
}

TEST(RelayServerTokenGateway, NormalModeIssuanceAnswersTheGatewaysVerdicts) {
  EnvGuard env;
  gw::FakeGateway gateway;
  env.set("TAVRIN_RELAY_GATEWAY_URL", gateway.base());
  RelayServices services;
  services.issuer = test_issuer();
  services.gateway = chain_gateway_connector();
  auto router = route_table(object_store(), std::move(services));
  auto ask = good_request();
  // Points at the fixture's record, which proves correctly but commits to another identity. The
  // first case therefore gets past the proof and fails at the binding.
  ask.txid = gw::kRecordTxid;
  ask.sig = messenger_registration::record::sign_token_issue(filled_key(0x21), ask.blind_msg);
  // The two 404 cases differ just in the reason of the body: not_in_block becomes 503 and
  // transaction_not_found becomes 401. The status of the gateway alone does not settle the
  // verdict.
  struct Case {
    const char* name;
    gw::FakeAnswer inclusion;
    unsigned status;
    const char* text;
  };
  const Case cases[] = {
      // The record on chain binds another identity than the one asking.
      {"proven record of another identity", {.body = gw::inclusion_body({})}, 401,
       "commitment does not bind to this identity"},
      {"in the mempool", {.status = 404, .body = R"({"reason":"not_in_block"})"}, 503,
       "registration not yet in a block: the gateway's node holds the transaction in its mempool "
       "— this is not a refusal of the registration; retry after the next block"},
      {"unknown transaction", {.status = 404, .body = R"({"reason":"transaction_not_found"})"},
       401, "registration not confirmed on-chain"},
      {"a transaction without a record",
       {.body = gw::inclusion_body({.output_scripts = {"6a00"}})}, 401,
       "registration not confirmed on-chain"},
      {"gateway failing", {.status = 500, .body = "down"}, 502,
       "gateway unavailable: the registration could not be checked — this is not a refusal of "
       "the registration; retry"},
  };
  for (const auto& c : cases) {
    // Replaces the answer on the same path while the router stays the same.
    gateway.answer("/tx/inclusion/" + gw::kRecordTxid, c.inclusion);
    Response answer = issue(*router, wire_json::to_json(ask));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.text) << c.name;
  }
  auto paths = gateway.paths();
  // Five cases, five requests: the connector neither retries a failure nor reuses an earlier
  // verdict.
  EXPECT_EQ(std::ranges::count(paths, "/tx/inclusion/" + gw::kRecordTxid), 5);
}


// An open registration of identity 0x21 with salt 0x33.. on layer 0 (good_request's), built and
// hashed by Python (hashlib, and b3sum for the commitment): the record transaction and its id.
constexpr const char* kOwnCommitmentHex =
    "e3780dff3931d8fc0a8cd4ab19d4f4c1a87651b43908193cdd82e2f30d2ac8fb";
// Holds kOwnCommitmentHex and is itself repeated inside kOwnRecordTxHex, whose hash is
// kOwnRecordTxid. A change to one of the four constants means making the others again.
constexpr const char* kOwnRecordScriptHex =
    "6a4754524547010001e3780dff3931d8fc0a8cd4ab19d4f4c1a87651b43908193cdd82e2f30d2ac8fb"
    "2222222222222222222222222222222222222222222222222222222222222222";
constexpr const char* kOwnRecordTxHex =
    "0200000001aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0100000000ffffffff02"
    "0000000000000000496a4754524547010001e3780dff3931d8fc0a8cd4ab19d4f4c1a87651b43908193cdd82e2f3"
    "0d2ac8fb222222222222222222222222222222222222222222222222222222222222222250c30000000000001600"
    "14333333333333333333333333333333333333333300000000";
constexpr const char* kOwnRecordTxid =
    "5c078d3578138083f646da7828610d4bacfa692f2a131322ab10d5076642376a";

// The gateway's inclusion answer of that transaction, second in a block of two.
std::string own_inclusion_body() {
  namespace reg = messenger_registration::testing;
  // The record sits at index 1, after a generated filler. rev32 turns the displayed txid into the
  // reversed byte order that the merkle tree hashes.
  std::vector<messenger_gateway_client::Hash32> txids = {reg::make_txids(1, 0x6d)[0],
                                                       *messenger_gateway_client::rev32(kOwnRecordTxid)};
  auto header = reg::make_chain(1, gw::kBlockHeight)[0];
  // The generated header has to commit to these two txids before it is encoded, or the merkle
  // proof would not lead to its root. The {1} below marks the record's index as the proven one.
  header.merkle_root = reg::merkle_root(txids);
  return gw::inclusion_body(
      {.txid = kOwnRecordTxid,
       .proof_hex = base::to_hex(reg::encode(reg::merkleblock_parts(header, txids, {1}))),
       .output_scripts = {kOwnRecordScriptHex},
       .raw_tx_hex = kOwnRecordTxHex});
}

TEST(RelayServerTokenGateway, ARegistrationProvenByTheGatewayGetsItsTokens) {
  EnvGuard env;
  gw::FakeGateway gateway;
  env.set("TAVRIN_RELAY_GATEWAY_URL", gateway.base());
  RelayServices services;
  services.issuer = test_issuer();
  services.gateway = chain_gateway_connector();
  auto router = route_table(object_store(), std::move(services));
  auto ask = good_request();
  // Ties the constants made outside this program to the commitment computed here. Were they to
  // differ, the test would stop at this line and not later with a puzzling 401.
  ASSERT_EQ(base::to_hex(registration_of(ask).commitment), kOwnCommitmentHex);
  ask.txid = kOwnRecordTxid;
  // Set once, because the proof succeeds in all the cases and only the index answer varies.
  gateway.answer_json(std::string("/tx/inclusion/") + kOwnRecordTxid, own_inclusion_body());
  const std::string lookup = std::string("/registrations/commitment/") + kOwnCommitmentHex;
  // Builds one entry of the list; a case with two joins them with a comma. The commitment is the
  // same in each, so txid and kind alone decide.
  auto hit = [](std::string_view txid, std::string_view kind) {
    return R"({"txid":")" + std::string(txid) + R"(","height":500,"block_hash":"b","kind":")" +
           std::string(kind) + R"(","commitment_hex":")" + kOwnCommitmentHex + R"("})";
  };
  struct Case {
    const char* name;
    std::string registrations;
    unsigned status;
    std::string text;  // empty: the blind signature
  };
  const Case cases[] = {
      {"index behind", hit(std::string(64, 'f'), "open"), 503,
       "gateway's index does not list this registration: the tombstone check could not be made "
       "— this is not a refusal of the registration; retry once the gateway's index has caught "
       "up"},
      {"tombstoned", hit(kOwnRecordTxid, "open") + "," + hit(std::string(64, 'f'), "Tombstone"),
       401, "registration deactivated (tombstone)"},
      {"listed", hit(kOwnRecordTxid, "open"), 200, ""},
  };
  // The router is shared, so the 200 of the last case also shows that the tombstone refusal before
  // it is not remembered.
  for (const auto& c : cases) {
    gateway.answer_json(lookup, R"({"registrations":[)" + c.registrations + "]}");
    Response answer = issue(*router, wire_json::to_json(ask));
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (c.text.empty()) {
      EXPECT_EQ(answer.body.size(), 256u) << c.name;
    } else {
      EXPECT_EQ(answer.body, c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace messenger_relay_server
