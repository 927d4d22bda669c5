// The TavID lookup, find and resolve commands and the discovery commands, called through the
// dispatcher with JSON as the page calls them, over a real SQLCipher profile, a real relay
// process holding the owner's published bundle and a loopback chain gateway that answers with
// real reveal scripts, signed registration transactions and Merkle proofs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/encoding.h"
#include "base/placeholder.h"
#include "bindings_fixture.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/testing/tavid_ladder_answer.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_registration/record.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "registrants.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace pay = messenger_onchain_pay;
namespace registration = messenger_app::registration;
namespace tavid_name = messenger_onchain_pay::tavid_name;
using Answer = std::pair<bool, std::string>;

// An Answer pairs whether the command succeeded with its text: JSON on success, the message shown
// to the page on failure. This builds the failed kind, so a walk step can state the exact wording
// it expects.
Answer refused(std::string_view text) { return {false, std::string(text)}; }

// The key hash a reveal by this registrant carries: the hash inside the script of its first
// testnet payment address (0, 0). The first two script bytes are skipped because they are the
// opcode and the push length, not the hash. std::copy checks no bounds, so what follows them must
// fit a KeyHash exactly.
tavid_name::KeyHash owner_key_hash(const Registrant& r) {
  auto address = MUST(pay::derive_address(r.payment_seed, pay::PayNetwork::Testnet, 0, 0));
  tavid_name::KeyHash hash;
  std::copy(address.script.begin() + 2, address.script.end(), hash.begin());
  return hash;
}

// The nonce is fixed so that two calls with the same name and owner give the same hex. The tests
// rely on this: the script served by the gateway and the one expected in the answer are built by
// separate calls.
std::string reveal_hex(std::string_view name, const tavid_name::KeyHash& owner) {
  tavid_name::Nonce nonce;
  nonce.fill(0x77);
  return base::to_hex(messenger_registration::record::op_return_script(
      tavid_name::build_reveal_op_return_body(name, owner, nonce)));
}

// Sets up one chain of evidence that the tests follow or break at one link: name, reveal script,
// owner key hash, payment address, registration, commitment, and last the bundle on the relay. The
// relay process is shared by the suite, while the gateway and its recorded paths are new for each
// test, so path checks see that test's requests alone. SetUp leaves the profile locked; a test
// calls open_profile once it has checked what a command says before that.
class TavidCommands : public app_lib::commands::testing::BindingsFixture {
 protected:
  static void SetUpTestSuite() {
    auto started = start_plain_relay();
    // ASSERT returns from this function on failure, so the empty result is never dereferenced on
    // the next line.
    ASSERT_TRUE(started.has_value()) << "the relay did not start";
    relay_ = new PlainRelay(std::move(*started));
  }
  // The suite owns the relay through a raw pointer; deleting null is harmless when the start
  // failed.
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }

  void SetUp() override {
    publish(relay_->base, alice);
    index(*gateway, alice);
    // The owner found in a reveal is known by address, so this listing is the step from the name
    // to alice's registration. Tests that need an owner without a card answer the same path with
    // an empty list.
    gateway->answer_json("/registrations/address/" + alice.address,
                         list_json({hit_json(alice.txid(), gwt::kBlockHeight, "open",
                                             alice.commitment_hex, alice.address)}));
    name_answer("alice", alice);
  }

  // The index's answer that `name` was revealed by `owner`'s key.
  void name_answer(const std::string& name, const Registrant& owner) {
    // The txid and block hash are plain markers that the tests expect back unchanged. The owner
    // appears nowhere as a field: it can be learnt from the reveal script alone. Height 77 comes
    // back in the refusals of a taken name.
    gateway->answer_json(
        "/tavid/name/" + name,
        R"({"name":")" + name + R"(","found":true,"indexed_height":90,)" + R"("reveal":{"name":")" +
            name + R"(","txid":"tx","height":77,"block_hash":"bh","reveal_script_hex":")" +
            reveal_hex(name, owner_key_hash(owner)) + R"(","later_claims":1}})");
  }

  // An open profile with the gateway (and backup) and the relay set.
  void open_profile(std::string primary, std::string backup = "") {
    // Unlocking comes first because db() dereferences the open profile's database. An empty
    // primary stands for no gateway configured, even when a backup is given.
    unlock("open");
    MUST(registration::save_gateway(store_of(db()),
                                    {.url = std::move(primary), .backup_url = std::move(backup)}));
    use_relay(relay_->base);
  }

  // Needs an unlocked profile: the database pointer is dereferenced without a check.
  messenger_app::face::Profile& db() { return *state->lock()->db; }
  // An empty url means the profile has no relay of its own, which the refusal tests use.
  void use_relay(std::string url) {
    app_lib::testing::store_relay_settings(db(), app_lib::PersistedSettings{.relay_url = url});
  }

  static PlainRelay* relay_;
  // Bob is made from 0x62 in the tests that need a second owner, so that the two differ in keys,
  // address and commitment.
  Registrant alice = open_registrant(0x61);
  std::unique_ptr<gwt::FakeGateway> gateway = chain_gateway();
};

