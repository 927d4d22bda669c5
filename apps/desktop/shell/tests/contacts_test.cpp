// The contacts section in the real window over a scripted core: the list with its keyboard
// navigation and names kept as text, the card with its address and status, the safety page's
// confirmation, rename and block, the add page with an invite whose key conflicts with the
// stored one, and the own card during the network entry.
#include <gtest/gtest.h>


#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

// Drives the contacts section by clicks and typed text, then checks two sides: what the page shows
// and which commands reached the scripted core with which arguments. open_contacts scripts the
// first replies, starts the page and leaves it on a contact's card; a test then swaps single
// replies, and each swap has to come before the click whose reads should see it. The page works
// asynchronously, so a check that something is absent follows a wait for something that proves the
// page got that far. The four sample contacts are in four different trust states, with the pending
// request placed first on purpose.
const std::string kContacts = R"([
  {"contact_id":"c-req","trust_state":"PendingInbound","display_name":"Запрос","alias":"","avatar_img":""},
  {"contact_id":"c-anna","trust_state":"Verified","display_name":"<b>Анна</b> Петрова","alias":"","avatar_img":""},
  {"contact_id":"c-boris","trust_state":"Unverified","display_name":"Борис","alias":"","avatar_img":""},
  {"contact_id":"c-vera","trust_state":"IdentityChanged","display_name":"Вера","alias":"","avatar_img":""}])";

class ContactsTest : public PageTest {
 protected:
  // The replies must be in place before start(), and a test that needs others, such as my_mailbox,
  // scripts them before calling this. The last wait, for a card, proves that the list was read and
  // a row selected. A failed ASSERT ends only this helper, not the test that called it.
  void open_contacts() {
    script_open_profile();
    core_.answer("list_contacts", kContacts);
    // The same reply serves whichever contact is asked about, so in tests that keep it this says
    // Verified for c-boris too, while the list calls him Unverified.
    core_.answer("contact_address", R"({"address":"mb-0123456789abcdef","address_short":"mb-0123…cdef","blocked":false,"trust_state":"Verified"})");
    core_.answer("safety_number", R"({"number":"12345 67890 11121","verified":false,"qr_svg":""})");
    start();
    ASSERT_TRUE(on_screen("ready"));
    click("[data-section=contacts]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=contact-card]')"));
  }
  // Returns the text of every match in document order as one JSON array, so a single comparison
  // checks count, order and wording. textContent gives the text of an element without its tags.
  JsonValue column(std::string_view selector) {
    return page("return [...document.querySelectorAll(" + js(selector) + ")].map((e) => e.textContent);");
  }
  // Waits for a card with this very id, since the card of the contact shown before also matches
  // the role alone.
  void show(const std::string& id) {
    click("[data-role=contact-row][data-id=" + id + "]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=contact-card][data-id=" + id + "]')"));
  }
  // The event goes to whatever has the focus, so a row must be focused first. It bubbles so that a
  // handler on an enclosing list hears it as well; a scripted event has no default action, so any
  // movement is the page's own doing.
  void key(const std::string& name) {
    page("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: " + js(name) +
         ", bubbles: true})); return null;");
  }
};

TEST_F(ContactsTest, TheListLeavesOutRequestsKeepsNamesAsTextAndMovesWithTheKeyboard) {
  open_contacts();
  // Four contacts go in and three rows come out: c-req is PendingInbound. Had the tags in the
  // first name been read as markup, its text would be "Анна Петрова" without them.
  EXPECT_EQ(column("[data-role=contact-row] [data-role=contact-name]"), JsonValue({"<b>Анна</b> Петрова", "Борис", "Вера"}));
  // The same rule from the other side: no b element was made from the name.
  EXPECT_EQ(page("return document.querySelectorAll('.contacts b').length;"), 0);
  // The first listed row is selected and its card shows the short address.
  EXPECT_EQ(text("[data-role=contact-card] [data-role=card-address]"), "mb-0123…cdef");
  EXPECT_EQ(text("[data-role=card-status]"), "Подтверждён");
  // c-req heads the reply, yet the address asked for is that of c-anna, so selection starts from
  // the filtered rows.
  EXPECT_EQ(last_args("contact_address"), JsonValue({{"contactId", "c-anna"}}));
  // Gives key() its target; without it the key would go to whatever else holds the focus.
  page("document.querySelector('[data-role=contact-row][data-id=c-anna]').focus(); return null;");
  key("End");
  ASSERT_TRUE(wait("document.querySelector('[data-role=contact-card][data-id=c-vera]')"));
  // Focus has to move along with the selection, or the next key would still be sent to the old
  // row.
  EXPECT_EQ(page("return document.activeElement?.dataset.id ?? null;"), "c-vera");
  // One step up from the last row: c-vera is third, so c-boris, the second, is selected.
  key("ArrowUp");
  ASSERT_TRUE(wait("document.querySelector('[data-role=contact-card][data-id=c-boris]')"));
  key("Home");
  ASSERT_TRUE(wait("document.querySelector('[data-role=contact-card][data-id=c-anna]')"));
  // Blanks around the query are dropped and case is ignored for Cyrillic too: "  БОР " finds
  // "Борис".
  type("[data-role=contact-search]", "  БОР ");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=contact-row]').length === 1"));
  EXPECT_EQ(column("[data-role=contact-row] [data-role=contact-name]"), JsonValue({"Борис"}));
  screenshot("contacts-card");
}

