// A node's verdict on a submitted transaction package: its overall message and one result per
// transaction, read from the JSON answer of a package submission. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace messenger_onchain_pay::relay_stake {

struct PackageTxResult {
  std::string wtxid;  // the key under which the node reported the transaction
  std::string txid;
  std::optional<uint64_t> vsize;
  std::optional<std::string> error;  // the node's refusal of this transaction
  bool operator==(const PackageTxResult&) const = default;
};

struct PackageOutcome {
  std::string package_msg;               // the node's overall verdict, as written
  std::vector<PackageTxResult> results;  // wtxid ascending, byte-wise

  // (txid, error) of every result that carries an error, in the order of `results`.
  std::vector<std::pair<std::string, std::string>> refusals() const;
  bool operator==(const PackageOutcome&) const = default;
};

namespace package_parse_error {
struct NoPackageMsg {
  bool operator==(const NoPackageMsg&) const = default;
};
struct NoTxResults {
  bool operator==(const NoTxResults&) const = default;
};
struct ResultWithoutTxid {
  std::string wtxid;
  bool operator==(const ResultWithoutTxid&) const = default;
};
}  // namespace package_parse_error

using PackageParseError =
    std::variant<package_parse_error::NoPackageMsg, package_parse_error::NoTxResults,
                 package_parse_error::ResultWithoutTxid>;

std::string display(const PackageParseError& error);

// Reads the answer's JSON text: "package_msg" must be a text (a text that is not a JSON object
// has none), "tx-results" an object whose every member names a "txid". A "vsize" that is not
// a non-negative integer and an "error" that is not a text read as absent; other members are
// ignored, and a key given twice keeps its later value.
base::Result<PackageOutcome, PackageParseError> parse_submitpackage_result(std::string_view json);

}  // namespace messenger_onchain_pay::relay_stake
