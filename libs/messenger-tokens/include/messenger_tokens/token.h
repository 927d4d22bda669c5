// A finished anti-spam token: a message and the issuer's unblinded signature over
// randomizer || message. Plain value; any thread.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "blind_rsa/blind_rsa.h"

namespace messenger_tokens {

struct Token {
  base::Bytes nonce;  // the message that was blinded and signed
  base::Bytes sig;    // the unblinded RSA-PSS signature, as long as the issuer's modulus
  // Always present for tokens made here; a token without one never verifies.
  std::optional<blind_rsa::Randomizer> randomizer;

  bool operator==(const Token&) const = default;
};

}  // namespace messenger_tokens
