// The contact that stands for a mailbox, over a real profile database.
#include "app_lib/contacts/canonical_contact.h"

#include <gtest/gtest.h>

#include "messenger_app/face/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/contacts.h"

namespace app_lib {
namespace {

using messenger_app::testing::put;

TEST(CanonicalContact, PinnedOwnerFirstThenFirstOwner) {
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir));
  auto contact = [&](std::string_view id, std::string_view pin) {
    MUST(messenger_store::put_crypto_contact(store_of(db), id, std::nullopt, base::as_bytes(pin),
                                             "Unverified"));
  };
  contact("early", "");
  contact("box-1", "");       // owns by its id
  contact("pinned", "{}");    // owns by its mailbox entry, has a key
  contact("other", "{}");
  put(store_of(db), "mb:early", base::as_bytes(" box-1\n"));
  put(store_of(db), "mb:pinned", base::as_bytes("box-1"));
  put(store_of(db), "mb:other", base::as_bytes("box-2"));
  put(store_of(db), "mb:box-1", base::Bytes{0xff});
  // Met through its request mailbox, its card gave its account mailbox; a card naming a
  // mailbox another contact is reached at does not take it.
  put(store_of(db), "card_mb:other", base::as_bytes(" box-4 "));
  put(store_of(db), "card_mb:pinned", base::as_bytes("box-2"));

  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-1"), "pinned");
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-2"), "other");
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-3"), std::nullopt);
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-4"), "other");
  // Without any pinned key the first owner in store order stands for the mailbox.
  MUST(store_of(db).connection().execute("UPDATE crypto_contacts SET identity_public_blob = x''"));
  EXPECT_EQ(canonical_contact_for_mailbox(db, "box-1"), "early");
}

}  // namespace
}  // namespace app_lib
