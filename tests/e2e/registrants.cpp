/*
 * Builds test accounts from one fill byte, and the gateway and relay answers that let a lookup
 * confirm them. open_registrant and private_registrant sign a document, put its commitment and
 * hash into the on-chain record, and then have pay_for sign the transaction carrying that record.
 * index and inclusion_of turn the same Registrant into gateway JSON, and publish uploads its
 * document under the hash in the record. Record, transaction and answers agree unless a caller
 * breaks one on purpose, and a record changed after pay_for no longer matches the transaction.
 */
#include "registrants.h"

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_registration/commitment.h"
#include "messenger_relay_client/relay_client.h"

namespace e2e {

namespace gwt = messenger_gateway_client::testing;
namespace pay = messenger_onchain_pay;
namespace record = messenger_registration::record;

namespace {

constexpr std::array<uint8_t, 16> kSender = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

}  // namespace

base::Bytes seed_of(uint8_t fill) { return base::Bytes(32, fill); }

// Needs r.onchain in its final form, because the record is encoded into the transaction here. With
// another account's payer_seed, the spent output and the signature belong to that payer while the
// record stays r's.
void pay_for(Registrant& r, const base::Bytes& payer_seed) {
  auto owner = MUST(pay::derive_address(payer_seed, pay::PayNetwork::Testnet, 0, 0));
  // The output is invented, but its script is the payer's own, so the payer's key can sign for it.
  r.spent = pay::Utxo{.txid = std::string(64, 'c'),
                      .vout = 0,
                      .value = 100000,
                      .script = base::Bytes(owner.script.begin(), owner.script.end()),
                      .chain = 0,
                      .index = 0};
  std::vector<pay::Utxo> utxos = {r.spent};
  r.tx = MUST(pay::build_registration_tx_with_version(payer_seed, pay::PayNetwork::Testnet, utxos,
                                                      record::op_return_script(r.onchain.encode()),
                                                      1, 0, false));
}

Registrant open_registrant(uint8_t fill, const OpenOptions& options) {
  Registrant r{.identity = core_crypto::testing::filled_key(fill),
               .payment_seed = seed_of(fill)};
  r.address = MUST(pay::derive_address(r.payment_seed, pay::PayNetwork::Testnet, 0, 0)).text;
  record::OpenBundle bundle{.version = 1,
                            .layer_id = 1,
                            .identity_pubkey = base::Bytes(r.identity.public_key_bytes().begin(),
                                                           r.identity.public_key_bytes().end()),
                            .salt = base::Bytes(32, fill),
                            .prekey_bundle = base::to_bytes(kIdentityJson),
                            .relay_descriptor = base::to_bytes(options.mailbox)};
  bundle.sign(r.identity);
  // Flipped after signing but before the hash and the JSON are taken, so the record and the
  // published document describe the same damaged bundle.
  if (options.break_signature) bundle.identity_sig[0] ^= 1;
  const auto commitment = record::identity_commitment(bundle.identity_pubkey, bundle.salt,
                                                      bundle.version, bundle.layer_id);
  r.onchain.value = record::OnchainRecord::Open{commitment, bundle.bundle_hash()};
  r.document = wire_json::to_json(bundle);
  r.commitment_hex = base::to_hex(commitment);
  // Comes last because it encodes r.onchain, which must already hold the commitment and hash.
  pay_for(r, r.payment_seed);
  return r;
}

Registrant private_registrant(uint8_t fill, bool with_card) {
  Registrant r{.identity = core_crypto::testing::filled_key(fill),
               .payment_seed = seed_of(fill)};
  r.address = MUST(pay::derive_address(r.payment_seed, pay::PayNetwork::Testnet, 0, 0)).text;
  record::RequestCard card{.version = 2,
                           .layer_id = 2,
                           .identity_pubkey = base::Bytes(r.identity.public_key_bytes().begin(),
                                                          r.identity.public_key_bytes().end()),
                           .salt = base::Bytes(32, fill),
                           .request_mailbox = base::to_bytes("mb-requests"),
                           .request_prekey = base::Bytes(32, 3)};
  card.sign(r.identity);
  const auto commitment =
      record::identity_commitment(card.identity_pubkey, card.salt, card.version, card.layer_id);
  record::OnchainRecord::Private closed{commitment, std::nullopt};
  // Without a card the hash stays empty, although r.document still holds the card's JSON. Such a
  // registrant can be indexed but not published.
  if (with_card) closed.card_hash = card.card_hash();
  r.onchain.value = closed;
  r.document = wire_json::to_json(card);
  r.commitment_hex = base::to_hex(commitment);
  pay_for(r, r.payment_seed);
  return r;
}

// Values are pasted in without JSON escaping, so they must hold no quotes or backslashes. An empty
// address gives an empty field, not a missing one.
std::string hit_json(const std::string& txid, uint64_t height, const std::string& kind,
                     const std::string& commitment, const std::string& address) {
  return R"({"txid":")" + txid + R"(","vout":1,"height":)" + std::to_string(height) +
         R"(,"block_hash":"bh","kind":")" + kind + R"(","commitment_hex":")" + commitment +
         R"(","address":")" + address + "\"}";
}

