/*
 * Checks TAVID names and what a gateway says about them, then leads from a name's owner to a
 * registration card. Each entry point that takes a name brings it to canonical form first, so
 * comparisons and addresses work on one spelling. tavid_name_query_url and tavid_answer_from_http
 * are the two halves of a lookup, and the request between them is the caller's. An accepted answer
 * carries the owner's key hash read from the reveal script. resolve_tavid_name takes such a hash,
 * derives the wallet address from it and looks up the registration filed there.
 */
#include "messenger_app/registration/tavid_lookup.h"

#include <algorithm>
#include <utility>

#include "base/debug_text.h"
#include "base/utf8.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/name_rules.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"

namespace messenger_app::registration {
namespace {

namespace tavid_name = messenger_onchain_pay::tavid_name;
using Fault = TavidLookupFault;
using FaultKind = TavidLookupFault::Kind;

base::Failure<Fault> fault(FaultKind kind, std::string text) {
  return base::fail(Fault{kind, std::move(text)});
}

bool bare_name_byte(char c) {
  // The slash, percent sign, question mark, dot and space are all outside this set, so a name that
  // passes stays a single path segment.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string display(const TavidLookupFault& fault) {
  switch (fault.kind) {
    case FaultKind::InvalidName:
      return "TAVID: invalid name — " + fault.text;
    case FaultKind::Unreachable:
      return "TAVID: could not ask the gateway — " + fault.text + " (this is NOT «no such name»)";
    case FaultKind::AnswerRefused:
      return "TAVID: the gateway's answer was refused — " + fault.text;
  }
  // Answers for a kind outside the three cases; the switch has no default of its own.
  return fault.text;
}

base::Result<std::string, std::string> canonical_tavid_name(std::string_view name) {
  // Trimming and lower-casing come before the rules, so "  AlIce_9\n" passes as "alice_9", and a
  // reserved name is caught in any letter case.
  std::string canonical = base::ascii_lower(base::trim(name));
  auto valid = tavid_name::validate_name(canonical);
  if (!valid) return base::fail("invalid TAVID name: " + tavid_name::display(valid.error()));
  return canonical;
}

base::Result<std::string, TavidLookupFault> tavid_name_query_url(std::string_view base,
                                                                 std::string_view name) {
  auto canonical = canonical_tavid_name(name);
  if (!canonical) return fault(FaultKind::InvalidName, std::move(canonical).error());
  // The rules already hold the alphabet to this; checked again because the name goes into an
  // address and nothing else may ever reach it.
  if (!std::all_of(canonical->begin(), canonical->end(), bare_name_byte)) {
    return fault(
        FaultKind::InvalidName,
        base::debug_quoted(*canonical) + " is not a bare TAVID name and will not be put in a URL");
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/tavid/name/" + *canonical;
}

base::Result<TavidNameAnswer, TavidLookupFault> tavid_answer_from_http(std::string_view name,
                                                                       uint16_t status,
                                                                       base::ByteView body) {
  auto canonical = canonical_tavid_name(name);
  if (!canonical) return fault(FaultKind::InvalidName, std::move(canonical).error());
  // Any status but 200, 404 included, means the question was not answered. A name is reported free
  // only from a body that parsed and says so.
  if (status != 200) {
    return fault(FaultKind::Unreachable, "the gateway answered HTTP " + std::to_string(status) +
                                             " instead of an index result");
  }
  auto wire = wire_json::from_json<TavidNameWire>(body);
  // A body that does not parse says nothing about the name, so it counts as Unreachable.
  // AnswerRefused is kept for answers that were read and contradict themselves or the question.
  if (!wire) {
    return fault(FaultKind::Unreachable,
                 "the gateway's answer did not parse: " + wire_json::display(wire.error()));
  }
  // The comparison is exact: an answer about "Alice" is refused when "alice" was asked.
  if (wire->name != *canonical) {
    return fault(FaultKind::AnswerRefused, "asked about " + base::debug_quoted(*canonical) +
                                               ", the gateway answered about " +
                                               base::debug_quoted(wire->name));
  }
  // Free carries the height the gateway had indexed, because the name is free only as far as that
  // index reaches.
  if (!wire->found) return TavidNameAnswer(tavid_answers::Free{wire->indexed_height});
  if (!wire->reveal) {
    return fault(FaultKind::AnswerRefused,
                 "reported the name as found and sent no reveal to prove it");
  }
  const TavidRevealWire& reveal = *wire->reveal;
  // This label is only text beside the script. The name inside the script is compared separately
  // in tavid_owner_from_reveal, and both must match.
  if (reveal.name != *canonical) {
    return fault(FaultKind::AnswerRefused, "the reveal record is labelled " +
                                               base::debug_quoted(reveal.name) + ", not " +
                                               base::debug_quoted(*canonical));
  }
  auto script = unhex(base::trim(reveal.reveal_script_hex));
  if (!script) return fault(FaultKind::AnswerRefused, "reveal_script_hex is not hex");
  auto owner = tavid_owner_from_reveal(*canonical, *script);
  if (!owner) return fault(FaultKind::AnswerRefused, std::move(owner).error());
  // The owner's hash comes from the decoded script. The txid, block hash, heights, vout and
  // later_claims are passed on as the gateway reported them.
  return TavidNameAnswer(tavid_answers::Taken{TavidNameHit{
      .name = std::move(*canonical),
      .txid = reveal.txid,
      .block_hash = reveal.block_hash,
      .reveal_script_hex = reveal.reveal_script_hex,
      .height = reveal.height,
      .later_claims = reveal.later_claims,
      .indexed_height = wire->indexed_height,
      .vout = reveal.vout,
      .owner_key_hash = *owner,
  }});
}

base::Result<KeyHash20, std::string> tavid_owner_from_reveal(std::string_view name,
                                                             base::ByteView script) {
  // The name is canonicalised here too because this function can be called on its own; a name that
  // is already canonical comes through unchanged.
  std::string canonical = TRY(canonical_tavid_name(name));
  auto record = tavid_name::parse_reveal_op_return(script);
  if (!record)
    return base::fail("not a TAVID name reveal: " + std::string(tavid_name::name(record.error())));
  // A well-formed reveal of another name proves nothing about this one, so its owner is not
  // returned.
  if (record->name != canonical) {
    return base::fail("this reveal registers the name " + base::debug_quoted(record->name) +
                      ", not " + base::debug_quoted(canonical));
  }
  return record->owner_key_hash;
}

base::Result<std::string, std::string> tavid_owner_address(const KeyHash20& key_hash,
                                                           std::string_view network_label) {
  auto network = parse_pay_network(network_label);
  // The same key hash gives different addresses on different networks, so an unknown label is an
  // error and has no default.
  if (!network) {
    return base::fail("unknown network label " + base::debug_quoted(network_label) +
                      ": refusing to derive an address on a guessed network (expected one of "
                      "mainnet, testnet, devnet, regtest — any letter case)");
  }
  auto address = messenger_onchain_pay::address_from_key_hash(key_hash, *network);
  if (!address) return base::fail(messenger_onchain_pay::debug(address.error()));
  return std::move(address).value();
}

base::Result<TavidResolution, std::string> resolve_tavid_name(
    std::string_view gateway_base, const DocumentRelays& relays,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::string_view name, const KeyHash20& owner_key_hash, std::stop_token stop) {
  // Both the name and the network label are checked before the first request goes out. The name
  // does not take part in the lookup: that the key hash belongs to it must have been established
  // by the caller, for example from a Taken answer.
  std::string canonical = TRY(canonical_tavid_name(name));
  std::string owner = TRY(tavid_owner_address(owner_key_hash, network_label));
  // Looking up by address makes fetch_registration_card run its ownership test, so a card comes
  // back only if the owner's address owns an input of the registration's transaction.
  RegistrationCard card = TRY(fetch_registration_card(gateway_base, relays, owner, transport,
                                                      /*by_commitment=*/false, std::move(stop)));
  return TavidResolution{std::move(canonical), std::move(owner), std::move(card), owner_key_hash};
}

}  // namespace messenger_app::registration
