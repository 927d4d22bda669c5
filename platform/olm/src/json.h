// JSON helpers of platform_olm over nlohmann: a parser that refuses repeated keys, a scrubber
// for trees that held secrets, and the typed field readers of the pickles. Nothing here throws.
// Internal to platform_olm; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "olm/errors.h"
#include "olm/keys.h"

namespace olm::detail {

using Json = nlohmann::ordered_json;

// Parses one JSON value; bad syntax or a key repeated within one object gives `error`.
base::Result<Json, Error> parse_json(std::string_view text, Error error);

// Compact text of a tree; the tree is scrubbed afterwards since it may hold secrets.
base::SecretBytes dump_secret_json(Json& tree);

// Overwrites every string in the tree before it is freed.
void scrub(Json& tree);

// Readers for pickle fields; every mismatch is MalformedPickle.
base::Result<const Json*, Error> pickle_field(const Json& object, std::string_view key);
base::Result<uint32_t, Error> pickle_u32(const Json& value);
base::Result<bool, Error> pickle_bool(const Json& value);
base::Result<base::Secret<32>, Error> pickle_secret(const Json& value);
base::Result<Curve25519PublicKey, Error> pickle_public_key(const Json& value);

std::string secret_text(const base::Secret<32>& secret);

}  // namespace olm::detail
