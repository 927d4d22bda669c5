/*
 * Shows and stores the user's privacy preferences and decides whether notifications may carry
 * contents. A view pairs the user's own choice with the effective one, worked out for the enforced
 * or the standard room, so a forced room leaves the stored choice visible.
 */
#include "app_lib/privacy_prefs.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

using core_policy::privacy::PrivacyPrefs;
using core_policy::privacy::PrivacyRoom;

PrivacyPrefsView view_of(const PrivacyPrefs& user, bool forced) {
  return {.user = user,
          .effective = core_policy::privacy::effective_prefs(
              user, forced ? PrivacyRoom::Enforced : PrivacyRoom::Standard),
          .forced = forced};
}

}  // namespace

PrivacyPrefsView privacy_prefs(AppState& state) {
  auto backend = state.lock();
  return view_of(backend->user_privacy_prefs(), backend->privacy_room());
}

base::Result<PrivacyPrefsView, std::string> set_privacy_prefs(AppState& state,
                                                              const PrivacyPrefs& prefs) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  const std::string json = wire_json::to_json(prefs);
  // The new view is built only after the write succeeded, so the caller is not shown preferences
  // that were not stored.
  if (auto written = backend->face().profiles().store_privacy_prefs(*backend->db, json); !written)
    return refuse(written.error());
  return view_of(prefs, backend->privacy_room());
}

// Doubt counts as a no: a closed store, the enforced room, a failed read, invalid UTF-8 and JSON
// that does not parse all give false. Only preferences that were never stored fall back to the
// default.
bool notification_contents_allowed(Backend& backend) {
  if (!backend.db || backend.privacy_room()) return false;
  auto stored = backend.face().profiles().privacy_prefs_text(*backend.db);
  if (!stored) return false;
  if (!stored->has_value()) return PrivacyPrefs{}.notif_content;
  std::string_view text = **stored;
  if (!base::valid_utf8(text)) return false;
  auto prefs = wire_json::from_json<PrivacyPrefs>(text);
  return prefs && prefs->notif_content;
}

}  // namespace app_lib
