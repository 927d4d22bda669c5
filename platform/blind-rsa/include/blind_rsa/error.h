// Error kinds of the RSA blind-signature layer, each with a fixed English text.
// Plain values; any thread.
#pragma once

#include <string_view>

namespace blind_rsa {

enum class Error {
  InvalidKey,           // DER that does not hold a usable RSA key
  UnsupportedKeySize,   // modulus outside the accepted bit lengths
  KeyGeneration,        // the key generator failed
  EncodingError,        // the modulus is too short for the PSS encoding
  InvalidInput,         // a message representative that is not a unit modulo n
  InvalidBlind,         // no invertible blinding factor could be drawn
  UnexpectedInputSize,  // a blinded message, signature or inverse of the wrong length
  SigningFailure,       // the private operation did not check out
  InvalidSignature,     // a signature that does not verify
  Internal,             // the crypto library failed where it should not
};

std::string_view display(Error error);

}  // namespace blind_rsa
