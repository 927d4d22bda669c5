// Keys of the profile's store that the desktop's tests seed or read by hand, as the core writes
// them: a test that finds its store under another name fails rather than seeding nothing.
#pragma once

#include <string_view>

namespace app_lib::testing {

// Whether a switch into a Vazovo identity asks for its password again ("0": it does not).
inline constexpr std::string_view kGhostReauthKey = "ghost_reauth_on_switch_v1";
// The user's privacy switches, as the page's JSON record.
inline constexpr std::string_view kPrivacyPrefsKey = "privacy_prefs_v1";
// The key of the personal relay's own store.
inline constexpr std::string_view kPersonalRelayKey = "personal_relay_db_key";

}  // namespace app_lib::testing
