// The chats section in the real window over a scripted core: the conversation list with its
// names kept as text, the refresh passes on the event store's ticks and the rows they bring to
// the open history, the message search, the requests view with its decline dialog, the history
// pager, the composer's echo and its failure card, the send-readiness hold, the notice that
// stands in the composer's place on an unlinked computer, attachment previews
// and the voice player, group creation, and a voice note recorded from WebKit's stand-in
// microphone.
#include <gtest/gtest.h>


#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

// Each test scripts the core's answers by command name, drives the page with clicks and typed
// text, and then checks both what is drawn and what the page asked the core for. A later answer or
// refusal for a command replaces the earlier one, which is how a test changes the core's state
// midway.
class ChatsTest : public PageTest {
 protected:
  // Scripts an unlocked private profile with one joined group, starts the window and waits for the
  // first row. Commands not listed here, such as list_messages, are the test's own to script. It
  // sets list_chats, list_groups and poll_events itself, so a test that wants other values for
  // these must set them after the call. A failed assertion leaves this helper but not the test
  // that called it.
  void open_chats(const std::string& chats) {
    core_.answer("app_status", kUnlocked);
    core_.answer("account_kind", R"("private")");
    core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
    core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
    core_.answer("poll_events", "[]");
    core_.answer("list_chats", chats);
    core_.answer("list_groups", R"([{"group_id":"g1","name":"Клуб <i>книг</i>","removal_pending":false}])");
    core_.answer("list_group_invites", "[]");
    core_.answer("open_chat", "null");
    core_.answer("mark_read", "false");
    start();
    ASSERT_TRUE(on_screen("ready"));
    ASSERT_TRUE(wait("document.querySelectorAll('[data-role=chat-row]').length > 0"));
  }
  // Gives the text of every match in document order, and an empty array when nothing matches.
  // Since it reads textContent, a name such as "<b>Анна</b>" comes back with its angle brackets
  // only if the page inserted it as text; parsed as markup it would come back as "Анна".
  JsonValue column(std::string_view selector) {
    return page("return [...document.querySelectorAll(" + js(selector) + ")].map((e) => e.textContent);");
  }
  // Signals the page's event store directly, so a refresh pass starts without waiting for a poll
  // to deliver something.
  void tick() {
    page(std::string("const page = ") + kPageModules + "; page.events.ticked(); return null;");
  }
  // The id goes into the attribute selector without quotes, so it must be a valid CSS identifier,
  // as "c1" is; one that starts with a digit would not match. The wait covers the conversation's
  // frame and not its history, so tests that need rows wait for them separately.
  void open_conversation(const std::string& id) {
    click("[data-role=chat-row][data-id=" + id + "]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=conversation][data-id=" + id + "]')"));
  }
  // A one-second note of silence-free samples, as a WAV data URL drawn by the page itself.
  JsonValue one_second_note() {
    // The header takes 44 bytes and the 8000 mono samples two bytes each, 16044 bytes in all. At
    // 8000 samples a second that lasts one second, which the player shows as 00:01. The RIFF size
    // field leaves out its own first 8 bytes, hence 36 + 16000. The samples are a sine wave with a
    // peak of 8000, well within the 16-bit range.
    return page(R"(const rate = 8000, n = 8000, b = new Uint8Array(44 + 2 * n), v = new DataView(b.buffer);
      [...'RIFF'].forEach((c, i) => v.setUint8(i, c.charCodeAt(0))); v.setUint32(4, 36 + 2 * n, true);
      [...'WAVEfmt '].forEach((c, i) => v.setUint8(8 + i, c.charCodeAt(0))); v.setUint32(16, 16, true);
      v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, rate, true); v.setUint32(28, 2 * rate, true);
      v.setUint16(32, 2, true); v.setUint16(34, 16, true); [...'data'].forEach((c, i) => v.setUint8(36 + i, c.charCodeAt(0)));
      v.setUint32(40, 2 * n, true); for (let i = 0; i < n; i++) v.setInt16(44 + 2 * i, Math.round(8000 * Math.sin(i / 4)), true);
      let s = ''; for (const x of b) s += String.fromCharCode(x); return 'data:audio/wav;base64,' + btoa(s);)");
  }
};

// An incoming history row with a body as the core stores it.
JsonValue incoming(const std::string& id, const std::string& body) {
  // The body goes in as plain text and not as the JSON envelope that text_rows builds. Such a row
  // has no cid of its own, and the page then sets data-cid to the message_id, so the tests find it
  // as [data-cid=x1].
  return {{"message_id", id}, {"direction", "in"}, {"status", "Fetched"}, {"timestamp", 1700000000}, {"body", body}};
}

// `n` outgoing text rows m<first>..m<first+n-1>, oldest first.
std::string text_rows(int first, int n) {
  // The direction follows the number: even rows are outgoing and odd ones incoming, so m100 is
  // "out" and m101 is "in". The cid equals the message_id, which lets tests find a row by
  // data-cid, and timestamps rise by one second a row. The result is a JSON array in text form,
  // usable both as a list_messages answer and as the detail of a "rows" event.
  JsonValue rows = JsonValue::array();
  for (int i = first; i < first + n; ++i) {
    std::string id = "m" + std::to_string(i);
    rows.push_back({{"message_id", id}, {"direction", i % 2 ? "in" : "out"}, {"status", "Acked"}, {"timestamp", 1700000000 + i},
                    {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", "сообщение " + std::to_string(i)}, {"cid", id}}).dump()}});
  }
  return rows.dump();
}

// The three chats differ in what decides their place and name. c2 has an older updated_at than c1
// (5 against 10), but its last message at 20 puts it first. c1 has no alias and shows its display
// name, while c2's alias wins over its display name. c3 is PendingInbound, so it belongs to the
// requests and not to the list. The markup in names and previews is there to show that it stays
// text.
const std::string kChats = R"([
  {"chat_id":"c1","contact_id":"inbox-aa11bb22","trust_state":"Verified","updated_at":10,"last_message_at":0,
   "preview_kind":"text","preview_body":"<img src=x onerror=alert(1)>","preview_out":false,"unread":2,
   "display_name":"<b>Анна</b>","alias":""},
  {"chat_id":"c2","contact_id":"inbox-cc33dd44","trust_state":"Unverified","updated_at":5,"last_message_at":20,
   "preview_kind":"voice","preview_out":true,"unread":0,"display_name":"Борис","alias":"Боря"},
  {"chat_id":"c3","contact_id":"inbox-ABCDEF12","trust_state":"PendingInbound","updated_at":30,"last_message_at":30,
   "preview":"привет","unread":1,"display_name":"","alias":"","key_label":"abcdef","member_of":["Клуб <i>книг</i>"]}])";

TEST_F(ChatsTest, TheListShowsNamesAndPreviewsAsTextInActivityOrder) {
  open_chats(kChats);
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-name]"), JsonValue({"Боря", "<b>Анна</b>", "Клуб <i>книг</i>"}));
  // c2's preview has a kind but no body, so its words come from the kind, and preview_out adds the
  // "Вы:" in front. The group has no preview and shows the word for a group.
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-preview]"),
            JsonValue({"Вы: 🎤 Голосовое сообщение", "<img src=x onerror=alert(1)>", "Группа"}));
  // Nothing from the core became markup.
  EXPECT_EQ(page("return document.querySelectorAll('.chats b, .chats i, .chats img').length;"), 0);
  // A single badge is expected: c2 has zero unread, which draws none, and c3's unread message does
  // not appear here because its chat is not in the list.
  EXPECT_EQ(column("[data-role=unread]"), JsonValue({"2"}));
  EXPECT_EQ(text("[data-role=request-count]"), "1");
  click("[data-filter=group]");
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-name]"), JsonValue({"Клуб <i>книг</i>"}));
  // The channel filter matches no row, and the list must then show the notice about channels in
  // place of rows.
  click("[data-filter=channel]");
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=chat-row]').length;"), 0);
  EXPECT_EQ(text("[data-role=channels-soon] strong"), "Каналы скоро");
  // Back to the full list, so the screenshot shows all the rows and not the empty channel view.
  click("[data-filter=all]");
  screenshot("chats-list");
}

