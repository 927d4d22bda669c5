// Registration cards of other accounts, fetched from a real relay process and checked against a
// loopback chain gateway that answers with real signed transactions, Merkle proofs and records:
// lookups by commitment and by wallet address, tombstones, gateways that vouch for nothing,
// lie about a record or an owner, or fail while candidates are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/registration_card.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "registrants.h"
#include "relay_process.h"

namespace {

namespace gwt = messenger_gateway_client::testing;
namespace registration = messenger_app::registration;
using e2e::chain_gateway;
using e2e::hit_json;
using e2e::inclusion_of;
using e2e::kIdentityJson;
using e2e::list_json;
using e2e::open_registrant;
using e2e::private_registrant;
using e2e::Registrant;
using registration::RegistrationCard;

const messenger_relay_client::TransportConfig kTransport{.timeout_secs = 3};

// One relay process serves the whole suite, while each test gets its own gateway. Published
// documents outlive the test that uploaded them, so each test takes fill bytes no other test uses,
// and thereby its own commitments.
class Cards : public ::testing::Test {
 protected:
  // When the relay does not start, the assertion leaves relay_ null, and the teardown's delete of
  // a null pointer does nothing.
  static void SetUpTestSuite() {
    auto started = e2e::start_plain_relay();
    ASSERT_TRUE(started.has_value()) << "the relay did not start";
    relay_ = new e2e::PlainRelay(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }

  // The qualified name is needed: inside the class, publish finds this one-argument member first.
  // The same holds for index below.
  static void publish(const Registrant& r) { e2e::publish(relay_->base, r); }
  void index(const Registrant& r, const std::string& kind = "open") {
    e2e::index(*gateway, r, kind);
  }

  // The key is a commitment in hex when by_commitment is true and a wallet address otherwise. An
  // empty relay_base means the suite's relay.
  base::Result<RegistrationCard, std::string> fetch(std::string_view key, bool by_commitment,
                                                    std::string relay_base = "") {
    return registration::fetch_registration_card(
        gateway->base(), registration::only_relay(relay_base.empty() ? relay_->base : relay_base),
        key, kTransport, by_commitment);
  }

  // Counts requests to the gateway, not to the relay, since the current gateway was made.
  // Replacing the gateway starts the count at zero.
  size_t asked(std::string_view prefix) const {
    auto paths = gateway->paths();
    return size_t(std::count_if(paths.begin(), paths.end(),
                                [&](const std::string& p) { return p.starts_with(prefix); }));
  }

  static e2e::PlainRelay* relay_;
  // GoogleTest builds a new fixture object per test, so answers and recorded paths never carry
  // over from one test to the next.
  std::unique_ptr<gwt::FakeGateway> gateway = chain_gateway();
};

e2e::PlainRelay* Cards::relay_ = nullptr;

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(Cards, OpenRegistrationByCommitment) {
  Registrant alice = open_registrant(0x41);
  publish(alice);
  // The answers are filed under the lower-case commitment, while the lookup below is given the
  // upper-case one.
  index(alice);
  // Asked in upper case: the card carries the commitment as given.
  auto card = MUST(fetch(upper(alice.commitment_hex), true));
  EXPECT_EQ(card, (RegistrationCard{
                      .mailbox = "mb-alice",
                      .identity_pubkey_hex = base::to_hex(alice.identity.public_key_bytes()),
                      .messaging_identity = std::string(kIdentityJson),
                      .commitment_hex = upper(alice.commitment_hex),
                      .height = gwt::kBlockHeight,
                      .is_private = false}));
}

TEST_F(Cards, PrivateRegistrations) {
  Registrant bob = private_registrant(0x42, true);
  publish(bob);
  index(bob, "private");
  auto card = MUST(fetch(bob.commitment_hex, true));
  EXPECT_EQ(card.mailbox, "mb-requests");
  EXPECT_EQ(card.identity_pubkey_hex, base::to_hex(bob.identity.public_key_bytes()));
  // A private registration yields no messaging identity: its card carries a request mailbox and a
  // request prekey instead of the open bundle's identity JSON.
  EXPECT_EQ(card.messaging_identity, "");
  EXPECT_TRUE(card.is_private);

  // Without a card hash there is nothing to fetch: no relay is asked (this one answers nobody).
  Registrant carol = private_registrant(0x43, false);
  // Carol is indexed but not published, since her record has no card hash to publish under. The
  // refusal must come from the record alone.
  index(carol, "private");
  EXPECT_EQ(fetch(carol.commitment_hex, true, "http://127.0.0.1:1").error(),
            registration::kInvitationOnly);
}

// A relay that cannot be reached does not end the search while another is left. The refusal names
// the relay failure when all were tried, and has its own text when the list was empty.
TEST_F(Cards, TheDocumentComesFromTheFirstOfTheRelaysThatHoldsIt) {
  Registrant bob = private_registrant(0x4f, true);
  publish(bob);
  index(bob, "private");
  const std::string unreachable = "http://127.0.0.1:1";
  const struct {
    const char* name;
    std::vector<std::string> relays;
    std::string refusal;  // empty: the card is found
  } cases[] = {
      {"an unreachable relay first", {unreachable, relay_->base}, ""},
      {"only unreachable relays", {unreachable, unreachable}, "RelayUnavailable"},
      {"no relay", {}, "no relay to fetch the registration's document from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // The lookup calls this with the id of the document it wants and gets the case's relays back;
    // noting each id shows how often and for what it was called.
    auto relays = [&](std::string_view blob_id) {
      asked.emplace_back(blob_id);
      return c.relays;
    };
    auto card = registration::fetch_registration_card(gateway->base(), relays, bob.commitment_hex,
                                                      kTransport, true);
    if (c.refusal.empty()) {
      ASSERT_TRUE(card) << card.error();
      EXPECT_EQ(card->mailbox, "mb-requests");
    } else {
      EXPECT_EQ(card.error(), c.refusal);
    }
    // Asked once, for the card the record names, in lower-case hex.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].size(), 64u);
    EXPECT_EQ(asked[0], base::ascii_lower(asked[0]));
  }
}

// Hits are tried in turn, and a hit counts only when its transaction is proven and its record
// holds the commitment asked for. What the index says about a hit is not enough.
TEST_F(Cards, TheFirstHitThatConfirmsForThisCommitmentWins) {
  Registrant alice = open_registrant(0x45);
  Registrant other = open_registrant(0x46);
  publish(alice);
  const std::string c = alice.commitment_hex;
  const std::string pending(64, 'e');
  // A hit still in the mempool, one whose record is another commitment's, then alice's.
  gateway->answer_json(
      "/registrations/commitment/" + c,
      list_json({hit_json(pending, 500, "open", c), hit_json(other.txid(), 500, "open", c),
                 hit_json(alice.txid(), 500, "open", c)}));
  gateway->answer("/tx/inclusion/" + pending,
                  {.status = 404, .body = R"({"reason":"not_in_block"})"});
  // This proof is valid for the other account's transaction, so only comparing the commitment
  // inside the record can rule the hit out.
  gateway->answer_json("/tx/inclusion/" + other.txid(), inclusion_of(other));
  gateway->answer_json("/tx/inclusion/" + alice.txid(), inclusion_of(alice));
  EXPECT_EQ(MUST(fetch(c, true)).identity_pubkey_hex,
            base::to_hex(alice.identity.public_key_bytes()));

  // Without alice's own transaction, the other record is never taken for hers.
  gateway->answer("/tx/inclusion/" + alice.txid(), {.status = 404});
  EXPECT_EQ(fetch(c, true).error(),
            registration::gateway_refusal_ru(messenger_gateway_client::GatewayError::status(404)));
  gateway->answer("/tx/inclusion/" + alice.txid(),
                  {.status = 404, .body = R"({"reason":"transaction_not_found"})"});
  EXPECT_EQ(fetch(c, true).error(), registration::kRegistrationNotVerified);
}

TEST_F(Cards, RefusalsOfTheCommitmentWalk) {
  Registrant alice = open_registrant(0x44);
  publish(alice);
  const std::string c = alice.commitment_hex;
  const std::string listed = list_json({hit_json(alice.txid(), 500, "open", c)});
  // Alice's transaction and record, under the Merkle proof of another transaction.
  const std::string forged_proof = gwt::inclusion_body(
      {.txid = alice.txid(),
       .proof_hex = gwt::merkle_proof_hex_between_fillers(std::string(64, 'e')),
       .output_scripts = {base::to_hex(
           messenger_registration::record::op_return_script(alice.onchain.encode()))},
       .raw_tx_hex = alice.tx.raw_hex});
  // inclusions_asked pins how far the walk got: 0 means it ended at the list, 1 that it went on to
  // ask for alice's proof.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, gwt::FakeAnswer>> answers;
    std::string expected;
    size_t inclusions_asked;
  };
  // A tombstone anywhere in the list ends the walk before a proof is asked for, even behind an
  // open hit and whatever the case of its kind. An empty list counts as an answer under
  // Unproven/Absence, but under Unproven/Partial it asks the user to retry, as a 503 does.
  const std::vector<Case> cases = {
      {"tombstoned",
       {{"/registrations/commitment/" + c,
         {.body = list_json({hit_json(alice.txid(), 500, "open", c),
                             hit_json(std::string(64, 'd'), 600, "TombStone", c)})}},
        {"/tx/inclusion/" + alice.txid(), {.body = inclusion_of(alice)}}},
       std::string(registration::kRegistrationTombstoned),
       0},
      {"vouched absence",
       {{"/registrations/commitment/" + c, {.body = list_json({}, "Unproven/Absence")}}},
       std::string(registration::kRegistrationNotVerified),
       0},
      {"unvouched absence",
       {{"/registrations/commitment/" + c, {.body = list_json({}, "Unproven/Partial")}}},
       "шлюз не ручается за пустой ответ (Unproven/Partial): регистрация не проверена — это не "
       "«не найдено», повторите",
       0},
      {"inclusion 503",
       {{"/registrations/commitment/" + c, {.body = listed}},
        {"/tx/inclusion/" + alice.txid(), {.status = 503}}},
       "шлюз недоступен (Status(503)): регистрация не проверена — это не «не найдено», повторите",
       1},
      {"a proof that does not place the transaction",
       {{"/registrations/commitment/" + c, {.body = listed}},
        {"/tx/inclusion/" + alice.txid(), {.body = forged_proof}}},
       std::string(registration::kRegistrationNotVerified), 1},
  };
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.name);
    // A new gateway for each case, so that answers and request counts of the case before do not
    // leak in.
    gateway = chain_gateway();
    for (const auto& [path, answer] : kase.answers) gateway->answer(path, answer);
    auto card = fetch(c, true);
    ASSERT_FALSE(card.has_value());
    EXPECT_EQ(card.error(), kase.expected);
    EXPECT_EQ(asked("/tx/inclusion/"), kase.inclusions_asked);
  }
}

