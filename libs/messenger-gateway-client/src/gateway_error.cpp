/*
 * Builds the gateway client's errors, says which may be retried, and turns them into text. The
 * factories set a kind together with the data its text needs, and display and debug read that data
 * back by kind. display writes a sentence for a person, while debug writes the kind's name with
 * its fields. A new kind therefore needs a case in name_of and display, and one in debug if it
 * carries data.
 */
#include "messenger_gateway_client/gateway_error.h"

#include <algorithm>

#include "base/debug_text.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;

// There is no default case, so a compiler with switch warnings can point out a kind that was added
// to the enum but not here. "Unknown" covers a value outside the listed ones.
std::string_view name_of(Kind kind) {
  switch (kind) {
    case Kind::ProxyRequired:
      return "ProxyRequired";
    case Kind::Unavailable:
      return "Unavailable";
    case Kind::Status:
      return "Status";
    case Kind::Malformed:
      return "Malformed";
    case Kind::NotConfirmed:
      return "NotConfirmed";
    case Kind::NotInBlock:
      return "NotInBlock";
    case Kind::NoRecord:
      return "NoRecord";
    case Kind::BadProof:
      return "BadProof";
    case Kind::InsecureTransport:
      return "InsecureTransport";
    case Kind::ChainMismatch:
      return "ChainMismatch";
    case Kind::GenesisMismatch:
      return "GenesisMismatch";
    case Kind::RetiredChain:
      return "RetiredChain";
    case Kind::SpkiPinMismatch:
      return "SpkiPinMismatch";
    case Kind::SpkiPinUnproven:
      return "SpkiPinUnproven";
    case Kind::SpkiPinMissing:
      return "SpkiPinMissing";
    case Kind::TxidMismatch:
      return "TxidMismatch";
    case Kind::ChainUnbound:
      return "ChainUnbound";
    case Kind::ChainBelowWorkFloor:
      return "ChainBelowWorkFloor";
    case Kind::CheckpointUnanchored:
      return "CheckpointUnanchored";
    case Kind::UnverifiedHeaderChain:
      return "UnverifiedHeaderChain";
    case Kind::RosterMismatch:
      return "RosterMismatch";
    case Kind::TavidLadderRefused:
      return "TavidLadderRefused";
  }
  return "Unknown";
}

}  // namespace

// Sets the kind alone, which is enough for errors without data. Kinds that carry data go through
// the factories below, or their text would show default values. The conversion is implicit, which
// lets build_error return a plain Kind.
GatewayError::GatewayError(Kind kind) : kind_(kind) {}

GatewayError GatewayError::status(uint16_t code) {
  GatewayError e(Kind::Status);
  e.status_ = code;
  return e;
}

// The name has to stay valid as long as the error; check_genesis passes the label held in the
// profile table for that reason.
GatewayError GatewayError::retired_chain(std::string_view name) {
  GatewayError e(Kind::RetiredChain);
  e.fixed_text_ = name;
  return e;
}

// An empty presented value means that no certificate could be read. It stays distinct from a key
// that was read and differs: display words it separately and debug prints None.
GatewayError GatewayError::spki_pin_mismatch(std::string pinned,
                                             std::optional<std::string> presented) {
  GatewayError e(Kind::SpkiPinMismatch);
  e.pinned_ = std::move(pinned);
  e.presented_ = std::move(presented);
  return e;
}

GatewayError GatewayError::spki_pin_unproven(std::string pinned) {
  GatewayError e(Kind::SpkiPinUnproven);
  e.pinned_ = std::move(pinned);
  return e;
}

// Both arguments have the same type, so swapping them would compile and silently reverse the
// message: first the work found, then the work needed.
GatewayError GatewayError::chain_below_work_floor(u128 have, u128 need) {
  GatewayError e(Kind::ChainBelowWorkFloor);
  e.have_ = have;
  e.need_ = need;
  return e;
}

// Takes a short fixed reason, such as the checkpoint audit's cursor mismatch, which display adds
// to the end of its sentence.
GatewayError GatewayError::unverified_header_chain(std::string_view detail) {
  GatewayError e(Kind::UnverifiedHeaderChain);
  e.fixed_text_ = detail;
  return e;
}

GatewayError GatewayError::roster_mismatch(std::string_view detail) {
  GatewayError e(Kind::RosterMismatch);
  e.fixed_text_ = detail;
  return e;
}

// Keeps the whole refusal instead of its text, so display and debug can each format it in their
// own way.
GatewayError GatewayError::tavid_ladder_refused(tavid_ladder::TavidLadderRefusal refusal) {
  GatewayError e(Kind::TavidLadderRefused);
  e.ladder_refusal_ = std::move(refusal);
  return e;
}

// True for Unavailable and for statuses 500 to 599. A 404 is not retried, and neither are pin,
// chain or proof failures, which are verdicts on what the gateway sent or showed.
bool GatewayError::is_retryable_read() const {
  return kind_ == Kind::Unavailable || (kind_ == Kind::Status && status_ >= 500 && status_ <= 599);
}