TEST_F(ChatsTest, TwoTicksRunExactlyTwoRefreshPasses) {
  open_chats(kChats);
  ASSERT_TRUE(wait("document.querySelector('[data-role=request-count]')"));
  // The predicate is never true, so this runs the event loop for the whole 200 ms. Passes that
  // start-up set going can finish in that time; otherwise they would be counted with those the two
  // ticks cause. Other tests use the same idiom to let the page settle or to give an unwanted call
  // time to show.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(200));
  size_t lists = calls_of("list_chats");
  size_t invites = calls_of("list_group_invites");
  // Both ticks are sent from one script, so no asynchronous work can finish between them. The
  // second therefore arrives while the first pass is still under way, and it must lead to one more
  // pass: neither dropped nor doubled.
  page(std::string("const page = ") + kPageModules + "; page.events.ticked(); page.events.ticked(); return null;");
  // A pass reads the invites first and the list last: the second pass's list is awaited, and
  // only then is the time given in which a third pass would show.
  ASSERT_TRUE(driver_->pump_until(
      [&] {
        // The wait accepts more than two passes, so that a surplus one is reported by the exact
        // comparisons below and not as a timeout here.
        return calls_of("list_group_invites") >= invites + 2 && calls_of("list_chats") >= lists + 2;
      },
      wait_limit_));
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(calls_of("list_chats"), lists + 2);
  EXPECT_EQ(calls_of("list_group_invites"), invites + 2);
}

TEST_F(ChatsTest, TheMessageSearchShowsItsHitsUnderTheRows) {
  // The display name in this answer is "x" on purpose. The hit is expected under "<b>Анна</b>",
  // which shows that the page takes the name from its own chat list by chat_id.
  core_.answer("search_messages", R"([{"chat_id":"c1","display_name":"x","snippet":"…встреча в <b>пять</b>…","timestamp":0}])");
  open_chats(kChats);
  // One character is too short to search for, two are enough. That a call is not made can be seen
  // only by giving it time, hence the 400 ms before the count is checked.
  type("[data-role=chat-search]", "в");
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(calls_of("search_messages"), 0u);
  EXPECT_EQ(page("return document.querySelector('[data-role=search-head]');"), nullptr);
  type("[data-role=chat-search]", "вс");
  ASSERT_TRUE(wait("document.querySelector('[data-role=hit-row]')"));
  EXPECT_EQ(last_args("search_messages"), JsonValue({{"query", "вс"}}));
  EXPECT_EQ(column("[data-role=hit-row] [data-role=chat-name]"), JsonValue({"<b>Анна</b>"}));
  EXPECT_EQ(column("[data-role=hit-row] [data-role=chat-preview]"), JsonValue({"…встреча в <b>пять</b>…"}));
  // The name filter left no personal row whose name lacks the text, and the list says no
  // "No results" over the hits it found.
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-name]"), JsonValue::array());
  EXPECT_EQ(page("return !!document.querySelector('[data-role=list-empty]');"), false);
  screenshot("chats-search");
  // Without hits in the messages either, it is said.
  core_.answer("search_messages", "[]");
  // A third letter makes a new query, so the search runs again and gets the empty answer. No chat
  // name contains the text either, which leaves the list with nothing to show.
  type("[data-role=chat-search]", "вст");
  ASSERT_TRUE(wait("document.querySelector('[data-role=list-empty]')"));
  EXPECT_EQ(page("return !!document.querySelector('[data-role=hit-row]');"), false);
}

// The dialog is gone through twice. The first time it is cancelled, and no call may reach the
// core; the second time it is confirmed, and the call must carry the request's id.
TEST_F(ChatsTest, ARequestIsDeclinedAfterTheDialogAndTheListReloads) {
  core_.answer("decline_contact", "null");
  open_chats(kChats);
  click("[data-action=requests]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=request]')"));
  // The sender under the name the chat gets once accepted, and the group that lists them.
  EXPECT_EQ(text("[data-role=request] [data-role=sender]"), "Контакт № abcdef");
  EXPECT_EQ(text("[data-role=request] [data-role=request-groups]"), "Участник группы «Клуб <i>книг</i>»");
  click("[data-role=request] [data-action=decline]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=decline-dialog]')"));
  EXPECT_EQ(text("[data-role=decline-dialog] h2"), "Отклонить запрос?");
  screenshot("chats-decline");
  click("[data-action=cancel-decline]");
  EXPECT_EQ(calls_of("decline_contact"), 0u);
  click("[data-role=request] [data-action=decline]");
  // Set before the confirmation, because the list is read again right after the core accepts the
  // decline. Were it set afterwards, the reload could still bring c3 and the empty state might not
  // appear.
  core_.answer("list_chats", R"([])");
  click("[data-action=confirm-decline]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=requests-empty]')"));
  // The argument is named contactId but carries the chat_id, c3, and not the contact_id
  // "inbox-ABCDEF12".
  EXPECT_EQ(last_args("decline_contact"), JsonValue({{"contactId", "c3"}}));
  EXPECT_EQ(page("return document.querySelector('[data-role=decline-dialog]');"), nullptr);
}

// An invitation whose Accept the core refuses stays where it waits, with the refusal under it in
// the page's language; no group conversation opens for a group that was not joined. A group
// without a name is called by the page's word for a group, in that language too.
TEST_F(ChatsTest, ARefusedInvitationSaysWhyAndStaysWithTheRequests) {
  script_open_profile();
  // g2 has a name and is the invitation that gets accepted; g3 has none and shows which word the
  // page puts in its place in each language.
  core_.answer("list_group_invites", R"([{"group_id":"g2","name":"Соседи","members":3},
    {"group_id":"g3","name":"","members":2}])");
  // The core gives its refusal as a Russian sentence, and the same one stays scripted for both
  // rounds. The English round expects an English text, so the page must recognise this sentence
  // and translate it; a change in its wording here has to match the wording the page knows.
  core_.refuse("accept_group_invite",
               "Приглашение не принято: оно расходится с тем, что это устройство уже знает о "
               "группе и её владельце. Приглашение осталось в списке, его можно отклонить");
  start();
  ASSERT_TRUE(on_screen("ready"));
  struct Language {
    const char* lang;
    const char* refusal;
    const char* unnamed;
  } languages[] = {
      {"ru",
       "Приглашение не принято: оно расходится с тем, что это устройство уже знает о группе и её "
       "владельце. Приглашение осталось в списке, его можно отклонить",
       "Группа"},
      {"en",
       "The invitation was not accepted: it disagrees with what this device already knows about "
       "the group and its owner. The invitation is still in the list, and you can decline it",
       "Group"},
  };
  // Russian has to come first: the loop never switches to it, it relies on the page starting in
  // it. The English round stores its language and reloads, which also closes the requests view, so
  // each round opens that view again.
  for (const Language& language : languages) {
    if (std::string_view(language.lang) != "ru") {
      page(std::string("localStorage.setItem('tavrin-lang', '") + language.lang +
           "'); return null;");
      ASSERT_TRUE(reloaded_on_screen("ready"));
    }
    click("[data-action=requests]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=group-invite][data-id=g2]')"));
    EXPECT_EQ(text("[data-role=group-invite][data-id=g3] .sender"), language.unnamed);
    // Calls add up over both rounds, so the count is taken anew in each one before the click.
    const size_t accepts = calls_of("accept_group_invite");
    // The selector fits the Accept buttons of both invitations and the click takes the first,
    // which is g2's; the check of the arguments below confirms it.
    click("[data-role=group-invite] [data-action=accept-invite]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=requests] .error-line')?.textContent"))
        << language.lang;
    EXPECT_EQ(calls_of("accept_group_invite"), accepts + 1);
    EXPECT_EQ(text("[data-role=requests] .error-line"), language.refusal);
    EXPECT_EQ(last_args("accept_group_invite"), JsonValue({{"groupId", "g2"}}));
    EXPECT_EQ(page("return document.querySelector('[data-role=group-chat]');"), nullptr);
    // Both invitations must still be listed: the refused one was not removed, and the other was
    // not touched.
    EXPECT_EQ(page("return document.querySelectorAll('[data-role=group-invite]').length;"), 2);
    // After the refusal the button has to become usable again, so that the person can try once
    // more. The next round would also be misled by a button left disabled.
    ASSERT_TRUE(
        wait("!document.querySelector('[data-role=group-invite] [data-action=accept-invite]')"
             ".disabled"));
  }
  screenshot("chats-invite-refused");
}