// Each account fails at a different step: the first has a valid signature but an empty mailbox,
// the second a broken signature, the third a confirmed record whose document no relay holds.
TEST_F(Cards, RefusedDocuments) {
  Registrant no_mailbox = open_registrant(0x47, {.mailbox = ""});
  Registrant forged = open_registrant(0x48, {.break_signature = true});
  Registrant unpublished = open_registrant(0x49);
  // The relay accepts the bundle with the broken signature too, so refusing it is left to the
  // lookup.
  for (const Registrant* r : {&no_mailbox, &forged}) publish(*r);
  for (const Registrant* r : {&no_mailbox, &forged, &unpublished}) index(*r);
  EXPECT_EQ(fetch(no_mailbox.commitment_hex, true).error(), "card has no relay mailbox");
  EXPECT_EQ(fetch(forged.commitment_hex, true).error(),
            "bundle failed verification (signature / commitment / hash mismatch)");
  EXPECT_EQ(fetch(unpublished.commitment_hex, true).error(),
            "the relay " + relay_->base + " does not hold the registration's document (NotFound)");
  // 63 hex digits are one short of a 32-byte commitment, so the key itself is refused.
  EXPECT_EQ(fetch(std::string(63, 'a'), true).error(), "Malformed");
}

TEST_F(Cards, ByWalletAddressNewestActiveFirst) {
  Registrant alice = open_registrant(0x50);
  publish(alice);
  index(alice);
  const std::string old_c(64, '5'), retired_c(64, '9');
  // The heights come unsorted, 5, 9, 7, 12, so the lookup has to order them itself. The hit at 9
  // has an empty address, which does not exclude it, unlike the foreign address at 12.
  gateway->answer_json(
      "/registrations/address/" + alice.address,
      list_json({hit_json(std::string(64, '1'), 5, "open", old_c, alice.address),
                 hit_json(std::string(64, '2'), 9, "open", retired_c, ""),
                 hit_json(alice.txid(), 7, "open", alice.commitment_hex, alice.address),
                 hit_json(std::string(64, '3'), 12, "open", old_c, "ttav1someoneelse")}));
  // The address list still calls this registration open; its tombstone shows only in the list for
  // its commitment, so that list has to be asked for each candidate.
  gateway->answer_json("/registrations/commitment/" + retired_c,
                       list_json({hit_json(std::string(64, '4'), 10, "tombstone", retired_c)}));
  auto card = MUST(fetch(alice.address, false));
  EXPECT_EQ(card.commitment_hex, alice.commitment_hex);
  EXPECT_EQ(card.mailbox, "mb-alice");
  // The hit at 12 belongs to another address, the one at 9 is retired, 7 is taken, 5 never asked.
  auto paths = gateway->paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/registrations/commitment/" + old_c), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/registrations/commitment/" + retired_c), 1);
}

