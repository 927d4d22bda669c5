// The contact list, local aliases and contact profiles, the media gate, the mailboxes of
// contacts and the own-mailbox test, over a real profile database.
#include "app_lib/contacts/contact_list.h"

#include <gtest/gtest.h>

#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/own_profile.h"
#include "contacts_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"

namespace app_lib {
namespace {

class Contacts : public testing::ContactsFixture {};

// The profile is never opened here. Commands that must report a result fail with "locked", while
// the profile read gives an empty view and the mailbox test gives false.
TEST_F(Contacts, LockedProfileAnswersLockedOrNothing) {
  EXPECT_EQ(list_contacts_in(*state->lock()).error(), "locked");
  EXPECT_EQ(set_contact_alias(*state, "alice", "A").error(), "locked");
  EXPECT_EQ(set_contact_profile(*state, "alice", "A", "").error(), "locked");
  EXPECT_EQ(get_contact_profile(*state, "alice"), ContactProfileView{});
  EXPECT_EQ(contact_address(*state, "alice").error(), "locked");
  EXPECT_FALSE(is_self_mailbox(*state->lock(), "mb-anything"));
}

TEST_F(Contacts, AliasIsTrimmedAndCutByCharacters) {
  open();
  const std::string latin70(70, 'a');
  // Each of these letters takes two bytes in UTF-8, so 70 of them are 140 bytes. A cut at 64
  // characters keeps 128 bytes, which is why the expected value is a substring of 64 * 2; a cut by
  // bytes would keep only 32 letters.
  const std::string cyrillic70 = [] {
    std::string text;
    for (int i = 0; i < 70; ++i) text += "ж";
    return text;
  }();
  struct Case {
    std::string alias;
    std::string stored;
  };
  // Wide and no-break spaces are trimmed like plain blanks. The first two cases also show that
  // trimming precedes the cut: all 64 kept characters are letters.
  const Case cases[] = {
      {"  " + latin70 + "\t ", latin70.substr(0, 64)},
      {"\u3000" + cyrillic70, cyrillic70.substr(0, 64 * 2)},
      {" Боб \n", "Боб"},
      {" \t\u00a0", ""},
      {"", ""},
  };
  // Every case writes to the same contact, so each must replace the alias before it. A blank alias
  // leaves an empty entry.
  for (const auto& c : cases) {
    ASSERT_TRUE(set_contact_alias(*state, "alice", c.alias).has_value());
    EXPECT_EQ(entry("calias:alice"), c.stored) << c.alias;
  }
}

// The ids are filed out of alphabetical order, so a list sorted by id would fail. Each contact
// covers another source of the displayed name: an alias, a profile name, an unreadable name and a
// name set through the command.
TEST_F(Contacts, ListShowsEveryContactInFirstSeenOrder) {
  open();
  contact("zed", "Blocked");
  contact("amy", "PendingInbound");
  contact("bob", "IdentityChanged");
  contact("cat", "Verified", R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})");
  put("cprof_name:zed", "Zed Profile");
  put("cprof_img:zed", "data:image/png;base64,AAAA");
  // An alias wins over the profile name: zed is shown as "Zeddy", not as "Zed Profile".
  ASSERT_TRUE(set_contact_alias(*state, "zed", "  Zeddy ").has_value());
  put("cprof_name:amy", "Amy");
  ASSERT_TRUE(set_contact_alias(*state, "amy", "  ").has_value());  // falls back to the name
  put("cprof_name:bob", std::string("\xff"));                       // not UTF-8: empty
  ASSERT_TRUE(
      set_contact_profile(*state, "cat", "  Cat  ", "data:image/webp;base64,UklG").has_value());