TEST_F(ChatsTest, MoreDisappearsAfterAFullPageFollowedByAnEmptyOne) {
  // Fifty rows fill a page exactly, as the requested limit is 50. A full page gives no sign of
  // whether older rows exist, so the page offers the button; fewer rows would have ended the
  // history at once.
  core_.answer("list_messages", text_rows(100, 50));
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-action=history-more]')"));
  EXPECT_EQ(last_args("list_messages"), JsonValue({{"chatId", "c1"}, {"before", nullptr}, {"limit", 50}}));
  // The two commands identify the conversation differently: open_chat takes the contact_id, while
  // list_messages takes the chat_id.
  EXPECT_EQ(last_args("open_chat"), JsonValue({{"contactId", "inbox-aa11bb22"}, {"mailbox", nullptr}}));
  // The list starts at the newest message.
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m149]')"));
  screenshot("chats-conversation");
  // Older rows are asked for with the oldest one held as the cursor: of m100 to m149 that is m100.
  // An empty answer proves that nothing lies before it, and the button goes.
  core_.answer("list_messages", "[]");
  click("[data-action=history-more]");
  ASSERT_TRUE(wait("!document.querySelector('[data-action=history-more]')"));
  EXPECT_EQ(last_args("list_messages"), JsonValue({{"chatId", "c1"}, {"before", "m100"}, {"limit", 50}}));
  // A lost cursor reloads from the newest page with 50 rows more.
  core_.answer("list_messages", text_rows(100, 50));
  // The tick reads the newest page again, now full once more, and this brings back the button that
  // the next step needs.
  tick();
  ASSERT_TRUE(wait("document.querySelector('[data-action=history-more]')"));
  core_.refuse("list_messages", "history-cursor-missing");
  size_t before = calls_of("list_messages");
  click("[data-action=history-more]");
  // One click must cause two reads: the first with the cursor, which is refused, and then the
  // reload without it. The refusal stays scripted for the reload as well, so the test checks the
  // second request and not the rows it would bring.
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("list_messages") >= before + 2; }, wait_limit_));
  // The null cursor tells the reload from the refused read, which asked for rows before m100.
  EXPECT_EQ(last_args("list_messages"), JsonValue({{"chatId", "c1"}, {"before", nullptr}, {"limit", 50}}));
}

TEST_F(ChatsTest, ScrollingToTheTopLoadsOlderRowsAndKeepsTheVisibleOnesInPlace) {
  core_.answer("list_messages", text_rows(100, 50));
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m149]')"));
  // The older rows must be scripted before the scroll, since reaching the top is itself what
  // requests them; there is no button press in between.
  core_.answer("list_messages", text_rows(50, 50));
  // Two animation frames pass between the scroll and the measurement, so the position is read
  // after the page has reacted to the scroll and drawn again. The top of m100 on the screen is
  // then the reference for the comparison at the end.
  auto top = page(R"(const list = document.querySelector('.conversation .vlist');
      list.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return document.querySelector('[data-cid=m100]').getBoundingClientRect().top;)");
  // Rows added above push the others down unless the list scrolls by the height they take. If the
  // new rows were 3000 pixels high, scrollTop would have to go from 0 to 3000 for m100 to stay
  // where it was. A value still at zero would mean that the view jumped to the oldest row.
  ASSERT_TRUE(wait("document.querySelector('.conversation .vlist').scrollTop > 0"));
  EXPECT_EQ(last_args("list_messages"), JsonValue({{"chatId", "c1"}, {"before", "m100"}, {"limit", 50}}));
  // The row has to be in the document before its position is read, or the script below would call
  // a method on null.
  ASSERT_TRUE(wait("document.querySelector('[data-cid=m100]')"));
  auto after = page("return document.querySelector('[data-cid=m100]').getBoundingClientRect().top;");
  // Two pixels of tolerance allow for fractional row heights and the rounding of the scroll
  // position.
  EXPECT_NEAR(after.real(), top.real(), 2.0);
}

TEST_F(ChatsTest, TheFrameDrawnAgainKeepsTheConversationAtItsNewestMessage) {
  core_.answer("list_messages", text_rows(100, 50));
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m149]')"));
  // Taken once the history is drawn. The redraw must reuse the rows the page holds, so this count
  // has to be the same at the end.
  size_t loads = calls_of("list_messages");
  // Opening and closing the rail's "More" menu draws the whole frame again.
  click("[data-action=more]");
  click("[data-action=more]");
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  // The expression is the distance left to the bottom. scrollTop can be fractional, so a distance
  // under 2 pixels counts as being at the end.
  EXPECT_EQ(page("const l = document.querySelector('.conversation .vlist');"
                 "return l.scrollHeight - l.scrollTop - l.clientHeight < 2;"),
            true);
  EXPECT_EQ(page("return Boolean(document.querySelector('[data-cid=m149]'));"), true);
  EXPECT_EQ(calls_of("list_messages"), loads);
}

// A poll that brings rows joins them to the open history without reading it again; the list
// is read as on every tick, and a tick with any other event reads the history as before.
TEST_F(ChatsTest, ArrivedRowsJoinTheOpenHistoryWithoutReadingItAgain) {
  core_.answer("list_messages", text_rows(100, 3));
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m102]')"));
  // Lets the reads that belong to opening the chat finish, so that they do not fall after the
  // counts below.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  const size_t loads = calls_of("list_messages");
  const size_t lists = calls_of("list_chats");
  // Builds an event with the full set of fields. The size, limit and wait values stay null, since
  // none of the events in this test has a use for them.
  auto event = [](std::string kind, std::string chat, std::string detail, int count) {
    return JsonValue({{"kind", kind},
                      {"chat_id", chat},
                      {"detail", detail},
                      {"count", count},
                      {"ok", true},
                      {"code", ""},
                      {"size", nullptr},
                      {"limit", nullptr},
                      {"wait", nullptr}});
  };
  // The detail of a "rows" event is itself a JSON array in text form, which is why text_rows fits
  // there. m103 belongs to the open chat and must be added to it; m200 belongs to c2 and must not
  // appear in c1's history.
  core_.answer("poll_events",
               JsonValue({event("rows", "c1", text_rows(103, 1), 1),
                          event("rows", "c2", text_rows(200, 1), 1), event("sync", "all", "", 2)})
                   .dump());
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m103]')"));
  // Until this line runs, each further poll gets the same events again. The four texts expected
  // below therefore also require that m103 is drawn once, however often it was delivered.
  core_.answer("poll_events", "[]");
  EXPECT_TRUE(driver_->pump_until([&] { return calls_of("list_chats") > lists; }, wait_limit_));
  EXPECT_EQ(column("[data-role=message] [data-role=message-text]"),
            JsonValue({"сообщение 100", "сообщение 101", "сообщение 102", "сообщение 103"}));
  EXPECT_EQ(calls_of("list_messages"), loads);

  // A "send" event carries no rows, only a new status, so the page has to read the history again
  // to show it. This is the counterpart to the unchanged count above.
  core_.answer("poll_events", JsonValue({event("send", "c1", "Acked", 0)}).dump());
  EXPECT_TRUE(driver_->pump_until([&] { return calls_of("list_messages") > loads; }, wait_limit_));
  core_.answer("poll_events", "[]");
}

// A message stored while a pass reads the open history is drawn by that pass; the same pass
// counts it in the list and marks the open chat read, with no further tick to come. A list read
// before the history would count nothing and leave the drawn message unread.
TEST_F(ChatsTest, AMessageDrawnByARefreshPassIsMarkedReadInThatPass) {
  // A list with c1 alone, the unread count being the part that varies. The rest must stay the
  // same, so that the badge and the mark_read call can depend on nothing but that count.
  auto one_chat = [](int unread) {
    return JsonValue::array({{{"chat_id", "c1"}, {"contact_id", "inbox-aa11bb22"}, {"trust_state", "Verified"},
                              {"updated_at", 10}, {"last_message_at", 0}, {"preview_kind", "text"},
                              {"preview_body", "сообщение"}, {"preview_out", false}, {"unread", unread},
                              {"display_name", "Анна"}, {"alias", ""}}})
        .dump();
  };
  core_.answer("list_messages", text_rows(100, 3));
  open_chats(one_chat(0));
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m102]')"));
  // Opening a chat can mark it read too. The pause lets such a call happen before the count is
  // taken, so the one awaited later must come from the tick.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  const size_t marks = calls_of("mark_read");

  core_.answer("list_messages", text_rows(100, 5));
  // The list reports one unread message only after list_messages has been called. This reproduces
  // a message that is stored while the pass runs: the page finds the unread count only if it reads
  // the history first and the list second.
  core_.answer_after("list_messages", "list_chats", one_chat(1));
  core_.answer("mark_read", "true");
  // After mark_read the list reports zero again. The badge checked at the end can vanish only if
  // the page reads the list once more after marking the chat.
  core_.answer_after("mark_read", "list_chats", one_chat(0));
  tick();
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=m103]')"));
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("mark_read") > marks; }, wait_limit_));
  EXPECT_EQ(last_args("mark_read"), JsonValue({{"chatId", "c1"}}));
  EXPECT_TRUE(wait("!document.querySelector('[data-role=chat-row] [data-role=unread]')"));
}

