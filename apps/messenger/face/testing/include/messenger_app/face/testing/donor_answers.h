// A donor's answers as older builds gave them, for the desktop's tests of linking: the profile's
// enrollment bundle, and the plain answer (the bundle alone, with no certificate or backup key)
// sealed for a new device's offer. Synchronous on the test's thread, under the lock that guards
// the profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face::testing {

// None when a part of the bundle is missing or unreadable.
std::optional<base::SecretBytes> enrollment_bundle(Profile& donor);
// The answer text; none when `offer` is no usable offer.
std::optional<std::string> plain_pairing_answer(base::ByteView bundle, std::string_view offer);

}  // namespace messenger_app::face::testing
