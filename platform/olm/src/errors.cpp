/*
 * Turns each error code into a short fixed English text. The views refer to string literals, so
 * they stay valid for the whole run and need no owner.
 */
#include "olm/errors.h"

namespace olm {

std::string_view display(Error error) {
  // There is no default label, which lets a compiler's switch warnings point out an enumerator
  // that has no text yet.
  switch (error) {
    case Error::InvalidKey:
      return "invalid key";
    case Error::InvalidSignature:
      return "invalid signature";
    case Error::SignatureMismatch:
      return "signature does not verify";
    case Error::MalformedMessage:
      return "malformed message";
    case Error::UnsupportedVersion:
      return "unsupported message version";
    case Error::BadMac:
      return "message authentication code does not match";
    case Error::BadPadding:
      return "bad plaintext padding";
    case Error::MessageKeyMissing:
      return "message key not held: replayed or too old";
    case Error::MessageGapTooLarge:
      return "message too far ahead of its chain";
    case Error::UnknownRatchetKey:
      return "unexpected ratchet key";
    case Error::NonContributoryKey:
      return "non-contributory key";
    case Error::MissingOneTimeKey:
      return "one-time key not held";
    case Error::IdentityKeyMismatch:
      return "sender identity key differs from the expected one";
    case Error::SessionMismatch:
      return "pre-key message belongs to another session";
    case Error::ChainExhausted:
      return "message chain exhausted";
    case Error::MalformedPickle:
      return "malformed pickle";
  }
  // Reached only by a value that matches no case above, such as an out-of-range integer cast to
  // Error.
  return "unknown error";
}

}  // namespace olm
