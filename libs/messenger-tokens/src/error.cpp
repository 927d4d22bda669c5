/*
 * Turns a TokenError into text, once for readers and once for diagnostics. Both switch on the
 * kind, and only Rsa uses the stored reason.
 */
#include "messenger_tokens/error.h"

#include "base/debug_text.h"

namespace messenger_tokens {

std::string display(const TokenError& error) {
  switch (error.kind) {
    case TokenError::Kind::Rsa:
      return "blind-rsa error: " + error.reason;
    case TokenError::Kind::Encoding:
      return "bad encoding";
    case TokenError::Kind::DoubleSpend:
      return "token already spent";
    case TokenError::Kind::Invalid:
      return "invalid token";
  }
  // Reached only by a value outside the enumerators; having no default label lets compilers warn
  // when a new kind is not handled.
  return "invalid token";
}

std::string debug(const TokenError& error) {
  switch (error.kind) {
    case TokenError::Kind::Rsa:
      return "Rsa(" + base::debug_quoted(error.reason) + ")";
    case TokenError::Kind::Encoding:
      return "Encoding";
    case TokenError::Kind::DoubleSpend:
      return "DoubleSpend";
    case TokenError::Kind::Invalid:
      return "Invalid";
  }
  return "Invalid";
}

}  // namespace messenger_tokens
