// The user's privacy switches of the open identity, which the core keeps as their JSON record, and
// the view the interface gets of them: the stored choice, the switches in force once the
// identity's privacy room is applied, and whether the room overrides the choice. The
// commands hold the AppState lock for their whole run.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core_policy/privacy.h"

namespace app_lib {

class AppState;
struct Backend;

struct PrivacyPrefsView {
  static constexpr std::string_view kJsonName = "PrivacyPrefsView";

  core_policy::privacy::PrivacyPrefs user;
  core_policy::privacy::PrivacyPrefs effective;
  bool forced = false;

  template <class V>
  void fields(V& v) {
    v("user", user);
    v("effective", effective);
    v("forced", forced);
  }

  bool operator==(const PrivacyPrefsView&) const = default;
};

// The view of the stored record (the defaults when none can be read, or while locked, where
// `forced` is false). Never fails.
PrivacyPrefsView privacy_prefs(AppState& state);
// Stores `prefs` as the open identity's record, even where the privacy room overrides it, and
// answers its view; "locked", or the store's error text with the previous record kept.
base::Result<PrivacyPrefsView, std::string> set_privacy_prefs(
    AppState& state, const core_policy::privacy::PrivacyPrefs& prefs);

// Whether a notification may show who wrote and what: only with a store open, the privacy
// room not enforced and `notif_content` on. Fails closed: a record that is present but cannot
// be read, or a store error, hides contents; only an absent record means the defaults.
bool notification_contents_allowed(Backend& backend);

}  // namespace app_lib
