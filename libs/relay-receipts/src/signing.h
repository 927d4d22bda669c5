// The signing and verification shared by both receipt kinds. Internal to relay_receipts; any
// thread.
#pragma once

#include "base/bytes.h"
#include "core_crypto/signatures.h"

namespace relay_receipts::detail {

// The 64 signature bytes over `canonical` under the purpose's label, version 1.
base::Bytes sign_canonical(const core_crypto::signatures::SignaturePurpose& purpose,
                           const core_crypto::signatures::KeyPair& relay, base::ByteView canonical);

// False without signature work unless `relay_pubkey` is exactly the relay's key and `sig` is 64
// bytes; otherwise whether the signature verifies.
bool verify_canonical(const core_crypto::signatures::SignaturePurpose& purpose,
                      const core_crypto::signatures::PublicKey& relay, base::ByteView relay_pubkey,
                      base::ByteView sig, base::ByteView canonical);

}  // namespace relay_receipts::detail
