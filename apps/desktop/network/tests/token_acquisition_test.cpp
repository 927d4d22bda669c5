// Filling the token pool of a real profile from a loopback relay that runs a real blind-RSA
// issuer: the batch and its requests, the refusals before any request, and relays that fail in
// the middle of a batch or answer garbage, after which the pool is as it was.
#include "app_lib/network/token_acquisition.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "app_lib/network/token_commands.h"
#include "app_lib/network_operation.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_registration/registration.h"
#include "messenger_registration/token_issue.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_store/registration.h"
#include "messenger_store/tokens.h"
#include "messenger_tokens/issuer.h"
#include "network_fixture.h"

namespace app_lib {
namespace {

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_relay_client::testing::SeenRequest;

// The two ids differ so that a request shows which layer's registration it was built from. A test
// that compares txid would otherwise pass with the wrong layer.
constexpr const char* kOpenTxid = "open-registration-txid";
constexpr const char* kPrivateTxid = "private-registration-txid";

const messenger_tokens::Issuer& test_issuer() {
  // Created on first use and then shared by all tests in the process, so the key is generated
  // once. Initialisation of a function-local static is thread-safe, which matters because route()
  // calls this while answering requests. The key served, the blind signatures and the final
  // verification all have to come from this one issuer.
  static const auto issuer = messenger_tokens::Issuer::generate().value();
  return issuer;
}

// A relay whose issuer signs every well-signed request, unless `refuse` answers the n-th issue
// request (counting from 1) otherwise. The issue requests it got are kept in order.
class IssuingRelay {
 public:
  using Refusal = std::function<std::optional<FakeAnswer>(size_t n)>;

  explicit IssuingRelay(Refusal refuse = {})
      : refuse_(std::move(refuse)), relay_([this](const SeenRequest& r) { return route(r); }) {}

  std::string base() const { return relay_.base(); }
  std::vector<SeenRequest> requests() const { return relay_.requests(); }
  // Returns a copy made under the lock, so a test can walk the list while the relay is still able
  // to append to it.
  std::vector<messenger_relay_protocol::IssueTokenRequest> issued() const {
    std::lock_guard lock(mutex_);
    return issued_;
  }
  size_t count(std::string_view path) const {
    size_t n = 0;
    for (const auto& r : requests()) n += r.path == path;
    return n;
  }

 private:
  // Answers in a fixed order: the public key, 404 for other routes, 400 for a body that does not
  // parse, then the recorded request, the scripted refusal, the signature check and last the blind
  // signature. A request that fails to parse is neither recorded nor counted in n.
  FakeAnswer route(const SeenRequest& request) {
    if (request.method == "GET" && request.path == "/v1/tokens/pubkey") {
      auto der = test_issuer().public_der().value();
      return {.body = std::string(base::as_text(der))};
    }
    if (request.method != "POST" || request.path != "/v1/tokens/issue") return {.status = 404};
    auto ask = wire_json::from_json<messenger_relay_protocol::IssueTokenRequest>(
        std::string_view(request.body));
    if (!ask) return {.status = 400};
    size_t n;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the refusal and the signature check, so issued() includes the request that
      // was turned down. A refusal at n == 3 therefore leaves three entries, not two.
      issued_.push_back(*ask);
      n = issued_.size();
    }
    // Called after mutex_ is released: a refusal may take other locks, as the one that swaps the
    // open profile takes the state lock.
    if (refuse_) {
      if (auto answer = refuse_(n)) return *answer;
    }
    // Checks the request's signature for real, so a client that signs the wrong bytes or with
    // another key gets 401 instead of a token.
    if (!messenger_registration::record::verify_token_issue(ask->identity_pubkey, ask->blind_msg,
                                                            ask->sig))
      return {.status = 401};
    auto signature = test_issuer().blind_sign(ask->blind_msg).value();
    return {.body = std::string(base::as_text(signature))};
  }

