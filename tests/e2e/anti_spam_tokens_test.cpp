// Filling a profile's anti-spam token pool through the dispatcher, as the page asks for it,
// from a real tavrin-relay-server on 127.0.0.1 whose issuer checks each registration with a
// loopback stand-in chain gateway (which also serves the roster that lists the relay): tokens
// issued, unblinded, stored and then spent by a real enqueue into a mailbox that demands one;
// the relay refusing an identity it cannot find registered, or one that proves the wrong
// layer; the relay's issuance quota running out in the middle of a batch; and a relay that
// answers garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_lib/network/token_acquisition.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "bindings_fixture.h"
#include "gateway_relay.h"
#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_registration/commitment.h"
#include "messenger_registration/record.h"
#include "messenger_registration/registration.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "network_fixture.h"

namespace e2e {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace reg = messenger_registration;
using base::testing::filled;
using Answer = std::pair<bool, std::string>;

constexpr std::string_view kMailbox = "bob-mailbox";
const base::Bytes kBobOwner = base::to_bytes(std::string_view("bob's owner token"));

// The recording unlock steps, made before the fixture's state.
struct StoredServices {
  app_lib::testing::RecordingUnlockSteps stored;
};

class AntiSpamTokensE2e : protected StoredServices,
                          public app_lib::commands::testing::BindingsFixture {
 protected:
  AntiSpamTokensE2e() : BindingsFixture(stored) {}

  void SetUp() override {
    // The relay's identity, read once from its store, so that the roster can list it.
    auto me = stored_relay_identity(relay_dir_.path());
    ASSERT_TRUE(me);
    auto shape = gwt::kV1;
    shape.relay_ids = {filled(0x11), *me};
    gwt::serve_boundary(gateway_, fixture::roster_chain(shape));
    relay_.emplace(gateway_relay_env(relay_dir_.path(), gateway_.base(), 60));
    ASSERT_TRUE(relay_->client);
    ASSERT_TRUE(relay_->says("membership=ROSTER_ACTIVE")) << relay_->process.out();
  }

  messenger_app::face::Profile& db() { return *state->lock()->db; }
  void put(std::string_view key, base::ByteView value) {
    ASSERT_TRUE(messenger_store::put_blob(store_of(db()), key, value).has_value());
  }
  void save_row(reg::Layer layer, const std::string& txid) {
    reg::Registration row{layer,
                          {reg::RegistrationStatus::Registered{
                              *reg::ChainProof::make(txid, reg_height_, base::Bytes{1})}}};
    ASSERT_TRUE(messenger_store::save_registration(store_of(db()), row).has_value());
  }

  // Opens an identity of `kind` at `rotation` whose open layer is registered, as the layer's
  // preparation leaves it, on the chain the gateway serves (and listed in its index), with the
  // relay as its relay. The open record's txid.
  std::string open_registered(std::string kind = "open", uint32_t rotation = 0) {
    unlock(kind);
    if (rotation > 0) {
      put("reg_rotation_index",
          std::array<uint8_t, 4>{uint8_t(rotation >> 24), uint8_t(rotation >> 16),
                                 uint8_t(rotation >> 8), uint8_t(rotation)});
    }
    const base::Bytes salt(32, 0x5a);
    put("reg_salt_open", salt);
    const auto identity =
        MUST(messenger_app::registration::account_identity_seedless(store_of(db())));
    auto commitment = reg::record::identity_commitment(identity.public_key_bytes(), salt, 1, 0);
    put("reg_expected_commitment_open", commitment);
    reg::record::OnchainRecord record{reg::record::OnchainRecord::Open{commitment, filled(0x22)}};
    auto block = gwt::record_block(base::to_hex(reg::record::op_return_script(record.encode())));
    gateway_.answer_json("/tx/inclusion/" + block.txid, block.inclusion_body);
    const std::string commitment_hex = base::to_hex(commitment);
    gateway_.answer_json("/registrations/commitment/" + commitment_hex,
                         R"({"registrations":[{"txid":")" + block.txid +
                             R"(","height":500,"block_hash":"b","kind":"open","commitment_hex":")" +
                             commitment_hex + R"("}]})");
    save_row(reg::Layer::Open, block.txid);
    use_relay(relay_->client->base());
    return block.txid;
  }
  void use_relay(const std::string& base) {
    ASSERT_TRUE(app_lib::save_relay_settings(messenger_app::face::core_session(), db(), base, false,
                                             "", false)
                    .has_value());
  }

  Answer acquire(std::string_view args) {
    return run("acquire_anti_spam_tokens", std::string(args));
  }
  Answer held() { return run("anti_spam_token_count", "{}"); }
  size_t gateway_asked(const std::string& path) {
    auto paths = gateway_.paths();
    return size_t(std::count(paths.begin(), paths.end(), path));
  }

  // Bob's mailbox on the relay, open only to senders who pay with a token.
  void mailbox_demanding_tokens() {
    ASSERT_TRUE(register_mailbox(*relay_->client, kMailbox, kBobOwner));
    ASSERT_TRUE(relay_->client->set_require_token({std::string(kMailbox), kBobOwner, true}));
  }
  // One envelope of this profile's written to bob's mailbox as a first delivery does it: the
  // relays that took it.
  uint64_t send_to_bob(std::string_view envelope_id) {
    auto request = MUST(messenger_app::messaging::enqueue_request_for_sealed(
        store_of(db()), kMailbox, envelope_id, base::Bytes(300, 0x42), 86'400));
    relay_receipts::WriteQuorum quorum({}, messenger_app::messaging::envelope_binding(request));
    const messenger_relay_client::RelayClient relays[] = {*relay_->client};
    auto backend = state->lock();
    return messenger_app::messaging::enqueue_over_swarm(
        std::span<const messenger_relay_client::RelayClient>(relays), store_of(*backend->db),
        request, quorum);
  }
  size_t bob_holds() {
    return MUST(relay_->client->poll_mailbox({std::string(kMailbox), kBobOwner, {}, 100})).size();
  }

  messenger_app::testing::TempDir relay_dir_;
  gwt::FakeGateway gateway_;
  std::optional<RunningRelay> relay_;
  uint64_t reg_height_ = 500;
};

TEST_F(AntiSpamTokensE2e, TokensAreIssuedStoredAndSpentByARealEnqueue) {
  const std::string txid = open_registered();
  mailbox_demanding_tokens();
  EXPECT_EQ(send_to_bob("before-tokens"), 0u) << "the mailbox takes nothing without a token";
  EXPECT_EQ(bob_holds(), 0u);

  EXPECT_EQ(acquire(R"({"count":3})"), (Answer{true, "3"}));
  EXPECT_EQ(held(), (Answer{true, "3"}));
  EXPECT_EQ(gateway_asked("/tx/inclusion/" + txid), 3u) << "each token's request proven anew";

  EXPECT_EQ(send_to_bob("paid"), 1u);
  EXPECT_EQ(bob_holds(), 1u);
  EXPECT_EQ(held(), (Answer{true, "2"})) << "exactly one token spent";

  // The pool refills on top of what it holds.
  EXPECT_EQ(acquire(R"({"count":1,"unread":true})"), (Answer{true, "1"}));
  EXPECT_EQ(held(), (Answer{true, "3"}));
}

TEST_F(AntiSpamTokensE2e, ARotatedIdentityProvesItsRegistrationWithTheKeyThatMadeIt) {
  // The open layer registered anew after two rotations: the relay binds the commitment to the
  // key of rotation 2, which must sign the requests.
  open_registered("open", 2);
  EXPECT_EQ(acquire(R"({"count":2})"), (Answer{true, "2"}));
  EXPECT_EQ(held(), (Answer{true, "2"}));
}

TEST_F(AntiSpamTokensE2e, TheRelaysQuotaRunningOutInTheBatchLeavesThePoolAsItWas) {
  open_registered();
  // 0 asks for one token.
  EXPECT_EQ(acquire(R"({"count":0})"), (Answer{true, "1"}));
  // 200 asks for 50, of which the relay grants this registration only 49 more: the 49 tokens
  // already obtained are not kept.
  EXPECT_EQ(acquire(R"({"count":200})"), (Answer{false, "RateLimited"}));
  EXPECT_EQ(held(), (Answer{true, "1"}));
}

TEST_F(AntiSpamTokensE2e, ARelayThatCannotFindTheRegistrationRefusesAndNothingIsStored) {
  struct Case {
    const char* name;
    const char* kind;
    std::function<void(const std::string& txid)> setup;
    std::string refusal;
  };
  const Case cases[] = {
      {"unknown to the chain", "open",
       [this](const std::string& txid) {
         gateway_.answer("/tx/inclusion/" + txid,
                         {.status = 404, .body = R"({"reason":"transaction_not_found"})"});
       },
       "Unauthorized"},
      {"still in the mempool", "open",
       [this](const std::string& txid) {
         gateway_.answer("/tx/inclusion/" + txid,
                         {.status = 404, .body = R"({"reason":"not_in_block"})"});
       },
       "Server(503)"},
      // The open record's transaction named as the private layer's registration: the relay
      // recomputes the commitment for layer 1, which the chain does not hold.
      {"the wrong layer", "private",
       [this](const std::string& txid) {
         put("reg_salt_private", base::Bytes(32, 0x5a));
         save_row(reg::Layer::Private, txid);
       },
       "Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string txid = open_registered(c.kind);
    c.setup(txid);
    EXPECT_EQ(acquire(R"({"count":4})"), (Answer{false, c.refusal}));
    EXPECT_EQ(held(), (Answer{true, "0"}));
    lock_backend(*state->lock());
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(root());
  }
}

TEST_F(AntiSpamTokensE2e, ArgumentsAndRefusalsBeforeTheRelay) {
  EXPECT_EQ(acquire(R"({"count":1})"), (Answer{false, "locked"}));
  const std::string frame = "invalid args `count` for command `acquire_anti_spam_tokens`: ";
  EXPECT_EQ(acquire("{}"), (Answer{false, frame + "command acquire_anti_spam_tokens missing "
                                                  "required key count"}));
  for (const char* bad :
       {R"({"count":-1})", R"({"count":1.5})", R"({"count":"3"})", R"({"count":null})"}) {
    auto answer = acquire(bad);
    EXPECT_FALSE(answer.first) << bad;
    EXPECT_TRUE(answer.second.starts_with(frame)) << bad << ": " << answer.second;
  }
  unlock("open");
  EXPECT_EQ(acquire(R"({"count":1})"),
            (Answer{false, "no commitment salt \u2014 this layer was never prepared"}));
  put("account_kind", base::as_bytes(std::string_view("ghost")));
  EXPECT_EQ(acquire(R"({"count":1})"),
            (Answer{false, std::string(app_lib::kTokensNeedRegistration)}));
  for (const auto& path : gateway_.paths()) EXPECT_FALSE(path.starts_with("/tx/")) << path;
}

TEST_F(AntiSpamTokensE2e, ARelayAnsweringGarbageGetsNoTokensStored) {
  open_registered();
  struct Case {
    const char* name;
    messenger_relay_client::testing::FakeAnswer answer;
    std::string refusal;
  };
  const Case cases[] = {
      {"a key that is no key", {.body = "\x30\x03garbage"}, "Encoding"},
      {"an HTML page", {.status = 200, .body = "<html>hello</html>"}, "Encoding"},
      {"a body beyond the cap", {.body = std::string(9 << 20, 'x')}, "Malformed"},
      {"a teapot", {.status = 418, .body = "short and stout"}, "RelayUnavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_relay_client::testing::FakeRelay garbage(c.answer);
    use_relay(garbage.base());
    EXPECT_EQ(acquire(R"({"count":2})"), (Answer{false, c.refusal}));
    EXPECT_EQ(held(), (Answer{true, "0"}));
  }
}

}  // namespace
}  // namespace e2e
