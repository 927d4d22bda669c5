// The commands that decide how far a contact is trusted: accepting and declining a contact
// request and accepting a changed identity key (on the messaging worker), blocking and
// unblocking, the safety number with its QR code, and marking a contact verified (on the
// session's store under the AppState lock). accept_changed_key waits for the worker's reply on
// the blocking pool, never under the AppState lock, holding its network lease.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppHandle;
class AppState;

// QR codes shown by the interface are at least this many pixels wide.
inline constexpr size_t kQrMinWidth = 220;

inline constexpr std::string_view kNotPendingRequest = "not a pending contact request";
inline constexpr std::string_view kVerifyNotAllowed = "verify-not-allowed";
inline constexpr std::string_view kNoSessionYet = "нет сессии — сначала обменяйтесь сообщением";
inline constexpr std::string_view kKeyNotAccepted = "новый ключ контакта не принят: ";
inline constexpr std::chrono::seconds kKeyAcceptanceWait{90};
inline constexpr std::chrono::seconds kTrustJobWait{10};

struct SafetyNumberView {
  static constexpr std::string_view kJsonName = "SafetyNumberView";

  std::string number;
  std::string qr_svg;
  bool verified = false;  // "Verified", or blocked after being verified

  template <class V>
  void fields(V& v) {
    v("number", number);
    v("qr_svg", qr_svg);
    v("verified", verified);
  }
  bool operator==(const SafetyNumberView&) const = default;
};

// Posts the acceptance of the request to the worker and answers once it has run (or after
// kTrustJobWait, when the worker is busy with other work); "locked" without a worker, or when it
// stopped before running it. The page's command runs it as a task, off the page's thread.
base::Result<void, std::string> accept_contact(AppState& state, std::string_view contact_id);
// The same for the decline of a "PendingInbound" contact; "locked" also without a store,
// kNotPendingRequest for any other contact.
base::Result<void, std::string> decline_contact(AppState& state, std::string_view contact_id);
// Blocks (remembering the trust) or unblocks (restoring it) at once; the messaging error's
// debug text.
base::Result<void, std::string> block_contact(AppState& state, std::string_view contact_id,
                                              bool block);
// The safety number of the contact's newest "primary" session; kNoSessionYet without one.
base::Result<SafetyNumberView, std::string> safety_number(AppState& state,
                                                          std::string_view contact_id);
// "Verified" with the verification time now, mirrored to the contact's threads, in one
// immediate transaction; kVerifyNotAllowed unless the trust is "Unverified" or "Verified" and
// the contact's "primary" session has a safety number.
base::Result<void, std::string> mark_verified(AppState& state, std::string_view contact_id);

// Posts the acceptance of the contact's changed key and answers the worker's reply: null or
// its text; "locked" when the worker is missing or drops the reply; the time-out text after
// `wait`.
base::Result<void, std::string> accept_changed_key_within(const AppHandle& app,
                                                          std::string_view contact_id,
                                                          std::chrono::milliseconds wait);
base::Result<void, std::string> accept_changed_key(const AppHandle& app,
                                                   std::string_view contact_id);

}  // namespace app_lib
