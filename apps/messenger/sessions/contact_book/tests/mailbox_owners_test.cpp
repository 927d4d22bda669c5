// The contact that stands for a mailbox, and the mailbox a group lists a contact under, over a
// real profile database.
#include "messenger_app/contact_book/mailbox_owners.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/contacts.h"

namespace messenger_app::contact_book {
namespace {

using messenger_app::testing::put;

TEST(CanonicalContact, PinnedOwnerFirstThenFirstOwner) {
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  auto contact = [&](std::string_view id, std::string_view pin) {
    MUST(messenger_store::put_crypto_contact(db, id, std::nullopt, base::as_bytes(pin),
                                             "Unverified"));
  };
  contact("early", "");
  contact("box-1", "");     // owns by its id
  contact("pinned", "{}");  // owns by its mailbox entry, has a key
  contact("other", "{}");
  put(db, "mb:early", base::as_bytes(" box-1\n"));
  put(db, "mb:pinned", base::as_bytes("box-1"));
  put(db, "mb:other", base::as_bytes("box-2"));
  put(db, "mb:box-1", base::Bytes{0xff});
  // Met through its request mailbox, its card gave its account mailbox; a card naming a
  // mailbox another contact is reached at does not take it.
  put(db, "card_mb:other", base::as_bytes(" box-4 "));
  put(db, "card_mb:pinned", base::as_bytes("box-2"));

  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-1"), "pinned");
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-2"), "other");
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-3"), std::nullopt);
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-4"), "other");
  // A group lists a contact under its card's mailbox unless another contact stands for it.
  const auto owners = MailboxOwners::read(db, true);
  const OwnerOf owner_of = [&](std::string_view mailbox) { return owners.owner(mailbox); };
  EXPECT_EQ(group_mailbox(db, "other", owner_of), "box-4");
  EXPECT_EQ(group_mailbox(db, "pinned", owner_of), "box-1");
  EXPECT_EQ(group_mailbox(db, "early", owner_of), "box-1");
  EXPECT_EQ(reply_mailbox(db, "box-1"), "box-1");  // its entry is not UTF-8
  // Without any pinned key the first owner in store order stands for the mailbox.
  MUST(db.connection().execute("UPDATE crypto_contacts SET identity_public_blob = x''"));
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-1"), "early");
}

}  // namespace
}  // namespace messenger_app::contact_book