TEST_F(ContactsTest, TheConfirmationIsOfferedOnlyForAnUnverifiedContact) {
  core_.answer("mark_verified", "null");
  open_contacts();
  // One contact is already verified, the other has a changed key; neither may be confirmed from
  // here.
  for (const char* id : {"c-anna", "c-vera"}) {
    show(id);
    click("[data-action=open-safety]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=safety-page]')"));
    // The number comes with the core's reply. Only once it is drawn does a missing button mean
    // that it is withheld, not merely late.
    ASSERT_TRUE(wait("document.querySelector('[data-role=safety-number]').textContent === '12345 67890 11121'"));
    EXPECT_EQ(page("return document.querySelector('[data-action=confirm-safety]');"), nullptr) << id;
    click("[data-action=back]");
  }
  // Both scripted replies are the same for c-boris as for the two before him, so it is his
  // Unverified state in the list that brings the button.
  show("c-boris");
  click("[data-action=open-safety]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=confirm-safety]')"));
  screenshot("contacts-safety");
  // Counted before the click, so that the later comparison proves a fresh read of the list after
  // the confirmation.
  size_t lists = calls_of("list_contacts");
  // Swapped before the click: a read that follows the confirmation must find the number verified.
  core_.answer("safety_number", R"({"number":"12345 67890 11121","verified":true,"qr_svg":""})");
  click("[data-action=confirm-safety]");
  ASSERT_TRUE(wait("!document.querySelector('[data-action=confirm-safety]')"));
  EXPECT_EQ(last_args("mark_verified"), JsonValue({{"contactId", "c-boris"}}));
  EXPECT_EQ(text("[data-role=safety-status]"), "Подтверждён");
  // Greater, not equal to one more: the rule is that the list is read again, not how often.
  EXPECT_GT(calls_of("list_contacts"), lists);
  // A refusal reads as the section's own sentence.
  core_.answer("safety_number", R"({"number":"1","verified":false,"qr_svg":""})");
  // The refusal is a code, not a sentence; the page has to turn it into the text checked below.
  core_.refuse("mark_verified", "verify-not-allowed");
  // Leaving and opening the page again picks up the unverified reply, which brings the confirm
  // button back for the second attempt.
  click("[data-action=back]");
  click("[data-action=open-safety]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=confirm-safety]')"));
  click("[data-action=confirm-safety]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=safety-error]').textContent !== ''"));
  EXPECT_EQ(text("[data-role=safety-error]"), "Сверить можно только принятый контакт без смены ключа.");
}

