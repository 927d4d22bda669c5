// Which mailbox a contact is reached at, how the interface shows it, and whether a mailbox is
// one of this user's own. The free functions run on the open stores under their caller's
// AppState lock and never fail; contact_address takes the lock itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"

namespace app_lib {

class AppState;
struct Backend;
class MailboxOwners;

// Addresses longer than this many characters are shown shortened.
inline constexpr size_t kAddressShortChars = 20;

// The contact's "mb:{contact}" entry trimmed when it is not blank, else the contact id.
std::string resolve_contact_mailbox(messenger_app::face::Profile& db, std::string_view contact_id);

// The mailbox the contact's own program knows itself by, under which a group lists it: the
// account mailbox its latest card gave ("card_mb:{contact}", trimmed), unless another contact
// stands for that mailbox; else resolve_contact_mailbox. A contact met through a request
// mailbox is reached there but names its account mailbox in groups.
std::string contact_group_mailbox(messenger_app::face::Profile& db, std::string_view contact_id);
// The same, with the owners of every mailbox read once by a caller that lists many contacts.
std::string contact_group_mailbox(messenger_app::face::Profile& db, const MailboxOwners& owners,
                                  std::string_view contact_id);

// Whether the trimmed, non-empty `mailbox` is the stored own mailbox (trimmed) or
// the account request mailbox of the active store or of any open standby store.
bool is_self_mailbox(Backend& backend, std::string_view mailbox);

struct ContactAddressView {
  static constexpr std::string_view kJsonName = "ContactAddressView";

  std::string contact_id;
  std::string address;        // resolve_contact_mailbox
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