TEST_F(ChatsTest, ADraftSurvivesLeavingTheSectionAndDetailsCloseWithEscape) {
  core_.answer("list_messages", "[]");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=composer-field]')"));
  type("[data-role=composer-field]", "черновик");
  // Leaving the section removes the conversation from the document, the composer field included.
  // The draft therefore has to be kept outside that element to be found again.
  click("[data-section=contacts]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=conversation]')"));
  click("[data-section=chats]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=chat-row][data-id=c1]')"));
  open_conversation("c1");
  EXPECT_EQ(page("return document.querySelector('[data-role=composer-field]').value;"), "черновик");
  click("[data-action=details]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=details]')"));
  // The history is empty, so there is no outgoing message whose delivery could be shown, and the
  // panel must say that there is no proof and not leave the line blank.
  EXPECT_EQ(text("[data-role=last-delivery]"), "Нет доказательства доставки");
  // The key is dispatched on the document itself, so the panel must close without any particular
  // element having the focus.
  page("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return null;");
  EXPECT_EQ(page("return document.querySelector('[data-role=details]');"), nullptr);
}

TEST_F(ChatsTest, MessageBodiesStayTextAndTokensAreSetApart) {
  // Each row stands for one way of reading a body: x1 has markup and a link, x2 an attachment mark
  // whose download failed, and x3 ordinary words followed by an invitation code.
  core_.answer("list_messages", JsonValue({incoming("x1", "<b>жирный</b> <img src=x onerror=alert(1)> см. https://example.org/путь"),
                                                incoming("x2", "[attachment: отчёт.pdf — загрузка не удалась]"),
                                                incoming("x3", "a stranger with a standard code 7K9M-QRST")})
                                    .dump());
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=message]').length === 3"));
  EXPECT_EQ(text("[data-cid=x1] [data-role=message-text]"), "<b>жирный</b> <img src=x onerror=alert(1)> см. https://example.org/путь");
  // Text with angle brackets would also look right if the page had escaped some of it and parsed
  // the rest. Counting the elements shows that none were made.
  EXPECT_EQ(page("return document.querySelectorAll('.conversation b, .conversation img').length;"), 0);
  EXPECT_EQ(column("[data-cid=x1] .token"), JsonValue({"https://example.org/путь"}));
  // Words spelt in the invitation code's alphabet read as words; the code itself is set apart.
  EXPECT_EQ(column("[data-cid=x3] .token"), JsonValue({"7K9M-QRST"}));
  // The block holds more than this phrase, the file name among it, so the test looks for the
  // phrase inside the whole text.
  EXPECT_EQ(text("[data-cid=x2] [data-role=attachment]")
                .find("Файл не скачан") != std::string::npos, true);
}

TEST_F(ChatsTest, TheEchoIsDroppedWhenItsCidArrivesAndAFailedSendShowsItsCard) {
  core_.answer("list_messages", "[]");
  core_.answer("send_message", "null");
  open_chats(kChats);
  open_conversation("c1");
  // The field exists before it can be used: it stays disabled until the page knows that sending is
  // possible. Typing earlier would reach a disabled field.
  ASSERT_TRUE(wait("document.querySelector('[data-role=composer-field]') && !document.querySelector('[data-role=composer-field]').disabled"));
  // The spaces at both ends must be gone from the body that is sent, while the markup inside must
  // stay exactly as typed.
  type("[data-role=composer-field]", "  привет <b>мир</b>  ");
  click("[data-action=send]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("send_message") == 1; }, wait_limit_));
  auto args = last_args("send_message");
  EXPECT_EQ(args["chatId"], "c1");
  // The text argument is a JSON envelope in string form, so it is parsed a second time. The page
  // makes up the cid itself, and the test has to read it from here to find the echo and to build
  // the row that replaces it.
  auto body = JsonValue::parse(args["text"].text());
  EXPECT_EQ(body["_m"], 1);
  EXPECT_EQ(body["t"], "text");
  EXPECT_EQ(body["text"], "привет <b>мир</b>");
  std::string cid = body["cid"].text();
  ASSERT_TRUE(wait("document.querySelector('[data-role=message][data-cid=" + cid + "]')"));
  // At this point the history is still empty, so the message on the screen can only be the page's
  // own echo of what was typed.
  EXPECT_EQ(text("[data-cid=" + cid + "] [data-role=delivery]"), "Отправка…");
  EXPECT_EQ(page("return document.querySelector('[data-role=composer-field]').value;"), "");
  // The history brings the real row: one message with that cid, the echo gone.
  JsonValue rows = JsonValue::array();
  // The stored row has its own message_id but repeats the sent body, and with it the cid. That cid
  // is what ties the row to the echo; with another one the page would show two messages.
  rows.push_back({{"message_id", "real1"}, {"direction", "out"}, {"status", "AcceptedByRelay"}, {"timestamp", 1700000000},
                  {"body", args["text"]}});
  core_.answer("list_messages", rows.dump());
  tick();
  ASSERT_TRUE(wait("document.querySelector('[data-cid=" + cid + "]')?.dataset.id === 'real1'"));
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=message]').length;"), 1);
  // The relay's acceptance is shown as its own delivery state. It is checked by the data attribute
  // and not by the wording, so a change of text does not affect it.
  EXPECT_EQ(page("return document.querySelector('[data-cid=" + cid + "] [data-role=delivery]').dataset.state;"), "stored-by-quorum");

  // A refused send keeps its echo as failed and explains the refusal; a dot makes it unclassified.
  core_.refuse("send_message", "locked");
  type("[data-role=composer-field]", "второе");
  click("[data-action=send]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-card]')"));
  EXPECT_EQ(text("[data-role=send-card-title]"), "Профиль заперт");
  // The earlier message is still in the list with its own state, so the check looks for one failed
  // delivery among all of them.
  ASSERT_TRUE(wait("[...document.querySelectorAll('[data-role=delivery]')].some((d) => d.dataset.state === 'failed')"));
  screenshot("chats-send-failed");
  click("[data-action=send-card-dismiss]");
  EXPECT_EQ(page("return document.querySelector('[data-role=send-card]');"), nullptr);
  core_.refuse("send_message", "locked.");
  type("[data-role=composer-field]", "третье");
  click("[data-action=send]");
  // The refusal is quoted exactly as the core gave it, with its dot, so an unfamiliar reason still
  // reaches the person.
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-card-text]')?.textContent === 'Причина отказа неизвестна: locked.'"));
}