// Null until SetUpTestSuite has started the relay.
PlainRelay* TavidCommands::relay_ = nullptr;

// The contact card expected for a registrant. The height is written out as 500, while the
// gateway's hits are built with gwt::kBlockHeight, so the two have to agree. The mailbox default
// is the one in alice's published bundle.
std::string card_json(const Registrant& r, std::string_view mailbox = "mb-alice") {
  return R"({"mailbox":")" + std::string(mailbox) + R"(","identity_pubkey":")" +
         base::to_hex(r.identity.public_key_bytes()) + R"(","commitment":")" + r.commitment_hex +
         R"(","height":500,"is_request":false})";
}

// Goes through the states in order: locked, open without a gateway, then with one. Each earlier
// state must refuse before the next is set up.
TEST_F(TavidCommands, LookupAnswersWhatTheCheckedIndexSays) {
  walk({{"tavid_lookup_name", R"({"name":"alice"})", app_lib::commands::testing::kLocked}});
  open_profile("");
  walk({{"tavid_lookup_name", R"({"name":"alice"})", refused(registration::kNoGatewayConfigured)}});

  MUST(registration::save_gateway(store_of(db()), {.url = gateway->base()}));
  gateway->answer_json("/tavid/name/bob",
                       R"({"name":"bob","found":false,"reveal":null,"indexed_height":91})");
  const std::string owner = base::to_hex(owner_key_hash(alice));
  // "  ALICE " is trimmed and lowercased before it is asked for. The owner's hash and address and
  // the vout are not in the gateway's JSON, so the command adds them itself. Carol has no prepared
  // answer and gets a 404, which must read as a failed question and not as a free name; bob shows
  // the true not-found, with nulls and the index height.
  walk({
      {"tavid_lookup_name",
       R"({"name":"  ALICE "})",
       {true, R"({"status":"found","name":"alice","found":true,"owner_key_hash":")" + owner +
                  R"(","owner_address":")" + alice.address +
                  R"(","txid":"tx","vout":0,"height":77,"block_hash":"bh","reveal_script_hex":")" +
                  reveal_hex("alice", owner_key_hash(alice)) +
                  R"(","later_claims":1,"indexed_height":90})"}},
      {"tavid_lookup_name",
       R"({"name":"bob"})",
       {true, R"({"status":"not_found","name":"","found":false,"owner_key_hash":null,)"
              R"("owner_address":null,"txid":null,"vout":null,"height":null,"block_hash":null,)"
              R"("reveal_script_hex":null,"later_claims":0,"indexed_height":91})"}},
      {"tavid_lookup_name", R"({"name":"a b"})",
       refused("TAVID: invalid name — invalid TAVID name: name has invalid characters (allowed: "
               "a-z 0-9 - _)")},
      {"tavid_lookup_name", R"({"name":"carol"})",
       refused("TAVID: could not ask the gateway — the gateway answered HTTP 404 instead of an "
               "index result (this is NOT «no such name»)")},
      {"tavid_lookup_name",
       R"({})",
       {false,
        "invalid args `name` for command `tavid_lookup_name`: command tavid_lookup_name missing "
        "required key name"}},
  });
  // The malformed name was refused locally: no request for it reached the gateway.
  auto paths = gateway->paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/tavid/name/a b"), 0);
}

