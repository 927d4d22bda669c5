// The release data compiled into this build (build settings TAVRIN_RELEASE_PUBKEY and
// TAVRIN_BOOTSTRAP_DOCUMENT): the minisign key that signs releases, and the bootstrap document
// with its detached signature. Constant; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "messenger_app/relay_bootstrap/bootstrap_settle.h"

namespace messenger_app::relay_bootstrap {

// The public key's Base64 line.
std::string_view release_public_key();
// None when the build embeds no document.
std::optional<SignedDocument> embedded_bootstrap();

}  // namespace messenger_app::relay_bootstrap