TEST_F(Cards, ByWalletAddressRefusals) {
  Registrant alice = open_registrant(0x51);
  publish(alice);
  index(alice);
  // A malformed address is refused before the registration index is asked at all.
  EXPECT_EQ(fetch("ttav1-bad", false).error(), "Malformed");
  EXPECT_EQ(asked("/registrations/"), 0u);

  // An empty list means the wallet never registered; a wallet whose registrations are all retired
  // gets a different refusal further down.
  gateway->answer_json("/registrations/address/" + alice.address, list_json({}));
  EXPECT_EQ(fetch(alice.address, false).error(), registration::kNoRegistrationForWallet);
  gateway->answer_json("/registrations/address/" + alice.address,
                       list_json({hit_json(alice.txid(), 7, "open", alice.commitment_hex)}));
  // The tombstone at 8 is absent from the address list above, which alone would make the
  // registration look active.
  gateway->answer_json(
      "/registrations/commitment/" + alice.commitment_hex,
      list_json({hit_json(alice.txid(), 7, "open", alice.commitment_hex),
                 hit_json(std::string(64, '4'), 8, "tombstone", alice.commitment_hex)}));
  EXPECT_EQ(fetch(alice.address, false).error(), registration::kNoActiveRegistrationForWallet);

  // Filed under someone else's wallet: the registration was paid by alice, not by mallory.
  Registrant mallory = open_registrant(0x52);
  // Replaces the list with the tombstone, which would otherwise stop the lookup before it reaches
  // the question of who paid.
  index(alice);
  gateway->answer_json(
      "/registrations/address/" + mallory.address,
      list_json({hit_json(alice.txid(), 7, "open", alice.commitment_hex, mallory.address)}));
  // The address in the hit is only the gateway's claim. Ownership follows from the input the
  // transaction spends, and that input carries alice's script.
  EXPECT_EQ(fetch(mallory.address, false).error(), registration::kAddressDoesNotOwn);

  // A gateway that misstates the amount spent: the signature no longer verifies.
  gateway->answer_json("/registrations/address/" + alice.address,
                       list_json({hit_json(alice.txid(), 7, "open", alice.commitment_hex)}));
  gateway->answer_json("/tx/inclusion/" + alice.txid(), inclusion_of(alice, 100001));
  EXPECT_EQ(fetch(alice.address, false).error(), registration::kAddressDoesNotOwn);
  // With the true amount of 100000 the same lookup succeeds, so the refusal before it came from
  // the amount alone.
  gateway->answer_json("/tx/inclusion/" + alice.txid(), inclusion_of(alice));
  EXPECT_EQ(MUST(fetch(alice.address, false)).commitment_hex, alice.commitment_hex);
}

// A gateway that is down yields the text asking to retry, while a 404 keeps the ordinary refusal
// text. The 503 case of the commitment walk shows that a server error is worded like an outage.
TEST(RegistrationCardTexts, CandidatesUnchecked) {
  using messenger_gateway_client::GatewayError;
  EXPECT_EQ(registration::candidates_unchecked(GatewayError(GatewayError::Kind::Unavailable)),
            "шлюз недоступен (Unavailable): регистрация не проверена — это не «не найдено», "
            "повторите");
  EXPECT_EQ(registration::candidates_unchecked(GatewayError::status(404)),
            registration::gateway_refusal_ru(GatewayError::status(404)));
}

}  // namespace
