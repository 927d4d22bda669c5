// Account kinds: the descriptor inputs a new identity is created with, and the commands that
// read and seal an identity's kind (as the core names it: "open", "private" or "max") and its
// Vazovo re-authentication setting. The commands hold the AppState lock for their whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kAccountKindSealed =
    "тип личности запечатан при создании и не может быть изменён";

// The derivation tags of a new identity of `kind` whose root comes from the profile's main
// phrase (root source 1) or from its own phrase (2); Vazovo tags for a kind the core names "max".
messenger_app::face::DescriptorInputs descriptor_inputs_for(messenger_app::face::Profiles& profiles,
                                                            std::string_view kind,
                                                            uint8_t root_source);

// The open identity's kind as the core enforces it: "max" whenever the core keeps it in the
// enforced room (Profiles::enforced_room: a Vazovo kind, or one stored that cannot be read, is no
// text or is not recognised); otherwise its kind normalised, "private" when none or a blank one
// is stored; "private" while locked.
std::string account_kind(AppState& state);
// Stores the normalised kind; refuses "locked", a kind that differs from a sealed one (stored
// bytes that are no text are sealed too), and a store read or write error (its text), so that a
// kind that cannot be read is never replaced.
base::Result<void, std::string> set_account_kind(AppState& state, std::string_view kind);

// Whether switching to a Vazovo identity asks for the password again: false while locked;
// otherwise true unless the stored setting is exactly "0".
bool ghost_reauth_on_switch(AppState& state);
// Stores the setting in the open identity and in every open standby identity; "locked" or the
// store error of the open identity (then nothing is written).
base::Result<void, std::string> set_ghost_reauth_on_switch(AppState& state, bool enabled);

}  // namespace app_lib
