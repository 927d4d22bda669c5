// The size limits a node applies to TRUC (version 3) transactions, and the refusal a package
// that exceeds one of them would meet. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace messenger_onchain_pay::truc {

inline constexpr uint64_t kTrucTransactionLimitVbytes = 10000;
inline constexpr uint64_t kTrucChildLimitVbytes = 1000;

struct TrucLimit {
  enum class Kind : uint8_t {
    Transaction,  // any TRUC transaction over 10000 vB
    Child,        // a TRUC child over 1000 vB
  };
  Kind kind = Kind::Transaction;
  uint64_t measured_vbytes = 0;
  uint64_t limit_vbytes = 0;
  bool operator==(const TrucLimit&) const = default;
};

// "TRUC: транзакция {} vB больше потолка {} vB — узел отвергнет её", or the child's text.
std::string display(const TrucLimit& limit);

}  // namespace messenger_onchain_pay::truc