TEST_F(ContactsTest, AnInviteWithAConflictingKeyShowsItsTextAndNoRenamePage) {
  core_.answer("invite_resolve", R"("tavrin:contact#eyJ2IjoxfQ")");
  core_.answer("add_contact_from_invite", R"({"mailbox":"mb-00112233445566ff","name":"Гена","pin":"conflict"})");
  core_.answer("open_chat", R"("c-gena")");
  open_contacts();
  click("[data-action=add-contact]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=add-field]')"));
  // Neither an invalid code nor a damaged card reaches the core.
  type("[data-role=add-field]", "ABCD-2340");
  click("[data-action=add-submit]");
  // rfind with position 0 returns 0 only when the text begins with the given words, so the rest of
  // the message may change freely.
  EXPECT_EQ(text("[data-role=add-error]").rfind("Неподдерживаемый формат.", 0), 0u);
  type("[data-role=add-field]", "tavrin:c#0a#short");
  click("[data-action=add-submit]");
  EXPECT_EQ(text("[data-role=add-error]").rfind("Ссылка-карточка пришла не целиком", 0), 0u);
  // The sum is zero only if neither command was called, whichever way the page took the two
  // entries.
  EXPECT_EQ(calls_of("invite_resolve") + calls_of("resolve_contact_card"), 0u);
  type("[data-role=add-field]", "abcd 2345");
  // The list must already hold c-gena, the id open_chat returns, when the page reads it after
  // adding; otherwise there is no row to select.
  core_.answer("list_contacts", R"([{"contact_id":"c-gena","trust_state":"Unverified","display_name":"","alias":""}])");
  click("[data-action=add-submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=add-error]').textContent.startsWith('Добавлено — но')"));
  // What was typed is normalised first: "abcd 2345" loses its blank and becomes "ABCD2345".
  EXPECT_EQ(last_args("invite_resolve"), JsonValue({{"code", "ABCD2345"}}));
  // Each step feeds the next: the token is what invite_resolve returned, and the mailbox sent to
  // open_chat below is what this command returned.
  EXPECT_EQ(last_args("add_contact_from_invite"), JsonValue({{"token", "tavrin:contact#eyJ2IjoxfQ"}}));
  EXPECT_EQ(last_args("open_chat"), JsonValue({{"contactId", "mb-00112233445566ff"}, {"mailbox", "mb-00112233445566ff"}}));
  // The selected row marks the end of the flow, so the absent rename page is checked after it
  // could have opened.
  ASSERT_TRUE(wait("document.querySelector('[data-role=contact-row][data-id=c-gena].current')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=rename-page]');"), nullptr);
  EXPECT_EQ(page("return document.querySelector('[data-role=add-field]').value;"), "");
  screenshot("contacts-add-conflict");
  // Without the conflict the given name opens the rename page, cut to 64 characters on save.
  core_.answer("add_contact_from_invite", R"({"mailbox":"mb-00112233445566ff","name":"Гена","pin":"new"})");
  // The name is the same as before; only pin changes from conflict to new, so that alone decides
  // about the rename page.
  core_.answer("set_contact_alias", "null");
  type("[data-role=add-field]", "abcd 2345");
  click("[data-action=add-submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=rename-page]')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=alias-field]').value;"), "Гена");
  // One blank and 70 letters, 71 characters in all. Trimming has to come before cutting: the other
  // order would leave the blank among the 64 and save only 63 letters.
  page("document.querySelector('[data-role=alias-field]').value = ' ' + 'я'.repeat(70); return null;");
  click("[data-action=save-alias]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=notice]')?.textContent === 'Имя обновлено.'"));
  std::string alias;
  // Appended piece by piece because this letter takes two bytes in UTF-8: the limit is 64
  // characters, here 128 bytes.
  for (int i = 0; i < 64; ++i) alias += "я";
  EXPECT_EQ(last_args("set_contact_alias"), JsonValue({{"chatId", "c-gena"}, {"alias", alias}}));
}

TEST_F(ContactsTest, WhatIsBeingTypedSurvivesATickAndTheChipsLeadToTheirPages) {
  open_contacts();
  click("[data-action=add-contact]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=add-field]')"));
  // Puts the caret in the middle, after "mb-01", where it would not end up by itself if the field
  // were drawn anew.
  page("const f = document.querySelector('[data-role=add-field]'); f.focus(); f.value = 'mb-01234'; f.setSelectionRange(5, 5); return null;");
  size_t reads = calls_of("contact_address");
  // Importing the address the page's own script was loaded from yields the module instance already
  // running, so ticked() acts on the live page and not on a second copy.
  page("const page = (await import(document.querySelector('script[type=module]').src)).default; page.events.ticked(); return null;");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("contact_address") > reads; }, wait_limit_));
  // The condition never holds, so this simply keeps the window working for 200 ms, long enough for
  // the reply to be drawn.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(200));
  // Role, text and caret are read in one go from the focused element; a replaced field would have
  // lost the focus and fail on the first of them.
  EXPECT_EQ(page("const f = document.activeElement; return [f?.dataset.role ?? null, f?.value ?? null, f?.selectionStart ?? null];"),
            JsonValue({"add-field", "mb-01234", 5}));
  click("[data-action=open-network]");
  ASSERT_TRUE(wait("!document.querySelector('.contacts')"));
  EXPECT_EQ(page("return document.querySelector('.rail [aria-current=page]')?.dataset.section ?? null;"), "settings");
}

