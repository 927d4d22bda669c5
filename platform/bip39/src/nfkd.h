// Unicode NFKD normalisation of UTF-8 text into a wiping buffer. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/secret.h"

namespace bip39 {

// Nothing when the text is not UTF-8.
std::optional<base::SecretBytes> nfkd(std::string_view text);

}  // namespace bip39
