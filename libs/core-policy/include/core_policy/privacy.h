// The user's privacy switches and the privacy room that an account kind puts a profile in.
// The room verdict fails closed: a kind that no rule recognises counts as enforced. Plain
// values and pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "json/codec.h"

namespace core_policy::privacy {

// Stored as compact JSON in the listed key order. Reading: a missing key keeps its default, a
// key given twice or a value that is not a boolean is refused, other keys are skipped.
struct PrivacyPrefs {
  static constexpr std::string_view kJsonName = "PrivacyPrefs";

  bool read_receipts = true;
  bool typing_indicators = true;
  bool link_previews = false;
  bool notif_content = true;
  bool calls_enabled = true;
  bool channels_enabled = true;
  bool multidevice_sync = true;
  bool app_lock = false;

  template <class V>
  void fields(V& v) {
    v("read_receipts", read_receipts, wire_json::defaulted);
    v("typing_indicators", typing_indicators, wire_json::defaulted);
    v("link_previews", link_previews, wire_json::defaulted);
    v("notif_content", notif_content, wire_json::defaulted);
    v("calls_enabled", calls_enabled, wire_json::defaulted);
    v("channels_enabled", channels_enabled, wire_json::defaulted);
    v("multidevice_sync", multidevice_sync, wire_json::defaulted);
    v("app_lock", app_lock, wire_json::defaulted);
  }

  bool operator==(const PrivacyPrefs&) const = default;
};

enum class PrivacyRoom { Standard, Enforced };

// The room of an account kind after trimming Unicode white space from both ends and lower-casing
// ASCII letters; nothing when the kind is not recognised. A blank kind (a profile that never
// stored one) is the standard room.
std::optional<PrivacyRoom> try_from_account_kind(std::string_view account_kind);

// True for the enforced room and for every kind that is not recognised; false for a blank kind.
bool enforced_from_account_kind(std::string_view account_kind);

// The switches in force: in the enforced room all are off except `app_lock`, which keeps the
// user's choice.
PrivacyPrefs effective_prefs(const PrivacyPrefs& stored, PrivacyRoom room);

}  // namespace core_policy::privacy
