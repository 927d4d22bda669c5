// A device identity with fixed identity keys, and the texts and signatures that Python's
// `cryptography` computed for those keys.
#pragma once

#include <string>
#include <string_view>

#include "messenger_crypto/device_identity.h"

namespace messenger_crypto_test {

// Ed25519 seed 01..20, Curve25519 secret 41..60 (hex), no prekeys yet.
inline constexpr std::string_view kFixedPickle =
    R"({"signing_key":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA",)"
    R"("diffie_hellman_key":"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2A",)"
    R"("one_time_keys":{"next_key_id":1,"keys":[]},)"
    R"("fallback_keys":{"next_key_id":1,"current":null,"previous":null}})";
inline constexpr std::string_view kFixedEd25519 = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ";
inline constexpr std::string_view kFixedCurve25519 = "ZLEBsdC+WocEvQePmJUAH8A+jp+VIvGI3RKNmEbUhGY";

inline messenger_crypto::DeviceIdentity fixed_identity() {
  return MUST(messenger_crypto::DeviceIdentity::deserialize(base::as_bytes(kFixedPickle)));
}

inline std::string text_of(base::ByteView bytes) { return std::string(base::as_text(bytes)); }

}  // namespace messenger_crypto_test
