/*
 * Moves a registration through its states and converts proofs and failure reasons to and from
 * JSON. The path is payment begun, transaction submitted, then confirmed on chain; each step
 * checks the current state first and leaves it untouched on error. A registration that failed may
 * begin payment again.
 */
#include "messenger_registration/registration.h"

#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace messenger_registration {

namespace {

// The order must match the values of FailureReason::Kind, because writing indexes this table by
// kind and reading casts the found index back: "Cancelled" is index 2. Other has no place here
// since it carries text.
constexpr std::array<std::string_view, 3> kPlainReasons = {"PaymentRejected", "ChainTimeout",
                                                           "Cancelled"};
constexpr std::string_view kOther = "Other";

}  // namespace

std::optional<ChainProof> ChainProof::make(std::string txid, uint64_t confirm_height,
                                           base::Bytes proof_blob) {
  // Height 0 counts as missing, just like an empty txid or proof.
  if (txid.empty() || confirm_height == 0 || proof_blob.empty()) return std::nullopt;
  return ChainProof{std::move(txid), confirm_height, std::move(proof_blob)};
}

std::string_view display(RegError error) {
  return error == RegError::InvalidTransition ? "InvalidTransition" : "EmptyTxid";
}

std::string_view layer_name(Layer layer) { return layer == Layer::Open ? "open" : "private"; }

base::Result<void, RegError> Registration::begin_payment() {
  using S = RegistrationStatus;
  if (!std::holds_alternative<S::LocalOnly>(status.value) &&
      !std::holds_alternative<S::Failed>(status.value)) {
    return base::fail(RegError::InvalidTransition);
  }
  status.value = S::PendingPayment{};
  return base::ok();
}

base::Result<void, RegError> Registration::payment_submitted(std::string txid) {
  using S = RegistrationStatus;
  // Checked before the state, so an empty txid reports EmptyTxid even when the transition would
  // also be invalid.
  if (txid.empty()) return base::fail(RegError::EmptyTxid);
  if (!std::holds_alternative<S::PendingPayment>(status.value)) {
    return base::fail(RegError::InvalidTransition);
  }
  status.value = S::PendingChainConfirm{std::move(txid)};
  return base::ok();
}

base::Result<void, RegError> Registration::confirm_on_chain(ChainProof proof) {
  using S = RegistrationStatus;
  if (!std::holds_alternative<S::PendingChainConfirm>(status.value)) {
    return base::fail(RegError::InvalidTransition);
  }
  // The height is copied before the proof is moved into the status on the next line.
  messenger_registration_height = proof.confirm_height;
  status.value = S::Registered{std::move(proof)};
  return base::ok();
}

std::string to_json(const ChainProof& proof) { return wire_json::to_json(proof); }

base::Result<ChainProof, wire_json::JsonError> chain_proof_from_json(std::string_view text) {
  // The record reader also takes an array of the fields; this form is an object only.
  wire_json::Reader probe(text);
  if (probe.peek() != wire_json::Token::Object) {
    return base::fail(probe.unexpected("struct ChainProof"));
  }
  return wire_json::from_json<ChainProof>(text);
}

// Plain reasons become a bare string such as "ChainTimeout"; Other becomes an object with one
// member, {"Other":"text"}.
std::string to_json(const FailureReason& reason) {
  wire_json::Writer w;
  if (reason.kind == FailureReason::Kind::Other) {
    w.begin_object();
    w.key(kOther);
    w.string(reason.text);
    w.end_object();
  } else {
    w.string(kPlainReasons[size_t(reason.kind)]);
  }
  return w.take();
}

base::Result<FailureReason, wire_json::JsonError> failure_reason_from_json(std::string_view text) {
  wire_json::Reader r(text);
  FailureReason reason;
  wire_json::Token token = r.peek();
  if (token == wire_json::Token::String) {
    std::string_view name = TRY(r.read_string_view());
    size_t i = 0;
    while (i < kPlainReasons.size() && kPlainReasons[i] != name) ++i;
    // Reaching the end of the table means no match. The bare string "Other" also lands here,
    // because that variant needs its text.
    if (i == kPlainReasons.size()) {
      return base::fail(r.error(wire_json::JsonErrorKind::UnknownVariant,
                                "unknown variant `" + std::string(name) + "`"));
    }
    reason.kind = FailureReason::Kind(i);
  } else if (token == wire_json::Token::Object) {
    TRY(r.begin_object());
    std::string_view key;
    if (!TRY(r.next_member(key)) || key != kOther) {
      return base::fail(
          r.error(wire_json::JsonErrorKind::UnknownVariant, "expected the variant `Other`"));
    }
    TRY(r.read_string(reason.text));
    // Exactly one member is allowed, so a second key is an error rather than being ignored.
    if (TRY(r.next_member(key))) {
      return base::fail(
          r.error(wire_json::JsonErrorKind::WrongType, "expected one variant, found more keys"));
    }
  } else {
    return base::fail(r.unexpected("a failure reason"));
  }
  TRY(r.finish());
  return reason;
}

}  // namespace messenger_registration