TEST_F(ContactsTest, ATavidNameIsLookedUpAndOpened) {
  // An unknown name is a normal reply with an empty mailbox, not a refusal, so the page must look
  // at the value before opening a chat.
  core_.answer("discover_by_handle", R"({"mailbox":"","is_request":false})");
  core_.answer("open_chat", R"("c-ivan")");
  open_contacts();
  click("[data-action=add-contact]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=tavid-form]')"));
  type("[data-role=tavid-field]", " @ivan ");
  click("[data-action=tavid-submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=tavid-error]').textContent !== ''"));
  EXPECT_EQ(text("[data-role=tavid-error]"), "Имя не найдено.");
  // Blanks and the leading @ are dropped: " @ivan " is looked up as "ivan".
  EXPECT_EQ(last_args("discover_by_handle"), JsonValue({{"handle", "ivan"}}));
  EXPECT_EQ(calls_of("open_chat"), 0u);
  core_.answer("discover_by_handle", R"({"mailbox":"mb-req-0123456789abcdef","is_request":true})");
  core_.answer("list_contacts", R"([{"contact_id":"c-ivan","trust_state":"Unverified","display_name":"Иван","alias":""}])");
  // Submitted again without typing: the name stays in the field after a failed lookup.
  click("[data-action=tavid-submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=contact-card][data-id=c-ivan]')"));
  EXPECT_EQ(last_args("open_chat"), JsonValue({{"contactId", "mb-req-0123456789abcdef"}, {"mailbox", "mb-req-0123456789abcdef"}}));
  EXPECT_EQ(text("[data-role=card-name]"), "Иван");
}

TEST_F(ContactsTest, AnInviteCodeShowsItsExpiryAndNoQr) {
  // A mailbox of blanks counts as none, so the page goes on to ensure_mailbox and shows the
  // address from there.
  core_.answer("my_mailbox", R"("  ")");
  core_.answer("ensure_mailbox", R"("mb-a1b2c3d4e5f60718")");
  // Two edge cases in one reply: blanks around the code, which are trimmed for display, and an
  // expiry of 0, which is shown as unknown and not as a date.
  core_.answer("invite_issue", R"({"code":" ABCD2345 ","expires_at":0})");
  open_contacts();
  click("[data-action=my-card]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=own-address]')"));
  EXPECT_EQ(text("[data-role=own-address]"), "mb-a1b2c3d4e5f60718");
  // Setting a list's value from a script fires no event, so change is sent by hand for the page to
  // notice the choice.
  page("const s = document.querySelector('[data-role=share-form]'); s.value = 'code'; s.dispatchEvent(new Event('change')); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-role=share-state]').textContent === 'Код приглашения.'"));
  click("[data-action=share-copy]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=share-value]')"));
  EXPECT_EQ(text("[data-role=share-value]"), "ABCD2345");
  EXPECT_EQ(text("[data-role=share-qr]"), "Для кода приглашения QR не создаётся");
  EXPECT_EQ(text("[data-role=code-expiry]"), "Реле не сообщило срок действия кода.");
  // A prepared share is copied, not prepared again.
  click("[data-action=share-copy]");
  // Nothing on the page would mark a second request, so the test gives it time to happen before
  // counting.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(calls_of("invite_issue"), 1u);
}

TEST_F(ContactsTest, BlockingAsksFirstAndABlockedContactOffersUnblock) {
  core_.answer("block_contact", "null");
  open_contacts();
  show("c-boris");
  click("[data-action=open-block]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=block-page]')"));
  EXPECT_EQ(text("[data-role=block-page] h3"), "Заблокировать «Борис»?");
  // The list goes on calling c-boris Unverified; the blocked state drawn below can come only from
  // this reply, which therefore has to precede the click.
  core_.answer("contact_address", R"({"address":"mb-0123456789abcdef","address_short":"","blocked":true,"trust_state":"Blocked"})");
  click("[data-action=confirm-block]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=unblock]')"));
  EXPECT_EQ(last_args("block_contact"), JsonValue({{"contactId", "c-boris"}, {"block", true}}));
  EXPECT_EQ(page("return document.querySelector('[data-action=write]').disabled;"), true);
  EXPECT_EQ(page("return document.querySelector('[data-action=open-block]');"), nullptr);
  EXPECT_EQ(text("[data-role=card-status]"), "Заблокирован");
  core_.answer("contact_address", R"({"address":"mb-0123456789abcdef","address_short":"","blocked":false,"trust_state":"Unverified"})");
  click("[data-action=unblock]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=notice]')?.textContent === 'Контакт разблокирован.'"));
  // The same command both blocks and unblocks, told apart by the block flag.
  EXPECT_EQ(last_args("block_contact"), JsonValue({{"contactId", "c-boris"}, {"block", false}}));
}

