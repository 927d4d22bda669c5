// The process's one secp256k1 context, randomised once against side channels and read-only
// afterwards, so any thread may use it. Included only by the .cpp files of the layers that sign
// and derive keys; it brings the library's header with it.
#pragma once

#include <secp256k1.h>

namespace secp256k1_shared {

const secp256k1_context* context();

}  // namespace secp256k1_shared
