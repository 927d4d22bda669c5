/*
 * Recognises the user's own mailboxes, shortens addresses for display and answers a contact's
 * address with its trust. Comparisons and shortening work on trimmed text, so surrounding blanks
 * do not change the result. is_self_mailbox takes a Backend and expects its caller to hold the
 * AppState lock, while contact_address takes the lock itself.
 */
#include "app_lib/contacts/contact_mailbox.h"

#include "app_lib/app_state.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/contacts.h"

namespace app_lib {
namespace {

constexpr std::string_view kBlocked = "Blocked";

constexpr size_t kShortHeadChars = 10;
constexpr size_t kShortTailChars = 6;
constexpr std::string_view kEllipsis = "…";

// Whether the trimmed `mailbox` is this store's own mailbox or its account request mailbox.
bool store_owns_mailbox(messenger_app::face::Session& face, messenger_app::face::Profile& db,
                        std::string_view mailbox) {
  if (base::trim(face.contacts().own_mailbox(db)) == mailbox) return true;
  // A failed read counts as no match.
  auto request = face.devices().account_request_mailbox(db);
  return request && base::trim(*request) == mailbox;
}

}  // namespace

bool is_self_mailbox(Backend& backend, std::string_view mailbox) {
  const std::string_view wanted = base::trim(mailbox);
  // A store without an own mailbox may answer empty text, which a blank input would otherwise
  // match.
  if (wanted.empty()) return false;
  auto& face = backend.face();
  if (backend.db && store_owns_mailbox(face, *backend.db, wanted)) return true;
  // Stores on standby are asked too, so the mailbox of another of the user's sessions also counts
  // as own.
  for (auto& session : backend.standby)
    if (session.db && store_owns_mailbox(face, *session.db, wanted)) return true;
  return false;
}

// Text of up to kAddressShortChars characters is returned whole; anything longer becomes its first
// 10 characters, the ellipsis and its last 6, 17 in all.
std::string short_address(std::string_view address) {
  const std::string_view trimmed = base::trim(address);
  if (base::char_count(trimmed) <= kAddressShortChars) return std::string(trimmed);
  return base::first_chars(trimmed, kShortHeadChars) + std::string(kEllipsis) +
         base::last_chars(trimmed, kShortTailChars);
}

base::Result<ContactAddressView, std::string> contact_address(AppState& state,
                                                              std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto& contacts = backend->face().contacts();
  ContactAddressView view{.contact_id = std::string(contact_id),
                          .address = contacts.reply_mailbox(*backend->db, contact_id)};
  view.address_short = short_address(view.address);
  auto trust = contacts.contact_trust(*backend->db, contact_id);
  // The outer check covers a failed read and the inner one a contact without stored trust; in both
  // cases trust_state keeps its default and the address is still answered.
  if (trust && *trust) view.trust_state = std::move(**trust);
  view.blocked = view.trust_state == kBlocked;
  return view;
}

}  // namespace app_lib
