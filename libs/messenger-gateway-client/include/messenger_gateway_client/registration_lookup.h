// Registrations as the gateway's index names them (by commitment or by payment address) and
// the confirmation of one candidate: its record tied to its raw transaction, the transaction
// to the Merkle root of its proof. Whether that block is on the proven header chain is left to
// the header memory. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/inclusion.h"
#include "messenger_registration/merkle.h"
#include "messenger_registration/record.h"

namespace messenger_gateway_client {

struct RegistrationHit {
  static constexpr std::string_view kJsonName = "RegistrationHit";
  std::string txid;  // display hex
  uint32_t vout = 0;
  uint64_t height = 0;
  std::string block_hash;
  std::string kind;
  std::string commitment_hex;
  std::string address;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("vout", vout, wire_json::defaulted);
    v("height", height);
    v("block_hash", block_hash);
    v("kind", kind);
    v("commitment_hex", commitment_hex);
    v("address", address, wire_json::defaulted);
  }
  bool operator==(const RegistrationHit&) const = default;
};

// The gateway's own classification of its answer; only "Unproven/Absence" with no hits is
// taken by callers as the absence of a registration.
struct IndexCompleteness {
  static constexpr std::string_view kJsonName = "IndexCompleteness";
  std::string answer_type;

  template <class V>
  void fields(V& v) {
    v("answer_type", answer_type, wire_json::defaulted);
  }
  bool operator==(const IndexCompleteness&) const = default;
};

inline constexpr std::string_view kUnprovenAbsence = "Unproven/Absence";

// The answer of the registration index routes.
struct RegistrationList {
  static constexpr std::string_view kJsonName = "RegistrationList";
  std::vector<RegistrationHit> registrations;
  bool truncated = false;
  IndexCompleteness completeness;

  template <class V>
  void fields(V& v) {
    v("registrations", registrations, wire_json::defaulted);
    v("truncated", truncated, wire_json::defaulted);
    v("completeness", completeness, wire_json::defaulted);
  }
  bool operator==(const RegistrationList&) const = default;
};

struct CommitmentLookup {
  std::vector<RegistrationHit> hits;  // only those of the asked commitment
  IndexCompleteness completeness;
  bool truncated = false;
  bool operator==(const CommitmentLookup&) const = default;
};

// One input of a confirmed transaction: the output it spends and, as the gateway described that
// output, its script and amount (unproven; a signature check over them is what ties them down).
struct PrevoutRef {
  std::string txid;  // display hex, as the gateway wrote it
  uint32_t vout = 0;
  std::string prev_script_hex;  // empty when the gateway named none
  uint64_t prev_value_sat = 0;
  bool operator==(const PrevoutRef&) const = default;
};

struct ConfirmedRegistration {
  messenger_registration::proof::MerkleInclusion inclusion;
  std::string block_hash;
  std::string txid;
  std::string raw_tx_hex;
  std::vector<PrevoutRef> inputs;
  uint64_t height = 0;
  messenger_registration::record::OnchainRecord record;
  bool operator==(const ConfirmedRegistration&) const = default;
};

// The eleven checks of one inclusion answer, the first failure answered: NoRecord, Malformed,
// BadProof or TxidMismatch.
base::Result<ConfirmedRegistration, GatewayError> confirm_from_response(RawInclusion answer);

// Confirms one hit by its transaction id.
using ConfirmStep =
    std::function<base::Result<ConfirmedRegistration, GatewayError>(const std::string& txid)>;

// Whether a confirmation failed for the hit itself (Malformed, NotConfirmed, NotInBlock,
// NoRecord, BadProof, TxidMismatch): the hit is no registration, and another may be.
bool fails_only_the_hit(const GatewayError& error);

// The first hit that confirms, one after another. A failure of the hit itself moves on; any
// other ends the search with that error. Nothing when no hit confirms.
base::Result<std::optional<ConfirmedRegistration>, GatewayError> first_confirmed(
    const std::vector<RegistrationHit>& hits, const ConfirmStep& confirm);

}  // namespace messenger_gateway_client
