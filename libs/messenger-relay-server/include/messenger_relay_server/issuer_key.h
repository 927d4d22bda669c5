// The blind-token issuer's RSA key in its own file ("issuer.key", PKCS#8 DER, mode 0600) and
// the process-wide issuer filled from it once at start-up. The holder is filled under its own
// once-guard and read-only afterwards; any thread may read it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_tokens/issuer.h"

namespace messenger_relay_server {

inline constexpr std::string_view kIssuerKeyFileName = "issuer.key";

// TAVRIN_RELAY_TOKEN_KEY, else "issuer.key" beside TAVRIN_RELAY_DB; empty values count as
// unset, and a database path without a directory part gives none.
std::optional<std::string> issuer_key_path();

// Loads the key at `path`, or creates it when no file of that name exists: written whole to a
// private temporary file, flushed, then moved into place only if the name is still free, so a
// crash leaves either no key file or a complete one. The error is one line for the operator.
base::Result<messenger_tokens::Issuer, std::string> load_or_create_issuer_at(
    const std::string& path);

// Fills the process-wide issuer on first call; the error text when its key could not be
// loaded or created.
std::optional<std::string> initialize_token_issuer();

// The process-wide issuer; none when no key path is configured (or it failed, which start-up
// never lets through).
std::shared_ptr<const messenger_tokens::Issuer> token_issuer();

}  // namespace messenger_relay_server
