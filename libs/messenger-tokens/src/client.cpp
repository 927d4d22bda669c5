/*
 * Turns a message into a blinded request and the issuer's answer into a token. The two steps are
 * joined by ClientState, which carries the randomizer, the unblinding secret and the original
 * message from blind to finalize.
 */
#include "messenger_tokens/client.h"

namespace messenger_tokens {
namespace {

base::Result<blind_rsa::PublicKey, TokenError> read_issuer_key(base::ByteView der) {
  auto key = blind_rsa::PublicKey::from_der(der);
  // The library's own error is dropped, so the caller gets Encoding with an empty reason.
  if (!key.has_value()) return base::fail(TokenError::of(TokenError::Kind::Encoding));
  return std::move(key).value();
}

}  // namespace

base::Result<ClientState, TokenError> blind(base::ByteView issuer_public_der,
                                            base::ByteView message,
                                            const blind_rsa::RandomFill& random) {
  auto key = TRY(read_issuer_key(issuer_public_der));
  blind_rsa::Prepared prepared = blind_rsa::prepare(message, random);
  auto blinded = blind_rsa::blind(key, prepared.message, random);
  if (!blinded.has_value()) return base::fail(TokenError::rsa(blinded.error()));
  // The state holds the blinded message twice, so it is copied before the original is moved from
  // below.
  base::Bytes copy = blinded->blinded_message;
  return ClientState{
      std::move(copy),
      BlindingResult{std::move(blinded->blinded_message), std::move(blinded->inverse),
                     prepared.randomizer},
      base::Bytes(message.begin(), message.end()),
  };
}

base::Result<Token, TokenError> finalize(base::ByteView issuer_public_der,
                                         base::ByteView blind_signature, ClientState state) {
  auto key = TRY(read_issuer_key(issuer_public_der));
  // Must be rebuilt exactly as it was blinded, and before state.message is moved into the token.
  auto prepared = blind_rsa::prepared_message(state.blinding.randomizer, state.message);
  auto sig = blind_rsa::finalize(key, prepared, blind_signature, state.blinding.secret);
  if (!sig.has_value()) return base::fail(TokenError::rsa(sig.error()));
  return Token{std::move(state.message), std::move(sig).value(), state.blinding.randomizer};
}

}  // namespace messenger_tokens
