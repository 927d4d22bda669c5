/*
 * Maps each error kind to a fixed English phrase; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "blind_rsa/error.h"

namespace blind_rsa {

std::string_view display(Error error) {
  switch (error) {
    case Error::InvalidKey:
      return "invalid key";
    case Error::UnsupportedKeySize:
      return "unsupported key size";
    case Error::KeyGeneration:
      return "key generation failed";
    case Error::EncodingError:
      return "encoding error";
    case Error::InvalidInput:
      return "invalid input";
    case Error::InvalidBlind:
      return "invalid blind";
    case Error::UnexpectedInputSize:
      return "unexpected input size";
    case Error::SigningFailure:
      return "signing failure";
    case Error::InvalidSignature:
      return "invalid signature";
    case Error::Internal:
      return "internal error";
  }
  // No default case, so compilers can warn about an enumerator left out above; a value outside the
  // enumerators ends up here.
  return "unknown error";
}

}  // namespace blind_rsa
