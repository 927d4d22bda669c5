// The contact list as the interface sees it, the local names and pictures of contacts, and the
// gate that keeps media away from a contact request until it is accepted. The commands take the
// AppState lock for their whole run (list_contacts on the blocking pool); contact_media_gate
// runs under its caller's lock on a backend with an open store. Nothing here touches the
// network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/page_refusal.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

// Aliases are trimmed and cut to this many characters.
inline constexpr size_t kAliasChars = 64;

// One row of the contact list.
struct Contact {
  static constexpr std::string_view kJsonName = "Contact";

  std::string contact_id;
  std::string trust_state;   // the stored trust text, unchanged
  std::string display_name;  // the alias, else the contact's profile name, else empty
  std::string alias;
  std::string avatar_img;
  std::string key_label;  // ContactNames::key_label
  std::string address;    // where its messages go, which names it while no key is known
  // The contact's mailbox is one of this profile's own identities (is_self_mailbox): the
  // person added their own other identity.
  bool own_identity = false;

  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("trust_state", trust_state);
    v("display_name", display_name);
    v("alias", alias);
    v("avatar_img", avatar_img);
    v("key_label", key_label);
    v("address", address);
    v("own_identity", own_identity);
  }
  bool operator==(const Contact&) const = default;
};

// The contact's profile card as it reached this profile.
struct ContactProfileView {
  static constexpr std::string_view kJsonName = "ContactProfileView";

  std::string name;
  std::string img;

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("img", img);
  }
  bool operator==(const ContactProfileView&) const = default;
};

// Every contact, oldest first, whatever its trust. "locked" without an open store; the store
// error's text when the contacts cannot be listed.
base::Result<std::vector<Contact>, std::string> list_contacts_in(Backend& backend);
base::Result<std::vector<Contact>, std::string> list_contacts(const AppHandle& app);

// Stores the alias ("calias:{chat}") trimmed and cut to kAliasChars; a blank one as the empty
// text, which reads as no alias. The id is not checked against the contacts.
base::Result<void, std::string> set_contact_alias(AppState& state, std::string_view chat_id,
                                                  std::string_view alias);

// The stored profile name and picture ("cprof_name:", "cprof_img:"); empty texts while locked.
ContactProfileView get_contact_profile(AppState& state, std::string_view chat_id);
// Stores the trimmed name and the picture as given, once the picture passes the own profile's
// rule (avatar_image_refusal: empty, or a JPEG, PNG or WebP base64 data URL, whose refusal is
// the answer); "locked" is its other error, failed writes are ignored.
base::Result<void, std::string> set_contact_profile(AppState& state, std::string_view chat_id,
                                                    std::string_view name, std::string_view img);

// kMediaNeedsApproval while the contact's trust is exactly "PendingInbound"; nothing otherwise,
// also for an unknown contact or a failing store.
std::optional<std::string> contact_media_gate(Backend& backend, std::string_view contact_id);

}  // namespace app_lib
