// Registration lookups in the gateway's index and the confirmation of their candidates.
#include "messenger_gateway_client/registration_lookup.h"

#include <charconv>

#include "base/utf8.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/merkleblock.h"
#include "segwit_tx/transaction.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
namespace record = messenger_registration::record;

std::optional<record::OnchainRecord> record_in(base::ByteView script) {
  return record::decode_from_script(script);
}

// Uses explicit ranges, so the result does not depend on the locale. An empty string gives false,
// although the loop finds nothing wrong with it.
bool is_ascii_alnum(std::string_view text) {
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return !text.empty();
}

}  // namespace

// The reader supplies the number's text and `from_chars` converts it. Success requires that there
// is no error and that the end pointer reached the last character. For example, `1e400` does not
// fit a double, so it is reported as OutOfRange and not accepted.
base::Result<void, wire_json::JsonError> JsonFloat::read(wire_json::Reader& r, double& value) {
  auto number = TRY(r.read_number());
  auto [end, error] =
      std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
  if (error != std::errc() || end != number.text.data() + number.text.size())
    return base::fail(r.error(wire_json::JsonErrorKind::OutOfRange, "a number beyond f64"));
  return base::ok();
}

// Takes nothing from the index on its word alone: the record listed in the answer is first found,
// then the Merkle proof is checked for the txid, then the raw transaction is tied to that txid,
// and last the record is read again from the transaction's own outputs. The first failing step
// decides the error kind.
base::Result<ConfirmedRegistration, GatewayError> confirm_from_response(RawInclusion answer) {
  std::optional<record::OnchainRecord> listed;
  for (const auto& output : answer.outputs) {
    auto script = unhex(output.script_hex);
    // An output whose script is not hex is passed over, so it cannot spoil an answer that lists a
    // record in another output.
    if (!script) continue;
    // The assignment inside the condition is intended: the first output that decodes wins, and the
    // loop at the raw transaction uses the same rule, so both pick by the same order.
    if ((listed = record_in(*script))) break;
  }
  if (!listed) return base::fail(GatewayError(Kind::NoRecord));

  auto txid = rev32(answer.txid);
  if (!txid) return base::fail(GatewayError(Kind::Malformed));
  auto proof = unhex(answer.merkle_proof_hex);
  if (!proof) return base::fail(GatewayError(Kind::Malformed));
  auto inclusion =
      messenger_registration::merkleblock::parse_inclusion(*proof, *txid, answer.height);
  // A proof that parses still has to pass `verify_merkle`; the short circuit keeps the second call
  // away from an empty result.
  if (!inclusion || !inclusion->verify_merkle()) return base::fail(GatewayError(Kind::BadProof));

  auto raw = unhex(answer.raw_tx_hex);
  if (!raw) return base::fail(GatewayError(Kind::Malformed));
  auto tx = segwit_tx::parse_transaction(*raw);
  if (!tx) return base::fail(GatewayError(Kind::Malformed));
  // Binds the raw bytes to the txid the proof was checked for. Without it, a valid proof for one
  // transaction could accompany the bytes of another.
  if (segwit_tx::txid(*tx) != *txid) return base::fail(GatewayError(Kind::TxidMismatch));
  std::optional<record::OnchainRecord> carried;
  for (const auto& output : tx->outputs) {
    if ((carried = record_in(output.script_pubkey))) break;
  }
  if (!carried) return base::fail(GatewayError(Kind::NoRecord));
  // The index's listing and the transaction must tell the same story; the record returned below is
  // the one decoded from the transaction.
  if (*carried != *listed) return base::fail(GatewayError(Kind::BadProof));

  ConfirmedRegistration confirmed{.inclusion = std::move(*inclusion),
                                  .block_hash = std::move(answer.block_hash),
                                  .txid = std::move(answer.txid),
                                  .raw_tx_hex = std::move(answer.raw_tx_hex),
                                  .height = answer.height,
                                  .record = std::move(*carried)};
  for (auto& input : answer.inputs)
    confirmed.inputs.push_back(PrevoutRef{std::move(input.txid), input.vout,
                                          std::move(input.prev_script_hex), input.prev_value_sat});
  return confirmed;
}

