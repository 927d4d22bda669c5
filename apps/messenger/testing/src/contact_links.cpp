/*
 * Turns plain test arguments into the invite structs and returns the link text that the invite
 * builders make of them, in an account form and in an anchor form.
 */
#include "messenger_app/testing/contact_links.h"

#include "messenger_app/invites/contact_invite.h"

namespace messenger_app::testing {

std::string contact_link_text(std::string_view mailbox, std::string_view name,
                              base::ByteView identity, std::string_view relay,
                              std::string_view account_mailbox, base::ByteView account_identity,
                              base::ByteView account_key) {
  // The account owns copies of the mailbox and identity, while the account key goes to the builder
  // beside it.
  const invite::InviteAccount account{
      .mailbox = std::string(account_mailbox),
      .identity = base::Bytes(account_identity.begin(), account_identity.end())};
  return invite::build_contact_invite(mailbox, name, identity, relay, account, account_key);
}

std::string anchored_link_text(std::string_view mailbox, base::ByteView identity,
                               std::string_view net) {
  // One fixed relay entry fills the list, so links differ only by mailbox, identity and net.
  const invite::InviteAnchor anchor{.net = std::string(net),
                                    .relays = {{"a", "https://a.example", ""}}};
  return invite::build_contact_invite_v3(mailbox, "", identity, anchor);
}

}  // namespace messenger_app::testing
