// The registration state of one identity layer: where its on-chain registration stands, the
// fee and three chain heights, the transitions that payment and confirmation make, with the
// JSON forms of the proof and the failure reason that the profile store keeps. Plain values;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "json/error.h"

namespace messenger_registration {

enum class Layer : uint8_t { Open, Private };

// Proof that the registration transaction was confirmed on the chain.
struct ChainProof {
  static constexpr std::string_view kJsonName = "ChainProof";

  std::string txid;
  uint64_t confirm_height = 0;
  base::Bytes proof_blob;

  // Nothing for an empty txid, a height of 0 or an empty proof.
  static std::optional<ChainProof> make(std::string txid, uint64_t confirm_height,
                                        base::Bytes proof_blob);

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("confirm_height", confirm_height);
    v("proof_blob", proof_blob);
  }
  bool operator==(const ChainProof&) const = default;
};

// {"txid":…,"confirm_height":…,"proof_blob":[…]}.
std::string to_json(const ChainProof& proof);
// Fails on any text that is not such an object with all three fields.
base::Result<ChainProof, wire_json::JsonError> chain_proof_from_json(std::string_view text);

struct FailureReason {
  enum class Kind : uint8_t { PaymentRejected, ChainTimeout, Cancelled, Other };

  static FailureReason other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind = Kind::Other;
  std::string text;  // for Other only

  bool operator==(const FailureReason&) const = default;
};

// "PaymentRejected", "ChainTimeout", "Cancelled", or {"Other":"<text>"}.
std::string to_json(const FailureReason& reason);
// Fails on anything else, a bare "Other" among it.
base::Result<FailureReason, wire_json::JsonError> failure_reason_from_json(std::string_view text);

// Where a layer's registration stands; the alternatives in this order.
struct RegistrationStatus {
  struct LocalOnly {
    bool operator==(const LocalOnly&) const = default;
  };
  struct PendingPayment {
    bool operator==(const PendingPayment&) const = default;
  };
  struct PendingChainConfirm {
    std::string txid;  // the payment transaction
    bool operator==(const PendingChainConfirm&) const = default;
  };
  struct Registered {
    ChainProof proof;
    bool operator==(const Registered&) const = default;
  };
  struct Failed {
    FailureReason reason;
    bool operator==(const Failed&) const = default;
  };
  struct Tombstoned {
    bool operator==(const Tombstoned&) const = default;
  };

  std::variant<LocalOnly, PendingPayment, PendingChainConfirm, Registered, Failed, Tombstoned>
      value;

  bool operator==(const RegistrationStatus&) const = default;
};

enum class RegError : uint8_t {
  InvalidTransition,  // not allowed from the current status
  EmptyTxid,          // a payment reported without its transaction id
};

// "InvalidTransition", "EmptyTxid".
std::string_view display(RegError error);

// "open", "private".
std::string_view layer_name(Layer layer);

// One coin is this many atoms.
inline constexpr uint64_t kAtomsPerCoin = 100'000'000;

struct Registration {
  Layer layer = Layer::Open;
  RegistrationStatus status;
  uint64_t fee = 0;  // whole coins
  std::optional<uint64_t> wallet_birth_height;
  std::optional<uint64_t> messenger_registration_height;
  std::optional<uint64_t> first_seen_height;

  // Each refused call changes nothing.
  // From LocalOnly or Failed (its reason dropped) to PendingPayment.
  base::Result<void, RegError> begin_payment();
  // From PendingPayment to PendingChainConfirm; an empty txid is refused first, in any status.
  base::Result<void, RegError> payment_submitted(std::string txid);
  // From PendingChainConfirm to Registered, recording the proof's height as the registration
  // height; the proof's txid replaces the pending one.
  base::Result<void, RegError> confirm_on_chain(ChainProof proof);

  bool operator==(const Registration&) const = default;
};

}  // namespace messenger_registration
