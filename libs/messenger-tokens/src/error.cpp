#include "messenger_tokens/error.h"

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
  return "invalid token";
}

}  // namespace messenger_tokens
