// Shared helpers of the token tests: two issuers, generated once per test binary.
#pragma once

#include "messenger_tokens/issuer.h"

namespace messenger_tokens::testing {

inline const Issuer& issuer() {
  static const Issuer key = MUST(Issuer::generate());
  return key;
}

inline const Issuer& other_issuer() {
  static const Issuer key = MUST(Issuer::generate());
  return key;
}

inline base::Bytes public_der(const Issuer& issuer) { return MUST(issuer.public_der()); }

}  // namespace messenger_tokens::testing
