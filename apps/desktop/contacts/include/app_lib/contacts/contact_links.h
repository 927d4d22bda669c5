// Contact invite links as the interface hands them over and takes them in: the own link with its
// QR code, adding a contact from a pasted link (network and self checks here, the contact id it
// is filed under and the pinned key by the core, then the reply mailbox), the link for a mailbox
// and where a short card link is looked up. No network work; the commands take the
// AppState lock, the free functions run under their caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/relays.h"

namespace messenger_app::face {
class Session;
}  // namespace messenger_app::face

namespace app_lib {

class AppState;

inline constexpr std::string_view kPublishAddressFirst = "сначала опубликуйте адрес";
inline constexpr std::string_view kNotAnInvite =
    "Это не приглашение Tavrin (ожидается «tavrin:contact#…», полученное по QR или вне канала).";
inline constexpr std::string_view kShortCardMalformed = "short-card-malformed";
inline constexpr std::string_view kShortCardNeedsRelay =
    "для разбора короткой карточки нужен релей (Настройки)";

struct ContactTokenView {
  static constexpr std::string_view kJsonName = "ContactTokenView";

  std::string token;
  std::string qr_svg;

  template <class V>
  void fields(V& v) {
    v("token", token);
    v("qr_svg", qr_svg);
  }
  bool operator==(const ContactTokenView&) const = default;
};

struct AddedContactView {
  static constexpr std::string_view kJsonName = "AddedContactView";

  std::string mailbox;  // the contact id the contact is filed under
  std::string name;     // as the invite carries it
  std::string pin;      // "pinned", "known", "conflict" or "none"

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("name", name);
    v("pin", pin);
  }
  bool operator==(const AddedContactView&) const = default;
};

// The other-network refusal with the invite's network first, this profile's second.
std::string other_network_refusal(std::string_view theirs, std::string_view ours);

// The link for `mailbox`: anchored in the mailbox's swarm when the profile has a verified relay
// list that places it, else the plain link naming `relay`; naming `account` behind it when the
// mailbox and key are another compartment's.
std::string contact_card_for(messenger_app::face::Contacts& contacts,
                             messenger_app::face::Profile& db, std::string_view mailbox,
                             std::string_view name, base::ByteView identity, std::string_view relay,
                             const messenger_app::face::InviteAccount* account = nullptr);

// The relays of `id`'s swarm (a blob or storage id in the place of a mailbox), reached through
// onion addresses when the target uses a proxy; without a store or a swarm, the target's relay
// alone unless it is blank; else none.
std::vector<std::string> swarm_or_relay(messenger_app::face::Relays& relays,
                                        messenger_app::face::Profile* db, std::string_view id,
                                        const messenger_app::face::RelayTarget& target);

// The relays to fetch a short card from: the swarm of its blob id, else the fallback alone.
base::Result<std::vector<std::string>, std::string> short_card_bases(
    messenger_app::face::Session& face, messenger_app::face::Profile* db, std::string_view link,
    const std::optional<std::string>& fallback_relay, bool onion);

// The own link (no name in it) and its QR code; kPublishAddressFirst before the own mailbox is
// stored, also while locked.
base::Result<ContactTokenView, std::string> contact_token(AppState& state);

// Files the invite's contact under the contact this profile already has for the account, found
// by the key the link pins or the account's key behind it, else by its mailbox or the
// account's; else under the link's mailbox. "locked", kNotAnInvite, the other-network refusal,
// kThatIsYou, or the pinning error, each leaving the store unchanged.
base::Result<AddedContactView, std::string> add_contact_from_invite(AppState& state,
                                                                    std::string_view token);

}  // namespace app_lib