std::string list_json(const std::vector<std::string>& hits, std::string_view answer_type) {
  std::string joined;
  // The comma goes before each hit except the first: two hits a and b become a,b and no hits leave
  // an empty array.
  for (const auto& hit : hits) joined += (joined.empty() ? "" : ",") + hit;
  return R"({"registrations":[)" + joined + R"(],"completeness":{"answer_type":")" +
         std::string(answer_type) + "\"}}";
}

// claimed_value changes only the amount stated for the input; the raw transaction stays as signed
// over 100000. Claiming 100001 therefore makes an answer whose signature does not fit its amount.
std::string inclusion_of(const Registrant& r, std::optional<uint64_t> claimed_value) {
  const std::vector<std::string> scripts = {
      base::to_hex(record::op_return_script(r.onchain.encode()))};
  const std::string inputs = R"([{"txid":")" + r.spent.txid + R"(","vout":0,"prev_script_hex":")" +
                             base::to_hex(r.spent.script) + R"(","prev_value_sat":")" +
                             std::to_string(claimed_value.value_or(r.spent.value)) + "\"}]";
  return gwt::inclusion_body({.txid = r.txid(),
                              .proof_hex = gwt::merkle_proof_hex_between_fillers(r.txid()),
                              .output_scripts = scripts,
                              .raw_tx_hex = r.tx.raw_hex,
                              .height = gwt::kBlockHeight,
                              .inputs_json = inputs});
}

std::unique_ptr<gwt::FakeGateway> chain_gateway() {
  auto gateway = std::make_unique<gwt::FakeGateway>();
  gateway->answer_json(
      "/server/info",
      gwt::server_info_body(
          "testnet", messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex));
  return gateway;
}

// A failed upload ends only this function, since ASSERT_TRUE returns from it; the calling test
// runs on with the failure recorded.
void publish(std::string_view relay_base, const Registrant& r) {
  auto relay = MUST(messenger_relay_client::RelayClient::with_transport(relay_base, {}));
  const auto* open = std::get_if<record::OnchainRecord::Open>(&r.onchain.value);
  // The blob id is the hash the record commits to: the bundle's for an open record, the card's for
  // a private one. A private record must have its card hash, as it is dereferenced unchecked.
  const std::string id =
      base::to_hex(open ? open->bundle_hash
                        : *std::get<record::OnchainRecord::Private>(r.onchain.value).card_hash);
  auto uploaded = relay.upload_registration_bundle(id, kSender, base::to_bytes(r.document));
  ASSERT_TRUE(uploaded.has_value());
}

// The hit and the inclusion answer must name the same txid and height. Calling this again puts the
// plain single-hit list back after a test has replaced it.
void index(gwt::FakeGateway& gateway, const Registrant& r, const std::string& kind) {
  gateway.answer_json(
      "/registrations/commitment/" + r.commitment_hex,
      list_json({hit_json(r.txid(), gwt::kBlockHeight, kind, r.commitment_hex, r.address)}));
  gateway.answer_json("/tx/inclusion/" + r.txid(), inclusion_of(r));
}

}  // namespace e2e