  auto listed = list_contacts_in(*state->lock());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The fields are id, trust, displayed name, alias, picture, key label and address. No contact
  // here has a reply mailbox entry, so each address falls back to the id.
  const std::vector<Contact> expected = {
      {"zed", "Blocked", "Zeddy", "Zeddy", "data:image/png;base64,AAAA", "", "zed"},
      {"amy", "PendingInbound", "Amy", "", "", "", "amy"},
      {"bob", "IdentityChanged", "", "", "", "", "bob"},
      // The short form of the pinned key: BLAKE3 of "BBBB" (b3sum) begins 255ec9.
      {"cat", "Verified", "Cat", "", "data:image/webp;base64,UklG", "255ec9", "cat"},
  };
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(get_contact_profile(*state, "cat"),
            (ContactProfileView{"Cat", "data:image/webp;base64,UklG"}));
  // A contact that was never filed reads as an empty profile, not as an error.
  EXPECT_EQ(get_contact_profile(*state, "nobody"), ContactProfileView{});
  // Pins the field names and their order as the page receives them, with empty fields written out
  // instead of left out.
  EXPECT_EQ(wire_json::to_json(expected[1]),
            R"({"contact_id":"amy","trust_state":"PendingInbound","display_name":"Amy",)"
            R"("alias":"","avatar_img":"","key_label":"","address":"amy","own_identity":false})");
}

// A contact's picture is shown in the page as an image's source: anything but an image's data
// URL (a script URL, an SVG or HTML document, a picture past the size) is refused as the own
// profile's picture is, and neither the name nor the picture is stored.
TEST_F(Contacts, OnlyAnImagesDataUrlIsTakenForAContactsPicture) {
  open();
  // The data is 262144 valid characters, and the prefix adds 22 more, so size is the only thing
  // wrong with this picture.
  const std::string too_large = "data:image/png;base64," + std::string(262144, 'A');
  // The SVG and HTML cases are proper base64 and fail on their media type alone. The PNG with a
  // blank inside has an accepted prefix and fails on its data.
  for (const std::string& img :
       {std::string("javascript:alert(1)"), std::string("data:text/html;base64,PHNjcmlwdD4="),
        std::string("data:image/svg+xml;base64,PHN2Zz4="), std::string("https://x.example/a.png"),
        std::string("data:image/png;base64,AA AA"), too_large}) {
    const auto refused = set_contact_profile(*state, "dan", "Dan", img);
    // Only the start of the string is printed on failure, since the oversized one would flood the
    // output.
    ASSERT_FALSE(refused.has_value()) << img.substr(0, 40);
    EXPECT_EQ(refused.error(), img == too_large ? kAvatarTooLarge : kAvatarNotImage);
    // Checked after each refusal: had the name been stored before the picture was judged, "Dan"
    // would show here.
    EXPECT_EQ(get_contact_profile(*state, "dan"), ContactProfileView{});
  }
  // An empty picture is allowed, so the same name is now stored without one.
  ASSERT_TRUE(set_contact_profile(*state, "dan", "Dan", "").has_value());
  EXPECT_EQ(get_contact_profile(*state, "dan"), (ContactProfileView{"Dan", ""}));
}

// Goes through the app handle, unlike the other list tests, which pass in a backend they have
// locked themselves.
TEST_F(Contacts, ListRunsOnTheBlockingPoolUnderTheLock) {
  AppHandle app = AppHandle::headless();
  // The command finds the state through the handle, so it must be registered before the first
  // call.
  app.manage(state);
  EXPECT_EQ(list_contacts(app).error(), "locked");
  open();
  contact("amy", "Unverified");
  auto listed = list_contacts(app);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<Contact>{{"amy", "Unverified", "", "", "", "", "amy"}}));
}

// Only the exact spelling "PendingInbound" closes the gate: the lower-case variant passes, and so
// does a contact with no row at all. Blocked contacts pass too, so this gate does not stand in for
// a block check.
TEST_F(Contacts, MediaGateRefusesOnlyPendingRequests) {
  open();
  contact("pending", "PendingInbound");
  contact("unverified", "Unverified");
  contact("blocked", "Blocked");
  contact("lower", "pendinginbound");
  auto backend = state->lock();
  EXPECT_EQ(contact_media_gate(*backend, "pending"), std::string(kMediaNeedsApproval));
  for (const char* id : {"unverified", "blocked", "lower", "unknown"})
    EXPECT_EQ(contact_media_gate(*backend, id), std::nullopt) << id;
}

