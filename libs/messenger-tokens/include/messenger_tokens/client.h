// The client half of token issuance: blind a fresh message for the issuer, then turn the
// issuer's blind signature into a finished token. Pure functions apart from the random source;
// any thread.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "blind_rsa/blind_rsa.h"
#include "messenger_tokens/error.h"
#include "messenger_tokens/token.h"

namespace messenger_tokens {

struct BlindingResult {
  base::Bytes blinded_message;
  base::SecretBytes secret;  // the inverse of the blinding factor
  blind_rsa::Randomizer randomizer;
};

// What the client keeps for one token between `blind` and `finalize`. Move-only.
struct ClientState {
  base::Bytes blinded_message;  // sent to the issuer; as long as the issuer's modulus
  BlindingResult blinding;
  base::Bytes message;
};

// Encoding when the issuer key (SubjectPublicKeyInfo or PKCS#1 DER) does not parse; Rsa when
// the blinding fails.
base::Result<ClientState, TokenError> blind(
    base::ByteView issuer_public_der, base::ByteView message,
    const blind_rsa::RandomFill& random = blind_rsa::os_random);

// Consumes the state whatever the outcome. Encoding for a key that does not parse; Rsa when the
// unblinded signature does not verify under that key.
base::Result<Token, TokenError> finalize(base::ByteView issuer_public_der,
                                         base::ByteView blind_signature, ClientState state);

}  // namespace messenger_tokens
