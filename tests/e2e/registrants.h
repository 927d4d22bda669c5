// Accounts registered on a made-up chain, for tests of the registration lookups: an identity
// key, the open bundle or request card the record commits to (as the relay holds it), and the
// real signed registration transaction paid from the account's payment seed; the answers a
// chain gateway gives about them, and their documents published to a relay. Single-threaded
// test use.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core_crypto/signatures.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_registration/record.h"

namespace e2e {

// The identity JSON every open bundle here carries as its prekey bundle.
inline constexpr std::string_view kIdentityJson =
    R"({"ed25519_b64":"ZWQ=","curve25519_b64":"Y3Y="})";

struct Registrant {
  core_crypto::signatures::KeyPair identity;
  base::Bytes payment_seed;
  std::string address;  // the payment account's receive address (index 0, testnet)
  messenger_registration::record::OnchainRecord onchain{
      messenger_registration::record::OnchainRecord::Open{}};
  std::string document;  // the bundle's or card's JSON
  std::string commitment_hex;
  messenger_onchain_pay::SignedTx tx;
  messenger_onchain_pay::Utxo spent;  // the one output the transaction spends

  std::string txid() const { return tx.txid; }
};

base::Bytes seed_of(uint8_t fill);
// The transaction carrying `r.onchain`, spending an output of `payer_seed`'s receive address.
void pay_for(Registrant& r, const base::Bytes& payer_seed);

struct OpenOptions {
  std::string mailbox = "mb-alice";
  bool break_signature = false;
};
// Keys, salt and seed all made of `fill`.
Registrant open_registrant(uint8_t fill, const OpenOptions& options = {});
// A request card on "mb-requests"; the record names its hash only `with_card`.
Registrant private_registrant(uint8_t fill, bool with_card);

// One hit and one list of the gateway's registration index.
std::string hit_json(const std::string& txid, uint64_t height, const std::string& kind,
                     const std::string& commitment, const std::string& address = "");
std::string list_json(const std::vector<std::string>& hits,
                      std::string_view answer_type = "Proven/Presence");
// The inclusion answer of the registrant's transaction, its input's amount as claimed.
std::string inclusion_of(const Registrant& r, std::optional<uint64_t> claimed_value = {});

// A loopback gateway of the test process's accepted chain.
std::unique_ptr<messenger_gateway_client::testing::FakeGateway> chain_gateway();

// The document on the relay under its hash, as the registrant's own publication leaves it.
void publish(std::string_view relay_base, const Registrant& r);
// The gateway's index and inclusion answers for the registrant under its commitment.
void index(messenger_gateway_client::testing::FakeGateway& gateway, const Registrant& r,
           const std::string& kind = "open");

}  // namespace e2e