// A failed row from an earlier run (no attempt of this page behind it) can be sent again from
// what is stored, under its own id, a text from its body and a file from its attachment, or
// deleted; so can a text waiting for the network. A failed row names why it failed, and a
// waiting one why it waits when the core says (the relays' limit on what one sender sends in an
// hour is no network of the person's to mend); a deletion of what a relay had taken already
// says that only this device's copy went. A file refused for its size offers no Retry, which
// could never succeed, only Delete.
TEST_F(ChatsTest, AFailedRowFromAnEarlierRunIsSentAgainOrDeleted) {
  // Five rows cover the combinations: t1 is a failed text with a reason, f1 a failed file without
  // one, w1 a waiting text without a reason, f2 a file refused for its size, and w2 a waiting file
  // with a reason. Each cid differs from its message_id, so a command that carried the cid by
  // mistake would show in the checks.
  JsonValue rows = JsonValue::array();
  rows.push_back({{"message_id", "t1"}, {"direction", "out"}, {"status", "Failed"}, {"timestamp", 1700000000},
                  {"reason", "relay-unreachable"},
                  {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", "ещё раз"}, {"cid", "c-t1"}}).dump()}});
  rows.push_back({{"message_id", "f1"}, {"direction", "out"}, {"status", "Failed"}, {"timestamp", 1700000001},
                  {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", ""}, {"cid", "c-f1"},
                                      {"att", {{"filename", "notes.txt"}}}}).dump()}});
  rows.push_back({{"message_id", "w1"}, {"direction", "out"}, {"status", "WaitingForNetwork"}, {"timestamp", 1700000002},
                  {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", "жду сеть"}, {"cid", "c-w1"}}).dump()}});
  rows.push_back({{"message_id", "f2"}, {"direction", "out"}, {"status", "Failed"}, {"timestamp", 1700000003},
                  {"reason", "attachment-too-large"},
                  {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", ""}, {"cid", "c-f2"},
                                      {"att", {{"filename", "film.mkv"}}}}).dump()}});
  rows.push_back({{"message_id", "w2"},
                  {"direction", "out"},
                  {"status", "WaitingForNetwork"},
                  {"timestamp", 1700000004},
                  {"reason", "relay-throttled"},
                  {"body", JsonValue({{"_m", 1},
                                      {"t", "text"},
                                      {"text", ""},
                                      {"cid", "c-w2"},
                                      {"att", {{"filename", "second.bin"}}}})
                               .dump()}});
  core_.answer("list_messages", rows.dump());
  core_.answer("retry_message", "null");
  core_.answer("resend_file", "null");
  // The answer is a JSON string, hence the inner quotes. It says how far the deletion reached, and
  // the notice at the end of the test depends on it.
  core_.answer("delete_message", "\"this-device\"");
  open_chats(kChats);
  open_conversation("c1");
  // All five rows have the actions, the two waiting ones included; a count of three would mean
  // that only the failed rows offered them.
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=failed-actions]').length === 5"));
  EXPECT_EQ(text("[data-id=t1] [data-role=failure-reason]"), "Реле недоступно");
  EXPECT_EQ(text("[data-id=f2] [data-role=failure-reason]"), "Файл больше допустимого размера");
  EXPECT_EQ(page("return document.querySelector('[data-id=f2] [data-action=message-retry]');"), nullptr);
  EXPECT_EQ(page("return document.querySelector('[data-id=f2] [data-action=message-delete]') !== null;"), true);
  EXPECT_EQ(text("[data-id=w1] [data-role=delivery]"), "Ждёт сети");
  // w1 came without a reason, so no line for one may be drawn. w2 has the same status with a
  // reason and shows one, so the line depends on the reason and not on the status.
  EXPECT_EQ(page("return document.querySelector('[data-id=w1] [data-role=failure-reason]');"), nullptr);
  EXPECT_EQ(text("[data-id=w2] [data-role=delivery]"), "Ждёт сети");
  EXPECT_EQ(text("[data-id=w2] [data-role=failure-reason]"), "Слишком часто");
  screenshot("chats-failed-rows");

  // The rows are found by data-id, which holds the message_id.
  click("[data-id=t1] [data-action=message-retry]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("retry_message") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("retry_message"), JsonValue({{"chatId", "c1"}, {"messageId", "t1"}}));
  // Neither a new message nor a deletion may go with the retry: sending the text as new and
  // deleting the old row would look alike on the screen but give the message another id.
  EXPECT_EQ(calls_of("send_message"), 0u);
  EXPECT_EQ(calls_of("delete_message"), 0u);

  click("[data-id=f1] [data-action=message-retry]");
  // f1's envelope has an attachment, so its Retry uses resend_file and not retry_message, although
  // the button is the same as for a text.
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("resend_file") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("resend_file"), JsonValue({{"chatId", "c1"}, {"messageId", "f1"}}));

  click("[data-id=w1] [data-action=message-delete]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("delete_message") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("delete_message")["messageId"], "w1");
  // The notice must outlive the row it is about, since the message it speaks of has just been
  // deleted.
  ASSERT_TRUE(wait("document.querySelector('[data-role=deleted-notice]')"));
  EXPECT_EQ(text("[data-role=deleted-notice]"),
            "Сообщение удалено только на этом устройстве: реле могло его уже принять, и собеседник может его получить.");
}

// A retry or a deletion of a failed text row that the core refuses says why under the row, also
// when the history it reads again is the same.
TEST_F(ChatsTest, ARefusedRetryOrDeletionOfAFailedTextSaysWhyUnderTheRow) {
  JsonValue rows = JsonValue::array();
  rows.push_back({{"message_id", "t1"}, {"direction", "out"}, {"status", "Failed"}, {"timestamp", 1700000000},
                  {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", "ещё раз"}, {"cid", "c-t1"}}).dump()}});
  // The same rows stay scripted for the whole test, so a history read after the refusal brings
  // nothing new. The notice must appear under the row all the same, which a redraw that depends on
  // changed rows would miss.
  core_.answer("list_messages", rows.dump());
  core_.refuse("retry_message", "locked");
  core_.refuse("delete_message", "locked");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=failed-actions]').length === 1"));

  click("[data-id=t1] [data-action=message-retry]");
  ASSERT_TRUE(wait("document.querySelector('[data-id=t1] [data-role=failed-notice]')"));
  EXPECT_FALSE(text("[data-id=t1] [data-role=failed-notice]").empty());
  // A refused retry must leave the message where it is; it may not turn into a deletion.
  EXPECT_EQ(calls_of("delete_message"), 0u);

  // The first notice is taken out of the document by hand. Otherwise the wait after the deletion
  // would be met by the notice of the retry, and the test would pass even if the deletion said
  // nothing.
  page("document.querySelector('[data-id=t1] [data-role=failed-notice]').remove(); return null;");
  click("[data-id=t1] [data-action=message-delete]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("delete_message") == 1; }, wait_limit_));
  ASSERT_TRUE(wait("document.querySelector('[data-id=t1] [data-role=failed-notice]')"));
}

// A text the core refuses as too long for one envelope leaves no bubble: the card names the
// size and the limit, and the text stays in the field to be shortened.
TEST_F(ChatsTest, ATextTooLongForAnEnvelopeStaysInTheFieldWithItsSizes) {
  core_.answer("list_messages", "[]");
  // The refusal carries its two numbers in its text, and the card has to take them from there.
  // What is typed below is short: the sizes on the card come from the core and are not measured on
  // the field.
  core_.refuse("send_message", "text-too-long size=20000 limit=16210");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=composer-field]') && !document.querySelector('[data-role=composer-field]').disabled"));
  type("[data-role=composer-field]", "длинный текст");
  click("[data-action=send]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-card][data-code=text-too-long]')"));
  EXPECT_EQ(text("[data-role=send-card-title]"), "Текст слишком длинный");
  EXPECT_NE(text("[data-role=send-card-text]").find("20000"), std::string::npos);
  EXPECT_NE(text("[data-role=send-card-text]").find("16210"), std::string::npos);
  EXPECT_EQ(page("return document.querySelector('[data-role=composer-field]').value;"), "длинный текст");
  // No echo may remain, unlike after a "locked" refusal, because the text is still in the field
  // and would otherwise be on the screen twice.
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=message]').length;"), 0);
  // The card is about the text in the field: shortening keeps it, emptying the field takes it away.
  type("[data-role=composer-field]", "длинный");
  EXPECT_EQ(page("return !!document.querySelector('[data-role=send-card]');"), true);
  // Typing an empty text clears the field, and with it goes the only thing the card was about.
  type("[data-role=composer-field]", "");
  EXPECT_EQ(page("return !!document.querySelector('[data-role=send-card]');"), false);
}

TEST_F(ChatsTest, AFileGoesThroughTheDialogAndATooLargeFailureOffersASmallerOne) {
  core_.answer("list_messages", "[]");
  core_.answer("send_file", "null");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-action=attach]') && !document.querySelector('[data-action=attach]').disabled"));
  // Typing keeps the field focused while the send button wakes up.
  page("document.querySelector('[data-role=composer-field]').focus(); return null;");
  type("[data-role=composer-field]", "x");
  // The first letter changes the send button from disabled to enabled. If the page drew the
  // composer anew for that, the field would be replaced and the focus would fall to the body.
  EXPECT_EQ(page("return document.activeElement?.dataset.role ?? null;"), "composer-field");
  EXPECT_EQ(page("return document.querySelector('[data-action=send]').disabled;"), false);
  type("[data-role=composer-field]", "");
  // The dialog's answer is queued before the click, because the page asks for a path as soon as
  // the button is pressed. It is a JSON string, so it has quotes of its own inside the raw
  // literal.
  driver_->dialogs().queue(R"("/home/u/big.iso")");
  click("[data-action=attach]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("send_file") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("send_file"), JsonValue({{"chatId", "c1"}, {"path", "/home/u/big.iso"}, {"retry", false}}));
  // The worker reports the file too large: the card names both sizes and offers a smaller file.
  page(std::string("const page = ") + kPageModules + R"(;
       page.events.apply({kind: 'send', ok: false, chat_id: 'c1', code: 'attachment-too-large', detail: '',
                          size: 31457280, limit: 26214400}, Date.now());
       page.events.ticked(); return null;)");
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-card][data-code=attachment-too-large]')"));
  // The sizes are shown in units of 1048576 bytes: 31457280 / 1048576 = 30 and 26214400 / 1048576
  // = 25.
  EXPECT_EQ(text("[data-role=send-card-text]"),
            "Размер файла: 30 МиБ. Реле принимают до 25 МиБ. Ничего не загружено: файл отклонён до чтения.");
  EXPECT_EQ(text("[data-action=send-card-act]"), "Выбрать файл поменьше");
  screenshot("chats-too-large");
  // The card's button opens the file dialog again and does not resend the old path, so a second
  // choice has to be waiting for it.
  driver_->dialogs().queue(R"("/home/u/small.pdf")");
  click("[data-action=send-card-act]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("send_file") == 2; }, wait_limit_));
  EXPECT_EQ(last_args("send_file")["path"], "/home/u/small.pdf");
  // Choosing another file answers the card, which must then leave without being dismissed.
  ASSERT_TRUE(wait("!document.querySelector('[data-role=send-card]')"));
}

// The card's Retry of a text the worker could not send sends that row again under its own id,
// not a second message.
TEST_F(ChatsTest, TheCardsRetryOfAFailedTextSendsItsRowAgain) {
  core_.answer("list_messages", "[]");
  core_.answer("send_message", "null");
  core_.answer("retry_message", "null");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=composer-field]') && !document.querySelector('[data-role=composer-field]').disabled"));
  type("[data-role=composer-field]", "не дошло");
  click("[data-action=send]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("send_message") == 1; }, wait_limit_));
  // The stored row below reuses the body the page sent, and so its cid. This lets the page connect
  // the failed row with the attempt behind the card; a made-up body would leave the two unrelated.
  const std::string body = last_args("send_message")["text"].text();
  JsonValue rows = JsonValue::array();
  rows.push_back({{"message_id", "t9"}, {"direction", "out"}, {"status", "Failed"}, {"timestamp", 1700000000},
                  {"reason", "relay-unreachable"}, {"body", body}});
  core_.answer("list_messages", rows.dump());
  // The failure event raises the card, and the tick that follows makes the page read the history,
  // where the failed row now stands.
  page(std::string("const page = ") + kPageModules + R"(;
       page.events.apply({kind: 'send', ok: false, chat_id: 'c1', code: 'relay-unreachable', detail: ''}, Date.now());
       page.events.ticked(); return null;)");
  // The row has to be drawn before the card's button is pressed. The page learns the id t9 from
  // the history alone, and without it there would be no message to name in retry_message.
  ASSERT_TRUE(wait("document.querySelector('[data-id=t9] [data-role=failed-actions]')"));
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-card][data-code=relay-unreachable] [data-action=send-card-act]')"));
  click("[data-action=send-card-act]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("retry_message") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("retry_message"), JsonValue({{"chatId", "c1"}, {"messageId", "t9"}}));
  // Still the one call from the first attempt, so the retry did not create a second message for
  // the other side.
  EXPECT_EQ(calls_of("send_message"), 1u);
}

// A computer that another device of the account removed offers no composer in its chats: the
// notice in the page's language stands in its place, whether the computer learns it from a sync
// while the chat is open or knew it when the chat opened. A row the worker ended for it says so
// and offers no Retry; nothing is sent.
TEST_F(ChatsTest, AnUnlinkedComputerShowsANoticeWhereTheComposerWas) {
  JsonValue rows = JsonValue::array();
  rows.push_back(
      {{"message_id", "u1"},
       {"direction", "out"},
       {"status", "Failed"},
       {"timestamp", 1700000000},
       {"reason", "device-unlinked"},
       {"body", JsonValue({{"_m", 1}, {"t", "text"}, {"text", "не ушло"}, {"cid", "u1"}}).dump()}});
  core_.answer("list_messages", rows.dump());
  // The computer starts out linked, so that the composer is there first and the test can see it
  // replaced.
  core_.answer("md_status", R"({"device_id":"d1","enabled":true,"unlinked":false})");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=composer-field]')"));
  // A draft in the field must not keep the composer in place when the notice has to take over.
  type("[data-role=composer-field]", "черновик");
  // The new status is set before the event is raised, so a read that the event sets off already
  // finds the computer unlinked.
  core_.answer("md_status", R"({"device_id":"d1","enabled":false,"unlinked":true})");
  page(std::string("const page = ") + kPageModules + R"(;
       page.events.apply({kind: 'sync', ok: false, chat_id: 'multidevice', detail: 'unlinked'}, Date.now());
       page.events.ticked(); return null;)");
  ASSERT_TRUE(wait("document.querySelector('[data-role=composer-unlinked]')"));
  struct Language {
    const char* lang;
    const char* title;
    const char* lead;
    const char* reason;
  } languages[] = {
      {"ru", "Это устройство отвязано от аккаунта",
       "Писать отсюда нельзя: с этого компьютера сообщения от имени аккаунта больше не уходят. "
       "Переписка осталась здесь для чтения.",
       "Не отправлено: компьютер отвязан"},
      {"en", "This device was unlinked from the account",
       "You cannot write from here: messages no longer go out as the account from this computer. "
       "The conversation stays here to read.",
       "Not sent: this computer was unlinked"},
  };
  // The first round sees the notice that the event brought into the open chat. The second reloads
  // the page and opens the chat anew, so its notice must come from the status the page reads by
  // itself. Russian comes first because the page already stands in it.
  for (const Language& language : languages) {
    SCOPED_TRACE(language.lang);
    if (std::string_view(language.lang) != "ru") {
      page(std::string("localStorage.setItem('tavrin-lang', '") + language.lang +
           "'); return null;");
      ASSERT_TRUE(reloaded_on_screen("ready"));
      // The reload lands on the section without an open conversation, and a row must exist before
      // open_conversation can click on it.
      ASSERT_TRUE(wait("document.querySelectorAll('[data-role=chat-row]').length > 0"));
      open_conversation("c1");
      ASSERT_TRUE(wait("document.querySelector('[data-role=composer-unlinked]')"));
    }
    EXPECT_EQ(text("[data-role=composer-unlinked] h3"), language.title);
    EXPECT_EQ(text("[data-role=composer-unlinked] .lead"), language.lead);
    // Three elements in one count: the field, the send button and the attach button must all be
    // gone, since any of them would still offer a way to write.
    EXPECT_EQ(
        page("return document.querySelectorAll('[data-role=composer-field], [data-action=send], "
             "[data-action=attach]').length;"),
        0);
    ASSERT_TRUE(wait("document.querySelector('[data-id=u1] [data-role=failure-reason]')"));
    EXPECT_EQ(text("[data-id=u1] [data-role=failure-reason]"), language.reason);
    EXPECT_EQ(page("return document.querySelector('[data-id=u1] [data-action=message-retry]');"),
              nullptr);
    screenshot(std::string("chats-unlinked-") + language.lang);
  }
  // The counts run over both rounds, the reload included.
  EXPECT_EQ(calls_of("send_message"), 0u);
  EXPECT_EQ(calls_of("retry_message"), 0u);
}

TEST_F(ChatsTest, ABlockedSendPathHoldsTheComposerAndExplainsItself) {
  core_.answer("list_messages", "[]");
  // The path names the cause and send_ready says whether sending can go on. The composer is held
  // here although the profile is open and the contact is verified.
  core_.answer("relay_health", R"({"send_path":"no-relay","send_ready":false})");
  core_.answer("relay_settings", R"({"relay_url":"","gateway_set":false,"use_proxy":true,"proxy_required":false,"socks5_url":"socks5h://127.0.0.1:9050"})");
  open_chats(kChats);
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-notice]')"));
  EXPECT_EQ(text("[data-role=send-notice] strong"), "Отправка невозможна");
  EXPECT_EQ(page("return document.querySelector('[data-role=composer-field]').disabled;"), true);
  // The hint joins the notice's title and the cause with a dot between them, so the reason can be
  // read next to the disabled field as well.
  EXPECT_EQ(text("[data-role=composer-hint]"), "Отправка невозможна · Реле для отправки не задано. Укажите реле в настройках сети.");
  click("[data-action=send-notice-details]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=send-settings]')"));
  // The values follow the order of the settings: no relay address, no gateway, and the proxy with
  // its address. The proxy is shown because use_proxy is set, even though it is not required.
  EXPECT_EQ(column("[data-role=send-settings] dd"), JsonValue({"Не задан", "Не задано", "Через SOCKS5 · socks5h://127.0.0.1:9050"}));
  screenshot("chats-send-blocked");
}

