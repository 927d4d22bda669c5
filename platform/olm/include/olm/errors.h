// The error kind of the Olm layer, shared by keys, messages, accounts and sessions, with fixed
// English texts. Plain values; any thread.
#pragma once

#include <string_view>

namespace olm {

enum class Error {
  InvalidKey,           // key text or key bytes that do not read as a key
  InvalidSignature,     // signature text or bytes that do not read as a signature
  SignatureMismatch,    // a well-formed signature that does not verify
  MalformedMessage,     // bytes or text that do not read as an Olm message
  UnsupportedVersion,   // a message whose version byte is not 3
  BadMac,               // the message authentication code does not match
  BadPadding,           // the plaintext padding is wrong after a good code
  MessageKeyMissing,    // a message older than its chain whose key is not held: replayed or too old
  MessageGapTooLarge,   // a message too far ahead of its chain
  UnknownRatchetKey,    // a new ratchet key while this side has no ratchet of its own to answer it
  NonContributoryKey,   // a Diffie-Hellman exchange that yields the all-zero secret
  MissingOneTimeKey,    // a pre-key message for a one-time key this account does not hold
  IdentityKeyMismatch,  // a pre-key message from another sender than the one expected
  SessionMismatch,      // a pre-key message that belongs to another session
  ChainExhausted,       // a chain at its last message index
  MalformedPickle,      // a pickle that is not JSON of the expected shape
};

std::string_view display(Error error);

}  // namespace olm