// Splits errors into those that concern one candidate and those that end the whole search. A kind
// not listed here falls to the default and ends the search, so a new per-candidate kind has to be
// added to the list.
bool fails_only_the_hit(const GatewayError& error) {
  switch (error.kind()) {
    case Kind::Malformed:
    case Kind::NotConfirmed:
    case Kind::NotInBlock:
    case Kind::NoRecord:
    case Kind::BadProof:
    case Kind::TxidMismatch:
      return true;
    default:
      return false;
  }
}

// Tries the hits in order and stops at the first that confirms. With hits A, B and C, where A
// gives BadProof and B confirms, B is returned and C is not asked for.
base::Result<std::optional<ConfirmedRegistration>, GatewayError> first_confirmed(
    const std::vector<RegistrationHit>& hits, const ConfirmStep& confirm) {
  for (const auto& hit : hits) {
    auto confirmed = confirm(hit.txid);
    if (confirmed) return std::optional<ConfirmedRegistration>(std::move(confirmed).value());
    if (!fails_only_the_hit(confirmed.error())) return base::fail(confirmed.error());
  }
  // Success with an empty optional means that no hit was confirmed, whether the list was empty or
  // each one failed by itself. Their separate errors are dropped.
  return std::optional<ConfirmedRegistration>();
}

base::Result<RegistrationList, GatewayError> GatewayClient::registration_answer(
    const std::string& path, std::stop_token stop) const {
  return get_json<RegistrationList>(path, std::move(stop));
}

// Keeps just the hits; callers that need `completeness` or `truncated` must use
// `registration_answer`.
base::Result<std::vector<RegistrationHit>, GatewayError> GatewayClient::registration_list(
    const std::string& path, std::stop_token stop) const {
  return TRY(registration_answer(path, std::move(stop))).registrations;
}

base::Result<CommitmentLookup, GatewayError> GatewayClient::lookup_commitment(
    std::string_view commitment, std::stop_token stop) const {
  // Checked before the text is joined to the route, so nothing but 64 hex characters gets into the
  // path.
  if (!is_hex64(commitment)) return base::fail(GatewayError(Kind::Malformed));
  std::string lower = base::ascii_lower(commitment);
  RegistrationList answer =
      TRY(registration_answer("/registrations/commitment/" + lower, std::move(stop)));
  CommitmentLookup lookup{.completeness = std::move(answer.completeness),
                          .truncated = answer.truncated};
  for (auto& hit : answer.registrations) {
    // Hits for another commitment are dropped. Both sides are lowercased, so a difference in
    // letter case alone does not lose a hit.
    if (base::ascii_lower(hit.commitment_hex) == lower) lookup.hits.push_back(std::move(hit));
  }
  return lookup;
}

base::Result<std::vector<RegistrationHit>, GatewayError> GatewayClient::resolve_by_address(
    std::string_view address, std::stop_token stop) const {
  if (!is_ascii_alnum(address)) return base::fail(GatewayError(Kind::Malformed));
  auto hits =
      TRY(registration_list("/registrations/address/" + std::string(address), std::move(stop)));
  // A hit without an address is kept, since there is nothing to compare. The comparison is
  // case-sensitive, unlike the one for commitments.
  std::erase_if(hits, [&](const RegistrationHit& hit) {
    return !hit.address.empty() && hit.address != address;
  });
  return hits;
}

base::Result<ConfirmedRegistration, GatewayError> GatewayClient::confirm_registration(
    std::string_view txid, std::stop_token stop) const {
  return confirm_from_response(TRY(tx_inclusion(txid, std::move(stop))));
}

base::Result<std::optional<ConfirmedRegistration>, GatewayError>
GatewayClient::resolve_and_confirm_by_commitment(std::string_view commitment,
                                                 std::stop_token stop) const {
  // `stop` is copied and not moved here, because the lambda below needs it again for each
  // confirmation.
  CommitmentLookup lookup = TRY(lookup_commitment(commitment, stop));
  return first_confirmed(lookup.hits,
                         [&](const std::string& txid) { return confirm_registration(txid, stop); });
}

}  // namespace messenger_gateway_client