// A contact's address is its trimmed reply mailbox entry, or its id when that entry is blank or
// absent.
TEST_F(Contacts, ContactMailboxesAndTheirShortForm) {
  open();
  contact("alice", "Blocked");
  contact("bob", "Unverified");
  put("mb:alice", "  mb-alice-reply \n");
  put("mb:bob", " \t ");
  auto& contacts = messenger_app::face::core_session().contacts();
  EXPECT_EQ(contacts.reply_mailbox(db(), "alice"), "mb-alice-reply");
  EXPECT_EQ(contacts.reply_mailbox(db(), "bob"), "bob");  // blanks: the contact id
  EXPECT_EQ(contacts.reply_mailbox(db(), "carol"), "carol");

  auto alice = contact_address(*state, "alice");
  ASSERT_TRUE(alice.has_value());
  EXPECT_EQ(*alice,
            (ContactAddressView{"alice", "mb-alice-reply", "mb-alice-reply", "Blocked", true}));
  // An unknown contact is no error: its id serves as the address, its trust is empty and it counts
  // as not blocked.
  auto unknown = contact_address(*state, "carol");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, (ContactAddressView{"carol", "carol", "carol", "", false}));
  EXPECT_EQ(wire_json::to_json(*unknown),
            R"({"contact_id":"carol","address":"carol","address_short":"carol",)"
            R"("trust_state":"","blocked":false})");

  struct Case {
    std::string address;
    std::string shown;
  };
  // Up to 20 characters are shown whole. With 21 the first ten and the last six remain around an
  // ellipsis: "abcdefghij0123456789X" becomes "abcdefghij…56789X". Blanks around the address are
  // dropped before counting, and the Cyrillic cases show that characters are counted, not bytes,
  // as 20 such letters take 40 bytes.
  const Case cases[] = {
      {"abcdefghij0123456789", "abcdefghij0123456789"},
      {"abcdefghij0123456789X", "abcdefghij…56789X"},
      {" abcdefghij0123456789 ", "abcdefghij0123456789"},
      {"ящикящикящикящикящик", "ящикящикящикящикящик"},
      {"ящикящикящикящикящикZ", "ящикящикящ…кящикZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_address(c.address), c.shown) << c.address;
}

// A mailbox is own if it is the request mailbox or the stored mailbox of the open profile or of a
// standby one.
TEST_F(Contacts, SelfMailboxOfEveryOpenIdentity) {
  open();
  const std::string request =
      MUST(messenger_app::face::core_session().devices().account_request_mailbox(db()));
  // The request mailbox is own even before any "my_mailbox" is stored.
  EXPECT_TRUE(is_self_mailbox(*state->lock(), request));
  // Blanks are trimmed from the mailbox asked about, and below from the stored one as well.
  EXPECT_TRUE(is_self_mailbox(*state->lock(), " " + request + "\n"));
  EXPECT_FALSE(is_self_mailbox(*state->lock(), "mb-someone-else"));
  // A blank mailbox must not match, even though no own mailbox is stored at this point.
  EXPECT_FALSE(is_self_mailbox(*state->lock(), "  "));
  put("my_mailbox", " mb-own \n");
  EXPECT_TRUE(is_self_mailbox(*state->lock(), "mb-own"));

  const std::filesystem::path sibling = root() / "sibling";
  auto made = make_profile(sibling, "open", testing::seed_of(9));
  // The sibling's request mailbox and its stored mailbox must be handled while the test still owns
  // the database, as it is moved into the standby session below.
  const std::string sibling_request =
      MUST(messenger_app::face::core_session().devices().account_request_mailbox(made.db));
  ASSERT_TRUE(
      messenger_store::put_blob(store_of(made.db), "my_mailbox", base::as_bytes("mb-sibling"))
          .has_value());
  // The sibling profile exists on disk but is not open in the state yet, so its mailbox is still a
  // stranger's.
  EXPECT_FALSE(is_self_mailbox(*state->lock(), "mb-sibling"));
  {
    // The inner block releases the lock before the checks below take it again.
    auto backend = state->lock();
    StandbySession standby;
    standby.id = "sibling";
    standby.dir = sibling;
    standby.db.emplace(std::move(made.db));
    backend->standby.push_back(std::move(standby));
  }
  EXPECT_TRUE(is_self_mailbox(*state->lock(), "mb-sibling"));
  EXPECT_TRUE(is_self_mailbox(*state->lock(), sibling_request));
  // Makes sure the check above matched through the sibling: with equal request mailboxes the open
  // profile alone would have satisfied it.
  EXPECT_NE(sibling_request, request);

  // A contact at the sibling's mailbox is the person's own other identity; one elsewhere is not.
  contact("self", "Verified");
  // The match goes by the reply mailbox, not by the contact's id or trust: both contacts are
  // "Verified", and only this one is reached at an own mailbox.
  put("mb:self", "mb-sibling");
  contact("other", "Verified");
  put("mb:other", "mb-someone-else");
  std::vector<std::pair<std::string, bool>> own;
  for (const auto& c : MUST(list_contacts_in(*state->lock())))
    own.emplace_back(c.contact_id, c.own_identity);
  EXPECT_EQ(own, (std::vector<std::pair<std::string, bool>>{{"self", true}, {"other", false}}));
}

}  // namespace
}  // namespace app_lib
