// How the interface shows the mailbox a contact is reached at, and whether a mailbox is one of
// this user's own. is_self_mailbox runs under its caller's AppState lock and never fails;
// contact_address takes the lock itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;
struct Backend;

// Addresses longer than this many characters are shown shortened.
inline constexpr size_t kAddressShortChars = 20;

// Whether the trimmed, non-empty `mailbox` is the stored own mailbox (trimmed) or
// the account request mailbox of the active store or of any open standby store.
bool is_self_mailbox(Backend& backend, std::string_view mailbox);

// The refusal of every road that would add one of the user's own mailboxes as a contact.
inline constexpr std::string_view kThatIsYou = "Это вы — нельзя добавить себя.";

struct ContactAddressView {
  static constexpr std::string_view kJsonName = "ContactAddressView";

  std::string contact_id;
  std::string address;        // where its messages go (Contacts::reply_mailbox)
  std::string address_short;  // up to 20 characters whole, else 10, "…" and the last 6
  std::string trust_state;    // empty without a contact row
  bool blocked = false;

  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("address", address);
    v("address_short", address_short);
    v("trust_state", trust_state);
    v("blocked", blocked);
  }
  bool operator==(const ContactAddressView&) const = default;
};

// The address shortened for display, counted in characters of the trimmed text.
std::string short_address(std::string_view address);

// "locked" without an open store.
base::Result<ContactAddressView, std::string> contact_address(AppState& state,
                                                              std::string_view contact_id);

}  // namespace app_lib