// The primary is a loopback port where nothing is expected to listen, and the backup is the
// working gateway, which does hold alice. A fall back to it would therefore turn these refusals
// into successes.
TEST_F(TavidCommands, OnlyThePrimaryGatewayIsAsked) {
  open_profile("http://127.0.0.1:1", gateway->base());
  walk({{"tavid_lookup_name", R"({"name":"alice"})",
         refused("TAVID: could not ask the gateway — the request did not complete: Unavailable "
                 "(this is NOT «no such name»)")}});
  auto find = run("tavid_find_name", R"({"name":"alice"})");
  EXPECT_FALSE(find.first);
  EXPECT_TRUE(find.second.starts_with("TAVID: could not ask the gateway")) << find.second;
  // One copy of the paths: begin() and end() of two copies would walk past the first.
  const auto asked = gateway->paths();
  // The error text alone would not show that the backup was left alone; its recorded paths do.
  EXPECT_TRUE(std::none_of(asked.begin(), asked.end(),
                           [](const std::string& p) { return p.starts_with("/tavid/"); }));
}

// A name the index holds is not quoted, so neither committed nor paid for: its claim would stay
// a later one. A free name, and one the index cannot answer for, are quoted as the price says.
TEST_F(TavidCommands, AQuoteOfANameTheChainHoldsSaysItIsTaken) {
  open_profile(gateway->base());
  gateway->answer_json("/tavid/ladder", gwt::Ladder().json());
  gateway->answer_json("/tavid/name/bob",
                       R"({"name":"bob","found":false,"reveal":null,"indexed_height":91})");
  // The commit must meet the same refusal as the quote, so a page that skips the quote cannot
  // commit to a taken name.
  walk({{"tavid_quote_name", R"({"name":"alice"})",
         refused("имя «alice» уже занято: его раскрыли в блоке 77 — выберите другое имя")},
        {"tavid_commit_name", R"({"name":"alice"})",
         refused("имя «alice» уже занято: его раскрыли в блоке 77 — выберите другое имя")}});
  // Bob is answered as not found and carol gets a 404. Both still get a quote, so an index that
  // cannot answer does not block a purchase.
  for (const char* name : {"bob", "carol"}) {
    auto quoted = run("tavid_quote_name", std::string(R"({"name":")") + name + "\"}");
    EXPECT_TRUE(quoted.first) << name << ": " << quoted.second;
  }
  // Neither the refused commit nor the quotes touched a transaction path.
  const auto asked = gateway->paths();
  EXPECT_TRUE(std::none_of(asked.begin(), asked.end(),
                           [](const std::string& p) { return p.starts_with("/tx/"); }));
}

TEST_F(TavidCommands, FindNameAddsTheOwnerAsAContact) {
  open_profile(gateway->base());
  gateway->answer_json("/tavid/name/bob", R"({"name":"bob","found":false,"indexed_height":91})");
  // A name the chain does not hold, told back as it was typed.
  walk({{"tavid_find_name", R"({"name":" Alice"})", {true, card_json(alice)}},
        {"tavid_find_name", R"({"name":" Bob "})",
         refused("В цепи нет имени «Bob». Проверьте написание; имя, которое сейчас заявляют, "
                 "появится, когда его раскрытие войдёт в блок, — поищите снова через минуту.")},
        {"discover_by_handle", R"({"handle":"Bob "})",
         refused(base::with_value(app_lib::kNameNotOnChain, "Bob"))},
        {"discover_by_handle", R"({"handle":"alice"})", {true, card_json(alice)}}});

  // Finding has a side effect: the contact's account key is stored under its mailbox, here
  // "mb-alice". A name match proves nothing about the person, so the trust starts as unverified.
  auto key = messenger_store::get_blob(store_of(db()),
                                       registration::contact_account_pubkey_key("mb-alice"));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(base::to_hex(*key), base::to_hex(alice.identity.public_key_bytes()));
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(db()), "mb-alice")),
            std::string(messenger_store::kTrustUnverified));
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(store_of(db()), "mb-alice")),
            base::to_bytes(kIdentityJson));
}

