/*
 * Builds the gateway client's errors, sorts them for callers and puts them into words. The
 * factories serve the kinds that carry data, and the two predicates judge by the kind together
 * with the stored HTTP status. A new kind needs a case in is_definite_refusal, display and debug,
 * or it falls through to their last lines.
 */
#include "messenger_onchain_pay/client/client_error.h"

#include "base/debug_text.h"

namespace messenger_onchain_pay::client {

ClientError ClientError::status(uint16_t code) {
  ClientError error(Kind::Status);
  error.status_ = code;
  return error;
}

// The status is kept beside the body because is_definite_refusal needs it: a rejection with 400 is
// definite, one with 502 is not.
ClientError ClientError::rejected(std::string body, uint16_t status) {
  ClientError error(Kind::Rejected);
  error.text_ = std::move(body);
  error.status_ = status;
  return error;
}

ClientError ClientError::package_not_a_verdict(std::string text) {
  ClientError error(Kind::PackageNotAVerdict);
  error.text_ = std::move(text);
  return error;
}

// Status 503 may be retried and 404 may not. A Rejected error is never retryable here, whatever
// its status, since it comes from a broadcast and not from a read.
bool ClientError::is_retryable_read() const {
  return kind_ == Kind::Unavailable || (kind_ == Kind::Status && status_ >= 500 && status_ <= 599);
}

bool ClientError::is_definite_refusal() const {
  switch (kind_) {
    case Kind::Rejected:
    case Kind::Status:
      return status_ >= 400 && status_ <= 499;
    // PayClient returns these three while it is being built, before any request has gone out.
    case Kind::ProxyRequired:
    case Kind::InsecureTransport:
    case Kind::SpkiPinMissing:
      return true;
    // With these four the request may already have been acted on, though its answer was lost,
    // unreadable or bound to another network.
    case Kind::Unavailable:
    case Kind::Malformed:
    case Kind::PackageNotAVerdict:
    case Kind::ChainMismatch:
      return false;
  }
  return false;
}

std::string display(const ClientError& error) {
  using Kind = ClientError::Kind;
  switch (error.kind()) {
    case Kind::ProxyRequired:
      return "proxy required but not configured/invalid";
    case Kind::Unavailable:
      return "gateway unavailable";
    case Kind::Status:
      return "gateway returned HTTP " + std::to_string(error.status_code());
    case Kind::Malformed:
      return "malformed gateway response";
    case Kind::Rejected:
      return "broadcast rejected: " + error.text();
    case Kind::PackageNotAVerdict:
      return "ответ на пакетную подачу не является вердиктом узла: " + error.text();
    case Kind::InsecureTransport:
      return "insecure transport: cleartext http to a non-loopback host is refused";
    case Kind::ChainMismatch:
      return "payment gateway response is bound to a different chain/network";
    case Kind::SpkiPinMissing:
      return "payment gateway is neither loopback nor .onion and no SPKI pin was applied";
  }
  return "payment gateway error";
}

std::string debug(const ClientError& error) {
  using Kind = ClientError::Kind;
  switch (error.kind()) {
    case Kind::ProxyRequired:
      return "ProxyRequired";
    case Kind::Unavailable:
      return "Unavailable";
    case Kind::Status:
      return "Status(" + std::to_string(error.status_code()) + ")";
    case Kind::Malformed:
      return "Malformed";
    case Kind::Rejected:
      // Quoting marks where the gateway's own text begins and ends.
      return "Rejected(" + base::debug_quoted(error.text()) + ")";
    case Kind::PackageNotAVerdict:
      return "PackageNotAVerdict(" + base::debug_quoted(error.text()) + ")";
    case Kind::InsecureTransport:
      return "InsecureTransport";
    case Kind::ChainMismatch:
      return "ChainMismatch";
    case Kind::SpkiPinMissing:
      return "SpkiPinMissing";
  }
  return "Unknown";
}

}  // namespace messenger_onchain_pay::client