// Written by hand because std::to_string has no standard overload for 128-bit integers. Digits
// come out lowest first and are then reversed: 305 is collected as "503". Zero needs its own
// return, as the loop would leave an empty string.
std::string decimal(u128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out += char('0' + int(value % 10));
    value /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The profiles serve only the two wrong-chain messages, which list the accepted genesis hashes.
// For a client with its own table, pass that table here, or the list will describe the
// process-wide one.
std::string display(const GatewayError& e, const ChainProfiles& profiles) {
  std::string text(e.fixed_text());
  switch (e.kind()) {
    case Kind::ProxyRequired:
      return "proxy required but not configured/invalid";
    case Kind::Unavailable:
      return "gateway unavailable";
    case Kind::Status:
      return "gateway returned HTTP " + std::to_string(e.status_code());
    case Kind::Malformed:
      return "malformed gateway response";
    case Kind::NotConfirmed:
      return "transaction not confirmed / not found";
    case Kind::NotInBlock:
      return "transaction is in the mempool, not yet in a block: no inclusion proof yet";
    case Kind::NoRecord:
      return "no registration record in the transaction";
    case Kind::BadProof:
      return "inclusion proof did not verify";
    case Kind::InsecureTransport:
      return "insecure transport: cleartext http to a non-loopback host is refused";
    case Kind::ChainMismatch:
      return "gateway response is bound to a different chain/network";
    case Kind::GenesisMismatch:
      return "gateway is on a different chain: its genesis is not one this build accepts. "
             "Принимаются: " +
             profiles.accepted_genesis_summary();
    case Kind::RetiredChain:
      return "gateway is on " + text +
             ", a chain this build no longer accepts (replaced by the 0.3.0 reset). "
             "Принимаются: " +
             profiles.accepted_genesis_summary();
    case Kind::SpkiPinMismatch:
      return "gateway TLS key is not the pinned one: pinned SPKI " + e.pinned() + ", presented " +
             e.presented().value_or("no readable certificate");
    case Kind::SpkiPinUnproven:
      return "gateway showed the pinned TLS certificate (" + e.pinned() +
             ") but did not prove it holds its key";
    case Kind::SpkiPinMissing:
      return "gateway TLS key is not pinned: a gateway off loopback and off .onion is reached "
             "only with its SPKI pin (the bootstrap file's spki_sha256)";
    case Kind::TxidMismatch:
      return "gateway returned a proof for a different txid than requested";
    case Kind::ChainUnbound:
      return "no chain bound: pin the chain's genesis (with_chain) or a release-signed "
             "checkpoint";
    case Kind::ChainBelowWorkFloor:
      return "chain below the client's work floor: walked " + decimal(e.have()) + ", floor is " +
             decimal(e.need());
    case Kind::CheckpointUnanchored:
      return "inclusion proof does not anchor to the pinned chain checkpoint";
    case Kind::UnverifiedHeaderChain:
      return "could not verify the proof's block from the trusted anchor: " + text;
    case Kind::RosterMismatch:
      return "the gateway's roster did not survive recomputation: " + text;
    // The refusal is tested before use because an error made from the bare kind holds none; the
    // sentence then ends after the colon.
    case Kind::TavidLadderRefused:
      return "the gateway's TAVID price ladder is refused: " +
             (e.ladder_refusal() ? tavid_ladder::display(*e.ladder_refusal()) : std::string());
  }
  // Reached only by a kind value outside the cases above.
  return "gateway error";
}

// Uses the process-wide table as it stands when the text is made, not when the error arose.
std::string display(const GatewayError& error) { return display(error, chain_profiles()); }

// Gives a compact form for logs and tests: status 503 becomes "Status(503)", and a chain with work
// 5 under a floor of 9 becomes "ChainBelowWorkFloor { have: 5, need: 9 }". Texts are quoted, so
// their limits stay visible.
std::string debug(const GatewayError& e) {
  std::string name(name_of(e.kind()));
  switch (e.kind()) {
    case Kind::Status:
      return name + "(" + std::to_string(e.status_code()) + ")";
    case Kind::UnverifiedHeaderChain:
    case Kind::RosterMismatch:
      return name + "(" + base::debug_quoted(e.fixed_text()) + ")";
    case Kind::TavidLadderRefused:
      return name + "(" +
             (e.ladder_refusal() ? tavid_ladder::debug(*e.ladder_refusal()) : std::string()) + ")";
    case Kind::RetiredChain:
      return name + " { name: " + base::debug_quoted(e.fixed_text()) + " }";
    case Kind::SpkiPinMismatch:
      // Some and None keep a missing certificate apart from an empty text.
      return name + " { pinned: " + base::debug_quoted(e.pinned()) + ", presented: " +
             (e.presented() ? "Some(" + base::debug_quoted(*e.presented()) + ")" : "None") + " }";
    case Kind::SpkiPinUnproven:
      return name + " { pinned: " + base::debug_quoted(e.pinned()) + " }";
    case Kind::ChainBelowWorkFloor:
      return name + " { have: " + decimal(e.have()) + ", need: " + decimal(e.need()) + " }";
    // Kinds without data print their bare name. A new kind with data also lands here, without its
    // fields, until it gets a case.
    default:
      return name;
  }
}

}  // namespace messenger_gateway_client
