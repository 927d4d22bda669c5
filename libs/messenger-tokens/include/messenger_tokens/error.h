// The error of the anti-spam token layer, shared by client and issuer; fixed English texts.
// Plain value; any thread.
#pragma once

#include <string>
#include <string_view>

#include "blind_rsa/error.h"

namespace messenger_tokens {

struct TokenError {
  enum class Kind {
    Rsa,          // the blind-signature library refused; `reason` holds its description
    Encoding,     // a key that does not parse or cannot be written
    DoubleSpend,  // a token the relay has already seen
    Invalid,      // a token that does not verify
  };

  static TokenError rsa(blind_rsa::Error error) {
    return {Kind::Rsa, std::string(blind_rsa::display(error))};
  }
  static TokenError of(Kind kind) { return {kind, {}}; }

  Kind kind;
  std::string reason;

  bool operator==(const TokenError&) const = default;
};

std::string display(const TokenError& error);
// The diagnostic form: the kind's name, with the detail quoted in parentheses for Rsa, as in
// `Rsa("…")`.
std::string debug(const TokenError& error);

}  // namespace messenger_tokens