// A new profile with no relay: the first chat screen says that a relay is needed and its
// button leads to the relay field of the network settings.
TEST_F(ChatsTest, AFirstRunWithoutARelayLeadsToTheNetworkSettings) {
  script_open_profile();
  core_.answer("relay_health", R"({"send_path":"no-relay","send_ready":false})");
  core_.answer("relay_settings", R"({"relay_url":"","gateway_set":false,"use_proxy":false,"proxy_required":false,"socks5_url":""})");
  // Zero relays out of zero, while the state still says "Connected": the hint must come from the
  // missing send path and not from the connection state.
  core_.answer("swarm_status", R"({"state":"Connected","reachable":0,"total":0})");
  start();
  ASSERT_TRUE(on_screen("ready"));
  ASSERT_TRUE(wait("document.querySelector('[data-role=first-run-hint]')"));
  EXPECT_EQ(text("[data-role=first-run-hint] p"),
            "Реле для отправки не задано. Укажите реле в настройках сети.");
  screenshot("chats-first-run");
  // Waiting for the relay field itself, and not just for the settings, shows that the button leads
  // to the place where the address is entered.
  click("[data-action=first-run-network]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-url]')"));
}

TEST_F(ChatsTest, DecliningTheOpenRequestClosesTheConversation) {
  core_.answer("list_messages", JsonValue({incoming("p1", "здравствуйте")}).dump());
  core_.answer("decline_contact", "null");
  open_chats(kChats);
  // A request's conversation opens from a message-search hit.
  core_.answer("search_messages", R"([{"chat_id":"c3","display_name":"","snippet":"здравствуйте","timestamp":0}])");
  type("[data-role=chat-search]", "зд");
  ASSERT_TRUE(wait("document.querySelector('[data-role=hit-row][data-id=c3]')"));
  // open_conversation cannot be used here, because it clicks a row of the chat list and a pending
  // chat has none.
  click("[data-role=hit-row][data-id=c3]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=consent-gate][data-state=pending]')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=composer-field]').disabled;"), true);
  click("[data-role=consent-gate] [data-action=decline-contact]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=decline-dialog]')"));
  // As with a decline from the requests view, the emptied list has to be ready before the
  // confirmation sets off the reload.
  core_.answer("list_chats", R"([])");
  click("[data-action=confirm-decline]");
  // Both conditions are needed: the conversation must be gone, and the prompt to pick a chat must
  // have taken its place, so the pane is not left blank.
  ASSERT_TRUE(wait("!document.querySelector('[data-role=conversation]') && document.querySelector('[data-role=pick-chat]')"));
  EXPECT_EQ(last_args("decline_contact"), JsonValue({{"contactId", "c3"}}));
}