  Refusal refuse_;
  mutable std::mutex mutex_;
  std::vector<messenger_relay_protocol::IssueTokenRequest> issued_;  // guarded by mutex_
  // Declared last because its handler uses the members above through the captured this: they are
  // constructed before it can receive a request and destroyed only after it is gone.
  FakeRelay relay_;
};

class TokenAcquisition : public testing::NetworkFixture {
 protected:
  // A fresh profile of `kind` in a directory of its own, opened as an unlock leaves it.
  void open_profile(std::string kind) {
    // The counter gives each call a new directory, so a loop that opens several profiles never
    // finds data from an earlier round. The seed is the same each time.
    auto dir = root() / ("identity-" + std::to_string(++profiles_));
    auto made = make_profile(dir, kind, testing::seed_of(7));
    // One lock covers both assignments, so no other thread can see the new database paired with
    // the previous directory.
    auto backend = state->lock();
    backend->db.emplace(std::move(made.db));
    backend->profile_dir = dir;
  }
  // Such a profile whose open (or private) layer is registered, using `base` as its relay.
  void registered(std::string kind, bool private_layer, const std::string& base) {
    // The order matters: register_layer and use_relay write into the database that open_profile
    // has just put into the state.
    open_profile(kind);
    register_layer(private_layer);
    use_relay(base);
  }
  void register_layer(bool private_layer) {
    // Salt and registration are separate records, and an acquisition needs both. The refusal test
    // writes the salt alone to reach the error for a missing registration.
    put(private_layer ? "reg_salt_private" : "reg_salt_open", private_layer ? "salt-p" : "salt-o");
    messenger_registration::Registration row{
        private_layer ? messenger_registration::Layer::Private
                      : messenger_registration::Layer::Open,
        {messenger_registration::RegistrationStatus::Registered{
            *messenger_registration::ChainProof::make(private_layer ? kPrivateTxid : kOpenTxid, 100,
                                                      base::Bytes{1})}}};
    // A failed ASSERT in a helper returns from the helper only; the test body carries on with the
    // failure recorded.
    ASSERT_TRUE(messenger_store::save_registration(store_of(*state->lock()->db), row).has_value());
  }
  void use_relay(const std::string& base) {
    ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), *state->lock()->db, base,
                                    false, "", false)
                    .has_value());
  }
  uint64_t pool() {
    return messenger_app::face::core_session()
        .relays()
        .anti_spam_token_count(*state->lock()->db)
        .value();
  }

  int profiles_ = 0;
};

TEST_F(TokenAcquisition, BatchOfEachSizeIsIssuedUnblindedAndStored) {
  // The requested count is clamped to 1..50: zero still asks for one token, and 51 or the largest
  // uint64_t asks for 50.
  EXPECT_EQ(token_batch_size(0), 1u);
  EXPECT_EQ(token_batch_size(1), 1u);
  EXPECT_EQ(token_batch_size(50), 50u);
  EXPECT_EQ(token_batch_size(51), 50u);
  EXPECT_EQ(token_batch_size(UINT64_MAX), 50u);

  IssuingRelay relay;
  registered("open", false, relay.base());
  struct Case {
    uint64_t count;
    uint64_t stored;
  };
  uint64_t held = 0;
  // The rounds share one profile, so the pool adds up: 1 after the first, 4 after the second, 54
  // after the third. This also shows that a later batch does not replace earlier tokens.
  for (Case c : {Case{0, 1}, Case{3, 3}, Case{200, 50}}) {
    auto answer = acquire_anti_spam_tokens(*state, c.count);
    ASSERT_TRUE(answer.has_value()) << c.count << ": " << answer.error();
    EXPECT_EQ(*answer, c.stored);
    held += c.stored;
    EXPECT_EQ(pool(), held);
  }
  EXPECT_EQ(relay.count("/v1/tokens/pubkey"), 3u) << "the key once per call";
  // One issue request per stored token, 54 in total; the relay signs a single blinded message per
  // request.
  ASSERT_EQ(relay.count("/v1/tokens/issue"), held);

  // Each request proves the open layer with the identity's own signature over its blinded
  // message, as JSON; every blinded message is different.
  std::set<base::Bytes> blinded;
  for (const auto& seen : relay.requests()) {
    if (seen.path == "/v1/tokens/issue") {
      EXPECT_EQ(seen.header("content-type"), "application/json");
    }
  }
  for (const auto& ask : relay.issued()) {
    EXPECT_EQ(ask.txid, kOpenTxid);
    EXPECT_EQ(ask.salt, base::to_bytes(std::string_view("salt-o")));
    EXPECT_EQ(ask.layer_id, 0);
    EXPECT_EQ(ask.identity_pubkey, relay.issued().front().identity_pubkey);
    EXPECT_EQ(ask.sig.size(), 64u);
    blinded.insert(ask.blind_msg);
  }
  // A set drops duplicates, so its size equals the number of requests only if no blinded message
  // was sent twice. A repeat would let the relay link two requests.
  EXPECT_EQ(blinded.size(), held);

  // What the pool hands out are finished tokens that verify under the issuer's key, and none
  // of them is one of the blinded messages the relay saw.
  auto der = test_issuer().public_der().value();
  for (uint64_t i = 0; i < held; ++i) {
    auto token = messenger_app::face::core_session()
                     .relays()
                     .take_anti_spam_token(*state->lock()->db)
                     .value();
    ASSERT_TRUE(token.has_value());
    // An ASSERT, because the randomizer is dereferenced in the verification below.
    ASSERT_TRUE(token->randomizer.has_value());
    EXPECT_EQ(token->nonce.size(), 32u);
    EXPECT_FALSE(blinded.contains(token->sig));
    EXPECT_TRUE(messenger_tokens::verify(der, {token->nonce, token->sig, *token->randomizer}));
  }
}

