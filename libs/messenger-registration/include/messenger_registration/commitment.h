// The identity commitment that an on-chain registration record carries in place of the
// identity key: a BLAKE3 digest binding the key, the layer's salt, a version and the layer.
// Pure function; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace messenger_registration::record {

inline constexpr std::string_view kCommitmentLabel = "tavrin-msg:v1:reg-commit";

// BLAKE3 of label | public key | salt | BE16(version) | layer, without length prefixes.
std::array<uint8_t, 32> identity_commitment(base::ByteView identity_public_key,
                                            base::ByteView salt, uint16_t version,
                                            uint8_t layer_id);

}  // namespace messenger_registration::record