TEST_F(ChatsTest, AContactBlockedFromItsChatIsUnblockedThere) {
  core_.answer("list_messages", "[]");
  core_.answer("block_contact", "null");
  open_chats(kChats);
  open_conversation("c1");
  click("[data-action=details]");
  // The search includes the quotation marks, so it finds c1's state, which comes first, and cannot
  // match inside "Unverified". The 10 replaced characters are the eight letters of the word and
  // its two quotes. kChats itself stays unchanged and serves again for the unblocking.
  const std::string blocked = std::string(kChats).replace(kChats.find("\"Verified\""), 10, "\"Blocked\"");
  core_.answer("list_chats", blocked);
  click("[data-role=details] [data-action=block-contact]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=consent-gate][data-state=blocked]')"));
  // Blocking and unblocking share one command and differ in the block flag. The contactId argument
  // carries the chat_id here too.
  EXPECT_EQ(last_args("block_contact"), JsonValue({{"contactId", "c1"}, {"block", true}}));
  // The blocked chat says so and offers the way back, in its gate and in its details.
  EXPECT_EQ(text("[data-role=consent-gate] [data-action=unblock-contact]"), "Разблокировать");
  EXPECT_EQ(text("[data-role=details] [data-action=unblock-contact]"), "Разблокировать");
  screenshot("chat-blocked");
  // With the first list back, c1 is verified again. The gate must go because of what the core
  // reports, so the answer has to be in place before the click.
  core_.answer("list_chats", kChats);
  click("[data-role=consent-gate] [data-action=unblock-contact]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=consent-gate]')"));
  EXPECT_EQ(last_args("block_contact"), JsonValue({{"contactId", "c1"}, {"block", false}}));
  EXPECT_EQ(page("return Boolean(document.querySelector('[data-role=details] [data-action=block-contact]'));"), true);
}

// A voice note is a recording made in the program ("voice-<hex>.<ext>"); an audio file picked to
// send is a file under its name, without a player.
TEST_F(ChatsTest, AnImagePreviewIsScaledTo640AsPngAndAVoiceNotePlaysInline) {
  // The kind line depends on where the file lies: a .tavm file with a 64-character name in the
  // attachments directory is shown as verified encryption, whereas /tmp/tone.wav is shown as not
  // confirmed.
  const std::string sealed = "/home/u/.local/share/tavrin-messenger/attachments/" + std::string(64, 'a') + ".tavm";
  core_.answer("list_messages", JsonValue({incoming("i1", "[attachment: фото.jpg → " + sealed + "]"),
                                                incoming("v1", "[attachment: voice-0a1b.wav → /tmp/note.wav]"),
                                                incoming("a1", "[attachment: tone.wav → /tmp/tone.wav]")})
                                    .dump());
  open_chats(kChats);
  // A 1280 × 960 picture drawn by the page itself, as the core would hand it over.
  auto picture = page("const c = document.createElement('canvas'); c.width = 1280; c.height = 960;"
                      "const g = c.getContext('2d'); g.fillStyle = '#3aa0ff'; g.fillRect(0, 0, 1280, 960);"
                      "return c.toDataURL('image/jpeg');");
  // The answer does not depend on the path asked for, so the order of the steps matters. The voice
  // note loads as soon as the conversation opens and needs the audio now; the picture takes its
  // place just before the image's page is opened.
  core_.answer("read_attachment_data_url", one_second_note().dump());
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=attachment]').length === 3"));
  EXPECT_EQ(text("[data-cid=i1] [data-role=attachment-kind]"), "Изображение · шифрование проверено на этом устройстве");
  EXPECT_EQ(text("[data-cid=v1] [data-role=attachment-name]"), "Голосовое сообщение");
  EXPECT_EQ(text("[data-cid=a1] [data-role=attachment-name]"), "tone.wav");
  EXPECT_EQ(text("[data-cid=a1] [data-role=attachment-kind]"), "Файл · шифрование не подтверждено");
  // The voice note's player is there without anything pressed.
  ASSERT_TRUE(wait("document.querySelector('[data-cid=v1] [data-role=voice-clock]')?.textContent === '00:00 / 00:01'"))
      << text("[data-cid=v1] [data-role=attachment]");
  // The last read is the voice note's, although another audio file stands in the same chat:
  // tone.wav is not loaded for a player.
  EXPECT_EQ(last_args("read_attachment_data_url"), JsonValue({{"path", "/tmp/note.wav"}}));
  click("[data-cid=v1] [data-action=speed]");
  EXPECT_EQ(text("[data-cid=v1] [data-action=speed]"), "1.5×");
  // The image's page opens with its preview, which its button hides.
  core_.answer("read_attachment_data_url", picture.dump());
  click("[data-cid=i1] [data-action=open-attachment]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=attachment-page]')"));
  // The natural size of an image is zero until it has loaded, so the size is read only once the
  // image reports that it is complete.
  ASSERT_TRUE(wait("document.querySelector('[data-role=image-preview]')?.complete"));
  // 1280 × 960 scaled to a width of 640 gives a height of 480. The source was a JPEG, so the PNG
  // address shows that the page drew the picture anew and did not just display it smaller.
  EXPECT_EQ(page("const i = document.querySelector('[data-role=image-preview]');"
                 "return [i.naturalWidth, i.naturalHeight, i.src.startsWith('data:image/png')];"),
            JsonValue({640, 480, true}));
  EXPECT_EQ(last_args("read_attachment_data_url"), JsonValue({{"path", sealed}}));
  screenshot("chats-image");
  EXPECT_EQ(text("[data-action=toggle-preview]"), "Скрыть");
  click("[data-action=toggle-preview]");
  ASSERT_TRUE(wait("!document.querySelector('[data-role=image-preview]')"));
  // Going back draws the conversation again, and the player must return with it, as nobody has
  // hidden it yet.
  click("[data-action=back]");
  // Hidden by its button, the player stays hidden.
  ASSERT_TRUE(wait("document.querySelector('[data-cid=v1] [data-role=voice-player]')"));
  click("[data-cid=v1] [data-action=open-attachment]");
  ASSERT_TRUE(wait("!document.querySelector('[data-cid=v1] [data-role=voice-player]')"));
}