TEST_F(TokenAcquisition, PrivateAndVazovoIdentitiesProveThePrivateLayer) {
  for (const char* kind : {"private", "max"}) {
    IssuingRelay relay;
    registered(kind, true, relay.base());
    // The open layer is registered as well, so the checks below prove that the layer is chosen by
    // the account kind and not by which registration happens to exist.
    register_layer(false);
    auto answer = acquire_anti_spam_tokens(*state, 2);
    // A Vazovo identity reaches its relay through onion routes only, so without the onion
    // proxy no request goes out; with it (a SOCKS5 stand-in on loopback) every request goes
    // through the proxy.
    std::shared_ptr<http::testing::SocksLog> socks;
    std::optional<http::testing::LoopbackServer> proxy;
    if (std::string_view(kind) == "max") {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "Relay(ProxyRequired)");
      EXPECT_TRUE(relay.requests().empty());
      socks = std::make_shared<http::testing::SocksLog>();
      proxy.emplace(http::testing::socks5_handler(socks, [socks](http::testing::Connection& c) {
        http::testing::relay_to(socks->targets().back().port)(c);
      }));
      // The proxy is published in the state for the second attempt only and removed right after
      // it, since the local server behind this address ends with the loop round.
      state->lock()->arti.emplace("socks5h://127.0.0.1:" + std::to_string(proxy->port()), [] {});
      answer = acquire_anti_spam_tokens(*state, 2);
      state->lock()->arti.reset();
      ASSERT_FALSE(socks->targets().empty());
      // The ports logged by the proxy must be the relay's own, which shows that the connections it
      // carried were meant for this relay.
      for (const auto& target : socks->targets())
        EXPECT_TRUE(relay.base().ends_with(":" + std::to_string(target.port))) << target.port;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Exactly two for either kind: the attempt without a proxy added nothing to the relay's list.
    ASSERT_EQ(relay.issued().size(), 2u);
    for (const auto& ask : relay.issued()) {
      EXPECT_EQ(ask.txid, kPrivateTxid) << kind;
      EXPECT_EQ(ask.layer_id, 1) << kind;
      EXPECT_EQ(ask.salt, base::to_bytes(std::string_view("salt-p"))) << kind;
    }
    state->lock()->db.reset();
  }
}