TEST_F(TavidCommands, FindNameRefusals) {
  open_profile(gateway->base());
  use_relay("");
  // "x" is also an invalid name, yet the missing relay is reported first. The same name is tried
  // again further down with a relay set and then gets the error about its length.
  walk({{"tavid_find_name", R"({"name":"alice"})", refused(app_lib::kRelayNotSet)},
        {"tavid_find_name", R"({"name":"x"})", refused(app_lib::kRelayNotSet)}});
  use_relay(relay_->base);

  // The name's owner has no registration yet, or only retired ones: said about the name.
  Registrant bob = open_registrant(0x62);
  name_answer("bob", bob);
  // The name resolves to bob's address, but an empty list there means no registration.
  gateway->answer_json("/registrations/address/" + bob.address, list_json({}));
  walk({{"tavid_find_name", R"({"name":"bob"})",
         refused("У владельца имени «bob» ещё нет регистрационной карточки: по имени его можно "
                 "будет найти, когда он зарегистрируется, а пока добавьте его по адресу или "
                 "карточке.")}});
  index(*gateway, bob);
  gateway->answer_json("/registrations/address/" + bob.address,
                       list_json({hit_json(bob.txid(), gwt::kBlockHeight, "open",
                                           bob.commitment_hex, bob.address)}));
  // The list by address still shows just the open hit. The tombstone stands in the list by
  // commitment, one block later, and it is what makes bob count as retired.
  gateway->answer_json(
      "/registrations/commitment/" + bob.commitment_hex,
      list_json({hit_json(bob.txid(), gwt::kBlockHeight, "open", bob.commitment_hex),
                 hit_json(std::string(64, '4'), gwt::kBlockHeight + 1, "tombstone",
                          bob.commitment_hex)}));
  walk({{"discover_by_handle", R"({"handle":"bob"})",
         refused(base::with_value(app_lib::kNameOwnerRetired, "bob"))}});

  walk({{"tavid_find_name", R"({"name":"x"})",
         refused("invalid TAVID name: name length 1 is reserved (§22.5) and cannot be "
                 "registered")}});

  // The name's owner is this very profile: nothing is stored.
  MUST(messenger_store::put_blob(store_of(db()), "my_mailbox", base::as_bytes("mb-alice")));
  // The profile's own mailbox was just set to alice's, so the card found is its own. The missing
  // key below shows that this is noticed before anything is written.
  walk({{"tavid_find_name", R"({"name":"alice"})", refused(app_lib::kThatIsYou)}});
  EXPECT_FALSE(messenger_store::get_blob(store_of(db()),
                                         registration::contact_account_pubkey_key("mb-alice"))
                   .has_value());

  // An index that names a reveal of another name is not believed.
  gateway->answer_json("/tavid/name/mallory",
                       R"({"name":"mallory","found":true,"indexed_height":90,"reveal":)"
                       R"({"name":"mallory","txid":"tx","height":77,"reveal_script_hex":")" +
                           reveal_hex("alice", owner_key_hash(alice)) + R"(","later_claims":0}})");
  // The JSON says "mallory" in both places, but the script inside it reveals "alice", and the
  // script decides.
  walk({{"tavid_find_name", R"({"name":"mallory"})",
         refused("TAVID: the gateway's answer was refused — this reveal registers the name "
                 "\"alice\", not \"mallory\"")}});

  // With no relay of its own saved, a look-up goes where a send goes: the swarm the profile
  // knows from the chain.
  MUST(messenger_store::put_blob(store_of(db()), "my_mailbox", base::as_bytes("mb-me")));
  // The own mailbox is "mb-me" by now, so alice is a stranger again. The first look-up fails with
  // neither a relay nor a swarm; storing a swarm that holds the same relay is the one change that
  // makes the next succeed.
  use_relay("");
  walk({{"tavid_find_name", R"({"name":"alice"})", refused(app_lib::kRelayNotSet)}});
  ASSERT_TRUE(
      messenger_app::swarm_routing::testing::store_swarm_of_bases(store_of(db()), {relay_->base}));
  walk({{"tavid_find_name", R"({"name":"alice"})", {true, card_json(alice)}},
        {"discover_by_handle", R"({"handle":"alice"})", {true, card_json(alice)}}});
}