TEST_F(ChatsTest, AVoiceNoteOfAMediaTypeTheWebViewCannotPlayShowsTheSaveHint) {
  core_.answer("list_messages",
               JsonValue({incoming("v1", "[attachment: voice-0a1b.ogg → /tmp/note.ogg]")}).dump());
  // The media type is one that no web view knows, so the outcome does not depend on which codecs
  // are installed.
  core_.answer("read_attachment_data_url", R"("data:audio/x-tavrin-unknown;base64,AAAA")");
  open_chats(kChats);
  open_conversation("c1");
  click("[data-cid=v1] [data-action=open-attachment]");
  ASSERT_TRUE(wait("document.querySelector('[data-cid=v1] [data-role=attachment-notice]')"));
  EXPECT_EQ(text("[data-cid=v1] [data-role=attachment-notice]"),
            "Не удалось воспроизвести на этом устройстве — сохраните файл через «Сохранить как…»");
  EXPECT_EQ(page("return document.querySelector('[data-role=voice-player]');"), nullptr);
  // The hint tells the person to save the file, so the button for it must be there.
  EXPECT_EQ(page("return Boolean(document.querySelector('[data-cid=v1] [data-action=save-attachment]'));"), true);
}

TEST_F(ChatsTest, AVoiceNoteThatDidNotLoadOrCannotBeDecodedIsReadAgainByItsReloadButton) {
  core_.answer("list_messages",
               JsonValue({incoming("v1", "[attachment: voice-0a1b.wav → /tmp/note.wav]")}).dump());
  core_.answer("read_attachment_data_url", R"("")");
  open_chats(kChats);
  open_conversation("c1");
  // The selector is used with a state or a button added to it, and alone for the whole text of the
  // feedback line.
  const std::string feedback = "[data-cid=v1] [data-role=voice-feedback]";
  ASSERT_TRUE(wait("document.querySelector('" + feedback + "[data-state=unavailable]')"))
      << text("[data-cid=v1] [data-role=attachment]");
  // Two literals that the compiler joins: textContent puts the message and the label of its button
  // together with no space between them.
  EXPECT_EQ(text(feedback), "Аудио не загружено" "Повторить загрузку");
  EXPECT_EQ(page("return document.querySelector('[data-cid=v1] [data-action=play]').disabled;"), true);
  screenshot("chats-voice-unavailable");

  // The file is there now, but what arrives is not audio the web view can decode.
  core_.answer("read_attachment_data_url", R"("data:audio/wav;base64,VGhpcyBpcyBub3QgYSBXQVYgZmlsZSBhdCBhbGwu")");
  click(feedback + " [data-action=voice-reload]");
  ASSERT_TRUE(wait("document.querySelector('" + feedback + "[data-state=error]')"))
      << text("[data-cid=v1] [data-role=attachment]");
  // One read when the conversation opened and one for the button. A higher count would mean that
  // the page retries by itself.
  EXPECT_EQ(calls_of("read_attachment_data_url"), 2u);
  EXPECT_EQ(text(feedback), "Не удалось воспроизвести на этом устройстве — сохраните файл через «Сохранить как…»"
                            "Повторить загрузку");

  // A reload reads the attachment anew rather than the cached copy, and the note plays.
  core_.answer("read_attachment_data_url", one_second_note().dump());
  click(feedback + " [data-action=voice-reload]");
  ASSERT_TRUE(wait("document.querySelector('[data-cid=v1] [data-role=voice-clock]')?.textContent === '00:00 / 00:01'"))
      << text("[data-cid=v1] [data-role=attachment]");
  // The third read belongs to the second press, so each press costs exactly one call.
  EXPECT_EQ(calls_of("read_attachment_data_url"), 3u);
  EXPECT_EQ(page("return document.querySelector('" + feedback + "');"), nullptr);
  // The play button was disabled while there was nothing to play, and it must come back to life
  // with the loaded note.
  EXPECT_EQ(page("return document.querySelector('[data-cid=v1] [data-action=play]').disabled;"), false);
  EXPECT_EQ(page("return document.querySelector('[data-cid=v1] [data-action=play]').ariaLabel;"),
            "Воспроизвести голосовое сообщение");

  // In English the player speaks English.
  core_.answer("read_attachment_data_url", R"("")");
  // The language is stored first and takes effect with the reload. The answer was switched back to
  // the one that gives the "unavailable" state, so that the feedback line is there to be read in
  // English.
  page("localStorage.setItem('tavrin-lang', 'en'); return null;");
  ASSERT_TRUE(reloaded_on_screen("ready"));
  open_conversation("c1");
  ASSERT_TRUE(wait("document.querySelector('" + feedback + "[data-state=unavailable]')"))
      << text("[data-cid=v1] [data-role=attachment]");
  EXPECT_EQ(text(feedback),
            "Audio not loaded"
            "Load again");
  EXPECT_EQ(page("return document.querySelector('[data-cid=v1] [data-action=play]').ariaLabel;"),
            "Play voice message");
}

TEST_F(ChatsTest, AGroupIsCreatedFromTheCreateMenu) {
  // The answer is the id of the new group. The page must select that same id in the list it reads
  // afterwards.
  core_.answer("create_group", R"("g-new")");
  open_chats(kChats);
  click("[data-action=create]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=create-menu]')"));
  click("[data-create=group]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=group-create]')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=group-name]').maxLength;"), 80);
  // A name of spaces alone is not empty for the browser's own field check, so the page has to trim
  // it before deciding that there is nothing to send.
  type("[data-role=group-name]", "   ");
  click("[data-role=group-create] button[type=submit]");
  EXPECT_EQ(calls_of("create_group"), 0u);
  type("[data-role=group-name]", "  Книжный клуб ");
  // The list with the new group is set before the second submit, because the page reads it once
  // the group has been created. If it came later, there would be no row with g-new to select.
  core_.answer("list_groups", R"([{"group_id":"g1","name":"Клуб","removal_pending":false},{"group_id":"g-new","name":"Книжный клуб","removal_pending":false}])");
  click("[data-role=group-create] button[type=submit]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("create_group") == 1; }, wait_limit_));
  EXPECT_EQ(last_args("create_group"), JsonValue({{"name", "Книжный клуб"}, {"members", ""}}));
  // The frame then shows the groups page with the new group selected.
  ASSERT_TRUE(wait("document.querySelector('.groups [data-role=group-row][data-id=g-new][aria-current=true]')"));
  // The same role name marks the input in the create form and the heading on the groups page, so
  // this check makes sense only after the wait above has shown that the page has changed.
  EXPECT_EQ(text("[data-role=group-name]"), "Книжный клуб");
}

TEST_F(ChatsTest, AMockMicrophoneNoteReachesSendVoiceAsWav) {
  core_.answer("list_messages", "[]");
  core_.answer("send_voice", "null");
  open_chats(kChats);
  open_conversation("c1");
  // The record button is awaited and not assumed: if recording were not possible, the notice
  // printed on failure would give the reason.
  ASSERT_TRUE(wait("document.querySelector('[data-action=voice-start]')"))
      << text("[data-role=voice-notice]");
  click("[data-action=voice-start]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=recorder][data-state=recording]')")) << text("[data-role=voice-notice]");
  // The recorder needs real time to collect samples, so the loop runs for a second and a half
  // before the note is sent.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(1500));
  screenshot("chats-recording");
  click("[data-action=voice-send]");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("send_voice") == 1; }, wait_limit_)) << text("[data-role=voice-notice]");
  auto args = last_args("send_voice");
  EXPECT_EQ(args["chatId"], "c1");
  EXPECT_EQ(args["ext"], "wav");
  EXPECT_EQ(args["retry"], false);
  auto bytes = args["bytes"];
  // More than the 44 bytes of a WAV header, so there are samples behind it. The assertion also
  // protects the indexed reads below.
  ASSERT_GT(bytes.size(), 44u);
  std::string head;
  // Bytes 4 to 7 hold the size, which changes with the length of the recording, and are left out;
  // the two fixed words around them are compared together.
  for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) head += char(bytes[i].number());
  EXPECT_EQ(head, "RIFFWAVE");
  uint32_t rate = 0;
  // The sample rate is stored from offset 24 with its lowest byte first, so the loop goes from the
  // highest byte down. For 16000 the bytes are 128, 62, 0, 0: the value stays 0 twice, becomes 62,
  // and then 62 × 256 + 128 = 16000.
  for (int i = 3; i >= 0; --i) rate = rate << 8 | bytes[24 + i].unsigned_number();
  EXPECT_EQ(rate, 16000u);
  // The header has an even length and 16-bit samples take two bytes each, so an odd total would
  // mean a sample cut in half.
  EXPECT_EQ(bytes.size() % 2, 0u);
  // Once the note is sent the recorder must return to its first state, ready for another
  // recording.
  ASSERT_TRUE(wait("document.querySelector('[data-action=voice-start]')"));
}

}  // namespace
}  // namespace app_lib::testing