TEST_F(TokenAcquisition, RefusalsBeforeAnyRequest) {
  IssuingRelay relay;
  // No profile has been opened yet, so the state holds no database, and that is reported before
  // anything else is looked at.
  EXPECT_EQ(acquire_anti_spam_tokens(*state, 1).error(), "locked");

  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string refusal;
  };
  const std::string need_registration(kTokensNeedRegistration);
  // Each case starts from a new private profile with a working relay and no registration, and its
  // setup changes only what leads to the named refusal. The expected texts thus also pin the order
  // of the checks: kind, salt, registration, relay.
  const Case cases[] = {
      {"no account kind",
       [this] {
         ASSERT_TRUE(messenger_store::delete_blob(store_of(*state->lock()->db), "account_kind")
                         .has_value());
       },
       need_registration},
      {"a kind of its own", [this] { put("account_kind", "ghost"); }, need_registration},
      {"a kind in capitals", [this] { put("account_kind", "Open"); }, need_registration},
      {"a kind that is not text", [this] { put("account_kind", "\xff\xfe"); }, need_registration},
      {"open layer never prepared", [this] { put("account_kind", "open"); },
       "no commitment salt \u2014 this layer was never prepared"},
      {"only the open layer, for a Vazovo identity",
       [this] {
         // The open layer is complete here, yet the missing private salt is reported: there is no
         // fallback to the other layer.
         put("account_kind", "max");
         register_layer(false);
       },
       "no commitment salt \u2014 this layer was never prepared"},
      {"private salt without its registration", [this] { put("reg_salt_private", "salt"); },
       "no registration for this layer"},
      {"no relay",
       [this] {
         // Registers the private layer first, since a missing salt would be refused before the
         // relay setting is reached.
         register_layer(true);
         ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), *state->lock()->db,
                                         "", false, "", false)
                         .has_value());
       },
       std::string(kTokenRelayMissing)},
      {"cleartext relay off loopback",
       [this] {
         register_layer(true);
         // Writes the stored settings directly, because save_relay_settings checks the address and
         // refuses plain http to a host that is not local. This shows that the acquisition does
         // not rely on that check alone.
         put(messenger_app::testing::kNetworkSettingsKey,
             R"({"relay_url":"http://relay.example"})");
       },
       "TlsPin(NoPin)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_profile("private");
    use_relay(relay.base());
    c.setup();
    EXPECT_EQ(acquire_anti_spam_tokens(*state, 5).error(), c.refusal);
    EXPECT_EQ(pool(), 0u);
    state->lock()->db.reset();
  }
  // One relay serves all the cases, so a single check after the loop covers every one of them.
  EXPECT_TRUE(relay.requests().empty());
  // Every lease was given back.
  EXPECT_TRUE(state->lock()->network_activity->admit_change({}).apply_now.has_value());
}

