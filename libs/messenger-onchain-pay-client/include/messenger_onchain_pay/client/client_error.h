// The error of every payment gateway request: nine kinds with fixed display texts, a debug
// form that some commands show to the user (so the names are part of the interface), and the
// rule by which a caller holding several gateways decides to ask the next one. Small copyable
// value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace messenger_onchain_pay::client {

class ClientError {
 public:
  enum class Kind : uint16_t {
    ProxyRequired = 0,
    Unavailable = 1,
    Status = 2,
    Malformed = 3,
    Rejected = 4,
    PackageNotAVerdict = 5,
    InsecureTransport = 6,
    ChainMismatch = 7,
    SpkiPinMissing = 8,
  };

  // A kind without a payload.
  ClientError(Kind kind) : kind_(kind) {}
  static ClientError status(uint16_t code);
  // The gateway's answer body to a refused broadcast, kept whole, with the answer's status.
  static ClientError rejected(std::string body, uint16_t status);
  // The refusal text of a package answer that is no verdict.
  static ClientError package_not_a_verdict(std::string text);

  Kind kind() const { return kind_; }
  uint16_t status_code() const { return status_; }   // Status and Rejected, else 0
  const std::string& text() const { return text_; }  // Rejected and PackageNotAVerdict only

  // Unavailable, and Status 500 to 599: another gateway may answer.
  bool is_retryable_read() const;
  // A submission that cannot have gone out: refused in a 4xx answer (Rejected or Status), or
  // never sent by the client. A 5xx answer, a cut connection or an answer that does not read
  // is no such verdict: the node behind the gateway may have taken the transaction.
  bool is_definite_refusal() const;

  bool operator==(const ClientError&) const = default;

 private:
  Kind kind_;
  uint16_t status_ = 0;
  std::string text_;
};

// "gateway returned HTTP 502", "broadcast rejected: bad-txns-version", …
std::string display(const ClientError& error);
// "Unavailable", "Status(502)", "Rejected(\"bad-txns-version\")".
std::string debug(const ClientError& error);

}  // namespace messenger_onchain_pay::client