TEST_F(ContactsTest, TheOwnCardWaitsForTheNetworkEntryAndCallsNothing) {
  core_.answer("my_mailbox", R"("mb-a1b2c3d4e5f60718")");
  // The drawing carries a script and an onload handler beside a harmless rect, so the checks at
  // the end can tell a filtered drawing from one dropped altogether.
  core_.answer("contact_card_short", R"({"token":"tavrin:c#1#x","qr_svg":"<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'><rect width='4' height='4'/><script>alert(2)</script></svg>"})");
  open_contacts();
  click("[data-action=my-card]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=own-address]')"));
  EXPECT_EQ(text("[data-role=own-address]"), "mb-a1b2c3d4e5f60718");
  // A usable mailbox is already there, so none is requested, unlike with the blank one in the
  // invite code test.
  EXPECT_EQ(calls_of("ensure_mailbox"), 0u);
  // The frame's chip says the entry started after the page was drawn: swarm_status tells.
  core_.answer("swarm_status", R"({"state":"SyncingRelayList","entry":{"height":10,"target":100}})");
  click("[data-action=share-copy]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=share-notice]')"));
  EXPECT_EQ(text("[data-role=share-notice]").rfind("Карточка будет готова после первого входа в сеть.", 0), 0u);
  // Copying during the entry must stop at the notice, before the card is requested.
  EXPECT_EQ(calls_of("contact_card_short"), 0u);
  core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
  click("[data-action=share-copy]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=share-value]')"));
  EXPECT_EQ(text("[data-role=share-value]"), "tavrin:c#1#x");
  EXPECT_EQ(text("[data-role=share-state]"), "Готово — нажмите «Скопировать».");
  // The core's QR markup is drawn, without what could run.
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=share-qr] svg rect').length;"), 1);
  // The rect counted just before shows that the drawing is there, which gives this zero its
  // meaning.
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=share-qr] script, [data-role=share-qr] [onload]').length;"), 0);
  screenshot("contacts-own-card");
}

// While a profile joins the network the frame reads its status every few seconds; each read
// used to draw the own card again, closing the invitation-format list a person had opened with
// the mouse. The list now stays the same element, and only the Copy button follows the status.
TEST_F(ContactsTest, StatusReadsDuringTheNetworkEntryLeaveTheShareFormatListOpen) {
  core_.answer("my_mailbox", R"("mb-a1b2c3d4e5f60718")");
  open_contacts();
  // The entry starts: the network panel's refresh reads it at once.
  core_.answer("swarm_status", R"({"state":"SyncingRelayList","entry":{"height":10,"target":100}})");
  click("[data-role=chip]");
  click("[data-role=network-panel] .actions button");
  // The detail text appears once the syncing status was read, so from here on the page knows that
  // the entry is running.
  ASSERT_TRUE(wait("document.querySelector('[data-role=entry-detail]').textContent !== ''"));
  // The second click on the chip closes the panel again.
  click("[data-role=chip]");
  click("[data-action=my-card]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=share-form]')"));
  // Keeps the element itself on window. A redrawn list would match the same selector but be
  // another object, which the comparisons with === reveal.
  page("window.formList = document.querySelector('[data-role=share-form]'); window.formList.focus(); return null;");
  const size_t reads = calls_of("swarm_status");
  // The entry's own reads come every three seconds: two of them.
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("swarm_status") >= reads + 2; }, wait_limit_));
  // The disabled button proves that the status reads did reach the card, so the untouched list is
  // not just a page that ignored them.
  ASSERT_TRUE(wait("document.querySelector('[data-action=share-copy]').disabled"));
  EXPECT_EQ(page("return document.querySelector('[data-role=share-form]') === window.formList && document.activeElement === window.formList;"), true);
  core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
  ASSERT_TRUE(wait("!document.querySelector('[data-action=share-copy]').disabled"));
  EXPECT_EQ(page("return document.querySelector('[data-role=share-form]') === window.formList;"), true);
}

}  // namespace
}  // namespace app_lib::testing
