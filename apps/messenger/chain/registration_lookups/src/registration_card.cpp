/*
 * Turns a wallet address or a commitment into a registration card, trusting the gateway for
 * candidates but checking them against the transactions. An address is first resolved to its
 * newest commitment without a tombstone, while a given commitment is only checked for one. Both
 * then go through confirm_commitment, which recomputes the commitment from the confirmed record.
 * For an address, the spent outputs must also show that the address owns an input of that
 * transaction. Only after these steps are the record's documents fetched from the relays, and the
 * commitment and height are added to the card last.
 */
#include "messenger_app/registration/registration_card.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "base/encoding.h"
#include "base/placeholder.h"
#include "base/utf8.h"
#include "card_documents.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/commitment_resolution.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/searchable_commitment.h"
#include "messenger_onchain_pay/ownership.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_registration/record.h"

namespace messenger_app::registration {
namespace {

namespace record = messenger_registration::record;
namespace relay = messenger_relay_client;
using gw::GatewayError;
using Kind = GatewayError::Kind;

bool alphanumeric(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range. The ranges are spelled out
  // so that the locale plays no part.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The first hit of `commitment` whose transaction confirms with a record of that commitment.
base::Result<gw::ConfirmedRegistration, std::string> confirm_commitment(
    const gw::GatewayClient& client, std::string_view commitment, std::stop_token stop) {
  auto lookup = client.lookup_commitment(commitment, stop);
  if (!lookup) return base::fail(candidates_unchecked(lookup.error()));
  // The recomputed hex is compared as text, so a commitment given as "AB12" must become "ab12" or
  // no hit would ever match.
  const std::string wanted = base::ascii_lower(commitment);
  for (const gw::RegistrationHit& hit : lookup->hits) {
    auto confirmed = client.confirm_registration(hit.txid, stop);
    if (!confirmed) {
      // An error that concerns this transaction alone moves on to the next hit. Any other ends the
      // search, so that a gateway that could not be read is not reported as a registration that
      // failed verification.
      if (gw::fails_only_the_hit(confirmed.error())) continue;
      return base::fail(candidates_unchecked(confirmed.error()));
    }
    // The hit is only the gateway's claim; what counts is the commitment computed from the record
    // in the confirmed transaction.
    if (hex(searchable_commitment(confirmed->record)) != wanted) continue;
    return std::move(confirmed).value();
  }
  // Reached when there were no hits, or when each was skipped by one of the two tests above.
  return base::fail(std::string(kRegistrationNotVerified));
}

// The commitment of the newest registration filed under `address` that is not tombstoned.
base::Result<std::string, std::string> active_commitment_of(const gw::GatewayClient& client,
                                                            std::string_view address,
                                                            std::stop_token stop) {
  // A malformed address is answered here, before any request is sent.
  if (!alphanumeric(address)) return base::fail(gw::debug(GatewayError(Kind::Malformed)));
  auto hits = client.resolve_by_address(address, stop);
  if (!hits) return base::fail(gw::debug(hits.error()));
  if (hits->empty()) return base::fail(std::string(kNoRegistrationForWallet));
  // Newest first, with the gateway's order kept among equal heights: 5, 9, 9 becomes 9, 9, 5.
  std::stable_sort(hits->begin(), hits->end(),
                   [](const auto& a, const auto& b) { return a.height > b.height; });
  for (const gw::RegistrationHit& hit : *hits) {
    // A failure here ends the whole search. Skipping the hit instead could hand back an older
    // registration while the state of the newest is unknown.
    auto vouched = TRY(vouched_commitment_hits(client, hit.commitment_hex, stop));
    // One tombstone among the vouched hits retires the commitment, and the next older one is
    // tried.
    if (std::any_of(vouched.begin(), vouched.end(), is_tombstone_hit)) continue;
    return hit.commitment_hex;
  }
  return base::fail(std::string(kNoActiveRegistrationForWallet));
}

}  // namespace

bool is_tombstone_hit(const gw::RegistrationHit& hit) {
  // Matches any kind that contains "tomb" in any letter case, such as "Tombstone".
  return base::ascii_lower(hit.kind).find("tomb") != std::string::npos;
}

std::string candidates_unchecked(const GatewayError& error) {
  // A read that may succeed later must not sound like a final answer, so it gets words of its own;
  // other errors get the general refusal text.
  if (error.is_retryable_read()) {
    return base::with_value(
        "шлюз недоступен ({}): регистрация не проверена — это не «не найдено», повторите",
        gw::debug(error));
  }
  return gateway_refusal_ru(error);
}

base::Result<void, std::string> require_address_ownership(std::string_view txid,
                                                          std::string_view raw_tx_hex,
                                                          std::span<const gw::PrevoutRef> spent,
                                                          std::string_view address) {
  // Each way to fail gives the same words, so missing data counts as not owned and never as a
  // pass.
  const auto refused = [] { return base::fail(std::string(kAddressDoesNotOwn)); };
  if (raw_tx_hex.empty() || spent.empty()) return refused();
  auto network = messenger_onchain_pay::network_from_address(address);
  if (!network) return refused();
  std::vector<messenger_onchain_pay::PrevOut> prevouts;
  prevouts.reserve(spent.size());
  for (const gw::PrevoutRef& input : spent) {
    auto script = unhex(input.prev_script_hex);
    // One script that is not hex refuses the whole list. Leaving it out would shift the later
    // outputs away from the inputs they belong to.
    if (!script) return refused();
    prevouts.push_back({std::move(*script), input.prev_value_sat});
  }
  if (!messenger_onchain_pay::tx_input_owned_by_address(txid, raw_tx_hex, prevouts, address,
                                                        *network))
    return refused();
  return base::ok();
}

base::Result<RegistrationCard, std::string> fetch_registration_card(
    std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
    const relay::TransportConfig& transport, bool by_commitment, std::stop_token stop) {
  auto client = first_contact::gateway_client(gateway_base, transport);
  if (!client) return base::fail(gw::debug(client.error()));

  std::string commitment;
  if (by_commitment) {
    auto vouched = TRY(vouched_commitment_hits(*client, key, stop));
    // The address path makes this test while it picks the commitment; a commitment given directly
    // needs it here.
    if (std::any_of(vouched.begin(), vouched.end(), is_tombstone_hit))
      return base::fail(std::string(kRegistrationTombstoned));
    commitment = std::string(key);
  } else {
    commitment = TRY(active_commitment_of(*client, key, stop));
  }

  gw::ConfirmedRegistration confirmed = TRY(confirm_commitment(*client, commitment, stop));
  if (!by_commitment) {
    // The gateway's id matched the transaction's apart from letter case; the ownership test
    // compares it byte for byte with the transaction's own, which is lower case.
    TRY(require_address_ownership(base::ascii_lower(confirmed.txid), confirmed.raw_tx_hex,
                                  confirmed.inputs, key));
  }

  // This preset failure stands when the record is neither open nor private.
  base::Result<RegistrationCard, std::string> card =
      base::fail(std::string("resolved record is not a discoverable registration"));
  if (const auto* open = std::get_if<record::OnchainRecord::Open>(&confirmed.record.value)) {
    card = open_card(confirmed.record, *open, relays, transport, stop);
  } else if (const auto* closed =
                 std::get_if<record::OnchainRecord::Private>(&confirmed.record.value)) {
    card = request_card(confirmed.record, *closed, relays, transport, stop);
  }
  if (!card) return card;
  card->commitment_hex = std::move(commitment);
  card->height = confirmed.height;
  return card;
}

}  // namespace messenger_app::registration