TEST_F(TokenAcquisition, RefusedAtOnceWhileARelayChangeWaits) {
  IssuingRelay relay;
  registered("open", false, relay.base());
  // The lease has to stay alive to the end of the test: it is what keeps the relay change waiting
  // instead of being applied at once.
  auto held = begin_network_operation(*state);
  ASSERT_TRUE(held.has_value());
  (void)state->lock()->network_activity->admit_change({.relay_address = "https://x.example"});
  EXPECT_EQ(acquire_anti_spam_tokens(*state, 1).error(), kNetworkChangeInProgress);
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(TokenAcquisition, AFailureInTheBatchStoresNothing) {
  const std::string other_key = [] {
    auto other = messenger_tokens::Issuer::generate().value();
    return std::string(base::as_text(other.public_der().value()));
  }();
  struct Case {
    const char* name;
    IssuingRelay::Refusal refuse;
    std::string error;
    // Equals the position of the failing request, as that one is recorded too. With 429 at the
    // third, two signatures were already given, the count is 3 and the pool still stays at 0.
    size_t issue_requests;
  };
  const Case cases[] = {
      {"rate limited at the third",
       [](size_t n) { return n == 3 ? std::optional<FakeAnswer>({.status = 429}) : std::nullopt; },
       "RateLimited", 3},
      {"refused registration", [](size_t) { return std::optional<FakeAnswer>({.status = 401}); },
       "Unauthorized", 1},
      {"server failure at the second",
       [](size_t n) { return n == 2 ? std::optional<FakeAnswer>({.status = 502}) : std::nullopt; },
       "Server(502)", 2},
      {"a signature of garbage",
       [](size_t n) {
         // The three signatures before this one are good, so the case shows that they are dropped
         // along with the bad one.
         return n == 4 ? std::optional<FakeAnswer>({.body = std::string(256, 'g')}) : std::nullopt;
       },
       "", 4},
      {"an empty signature", [](size_t) { return std::optional<FakeAnswer>({.body = ""}); }, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IssuingRelay relay(c.refuse);
    registered("open", false, relay.base());
    // Five is more than the latest failing position, 4, so a batch that went on after a failure
    // would show up as a higher request count.
    auto answer = acquire_anti_spam_tokens(*state, 5);
    ASSERT_FALSE(answer.has_value());
    // An empty expected text stands for an error from the signature step, of which only the
    // beginning is compared.
    if (c.error.empty()) {
      EXPECT_TRUE(answer.error().starts_with("Rsa(\"")) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(relay.issued().size(), c.issue_requests) << "no request after the failure";
    EXPECT_EQ(pool(), 0u);
    state->lock()->db.reset();
  }
}

TEST_F(TokenAcquisition, AnIssuerKeyOfGarbageOrAMissingRouteSendsNoIssueRequest) {
  struct Case {
    const char* name;
    FakeAnswer pubkey;
    std::string error;
  };
  const Case cases[] = {
      {"garbage key", {.body = "not a key at all"}, "Encoding"},
      {"empty key", {.body = ""}, "Encoding"},
      {"no token routes", {.status = 404}, "NotFound"},
      {"issuer not configured", {.status = 503, .body = "no issuer"}, "Server(503)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This relay gives the same answer on any path, so the key request is the one that fails, and
    // a single recorded request proves that no blinded message was sent.
    FakeRelay relay(c.pubkey);
    registered("open", false, relay.base());
    EXPECT_EQ(acquire_anti_spam_tokens(*state, 3).error(), c.error);
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(relay.requests().size(), 1u);
    EXPECT_EQ(relay.requests()[0].path, "/v1/tokens/pubkey");
    EXPECT_EQ(pool(), 0u);
    state->lock()->db.reset();
  }
}

TEST_F(TokenAcquisition, AProfileLockedOrLeftWhileTheRequestsRunGetsNoTokens) {
  for (bool another_opens : {false, true}) {
    SCOPED_TRACE(another_opens ? "another identity opened" : "locked");
    // Declared before the relay, whose handler writes to it by reference, so it outlives the
    // relay.
    std::optional<messenger_app::face::Profile> taken;
    // Runs while the acquisition waits for the answer to its second request. Taking the state lock
    // here works only because the acquisition does not hold that lock during its requests;
    // otherwise both sides would wait for each other.
    IssuingRelay relay([&](size_t n) -> std::optional<FakeAnswer> {
      if (n == 2) {
        auto backend = state->lock();
        taken = std::move(backend->db);
        // A moved-from optional still counts as holding a value, so without the reset the state
        // would look as if a profile were open.
        backend->db.reset();
        if (another_opens) {
          // The same database goes back under another directory. An acquisition that only checked
          // whether some database is open would store its tokens here, so the directory has to be
          // compared as well.
          backend->profile_dir = root() / "another-identity";
          backend->db = std::move(taken);
          // Leaves taken empty, so the code after the call does not put a moved-from profile back
          // into the state.
          taken.reset();
        }
      }
      // The request is still signed as usual, which leaves the profile change as the only reason
      // for the batch to fail.
      return std::nullopt;
    });
    registered("open", false, relay.base());
    EXPECT_EQ(acquire_anti_spam_tokens(*state, 3).error(), "locked");
    EXPECT_EQ(relay.issued().size(), 3u) << "the batch runs to its end";
    // In the locked case the profile is put back, because pool() needs an open database to count
    // its tokens.
    if (taken) state->lock()->db = std::move(taken);
    EXPECT_EQ(pool(), 0u);
    state->lock()->db.reset();
  }
}

// The demand for a sender token on the own mailbox: the owner's request as the relay reads it,
// and what each answer of the relay makes of the command.
TEST_F(TokenAcquisition, TokenDemandOnTheOwnMailboxAndTheRelaysAnswers) {
  struct Case {
    FakeAnswer answer;
    std::optional<std::string> error;
  };
  // A 200 alone is not enough: the body has to be JSON, whose value does not matter ({} and true
  // both pass), while an empty or non-JSON body is Malformed. A 403 is reported as Unauthorized.
  const Case cases[] = {
      {{.body = "{}"}, std::nullopt},      {{.body = "true"}, std::nullopt},
      {{.status = 403}, "Unauthorized"},   {{.body = ""}, "Malformed"},
      {{.body = "not json"}, "Malformed"}, {{.status = 500}, "Server(500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    SCOPED_TRACE(c.answer.body);
    FakeRelay relay(c.answer);
    open_profile("open");
    use_relay(relay.base());
    put("my_mailbox", "own-mailbox");
    put("owner_token", "own owner");
    auto set = set_require_token(*state, false);
    if (c.error) {
      EXPECT_EQ(set.error(), *c.error);
    } else {
      EXPECT_TRUE(set.has_value()) << set.error();
    }
    // Even a refused demand goes out once: only_request expects a single request, so a retry after
    // the 500 would fail here.
    SeenRequest seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/mailbox/require_token");
    // The mailbox travels as text but the owner token as an array of byte values, so "own owner"
    // begins 111,119,110,32. The comparison is exact, so member order and spacing count too.
    EXPECT_EQ(seen.body, R"({"mailbox":"own-mailbox","owner_token":[111,119,110,32,111,119,110,)"
                         R"(101,114],"require":false})");
    state->lock()->db.reset();
  }
}

}  // namespace
}  // namespace app_lib