// The page hands over the reveal script itself, so the index is not needed. A gateway still is, to
// get from the owner's address to the registration and its mailbox.
TEST_F(TavidCommands, ResolveTakesTheOwnerFromTheScript) {
  const std::string script = reveal_hex("alice", owner_key_hash(alice));
  // The script is judged before the profile: even while locked.
  walk({{"tavid_resolve_name", R"({"name":"alice","revealScriptHex":"6a0"})",
         refused("reveal_script_hex is not hex")},
        {"tavid_resolve_name", R"({"name":"alice","revealScriptHex":"zz"})",
         refused("reveal_script_hex is not hex")},
        {"tavid_resolve_name", R"({"name":"bob","revealScriptHex":")" + script + "\"}",
         refused(R"(this reveal registers the name "alice", not "bob")")},
        {"tavid_resolve_name", R"({"name":"alice","revealScriptHex":")" + script + "\"}",
         app_lib::commands::testing::kLocked}});
  open_profile("");
  walk({{"tavid_resolve_name", R"({"name":"alice","revealScriptHex":")" + script + "\"}",
         refused(app_lib::kNoGatewayForResolve)}});
  MUST(registration::save_gateway(store_of(db()), {.url = gateway->base()}));
  // The name's case and the blanks around the script, including the JSON-escaped newline, are
  // dropped before comparing.
  walk({{"tavid_resolve_name",
         R"({"name":"ALICE","revealScriptHex":"  )" + script + R"(\n"})",
         {true,
          R"({"name":"alice","owner_address":")" + alice.address + R"(","mailbox":"mb-alice"})"}}});
  // No name was looked up in the index, so the owner can have come from the script alone.
  auto paths = gateway->paths();
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                          [](const std::string& p) { return p.starts_with("/tavid/name/"); }),
            0);
}

TEST_F(TavidCommands, DiscoverRegistrationCard) {
  walk({{"discover_registration_card", R"({"byCommitment":true,"key":"x"})",
         app_lib::commands::testing::kLocked}});
  // A backup without a primary counts as no gateway at all.
  open_profile("", gateway->base());
  walk({{"discover_registration_card", R"({"byCommitment":true,"key":"x"})",
         refused(registration::kNoGatewayConfigured)}});
  MUST(registration::save_gateway(store_of(db()), {.url = gateway->base()}));
  // The same card is reached by commitment, with blanks around the key trimmed, and by address. A
  // string for byCommitment is refused while the arguments are read, not taken as true.
  walk({{"discover_registration_card",
         R"({"byCommitment":true,"key":"  )" + alice.commitment_hex + R"( "})",
         {true, card_json(alice)}},
        {"discover_registration_card",
         R"({"byCommitment":false,"key":")" + alice.address + "\"}",
         {true, card_json(alice)}},
        {"discover_registration_card",
         R"({"byCommitment":"yes","key":"k"})",
         {false,
          "invalid args `byCommitment` for command `discover_registration_card`: "
          "expected a boolean, found a string (at byte 0)"}}});
  // A blocked contact stays blocked.
  MUST(messenger_store::set_crypto_contact_trust(store_of(db()), "mb-alice",
                                                 messenger_store::kTrustBlocked, false));
  // The card is still returned for a blocked contact, but looking it up must not reset the trust
  // to unverified as a first find would set it.
  walk({{"discover_registration_card",
         R"({"byCommitment":true,"key":")" + alice.commitment_hex + "\"}",
         {true, card_json(alice)}}});
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(db()), "mb-alice")),
            std::string(messenger_store::kTrustBlocked));
}

}  // namespace
}  // namespace e2e
