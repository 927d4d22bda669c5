// Journey 6: lock and unlock; quit and start again. The history, the interface language (also
// when the window is closed right after it was chosen) and the relay setting are kept, until the
// person erases the local data: then the chats are gone and the relay setting stays. A text sent,
// or an unread chat opened, right before the window closes is found so after the next start.
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

// A text sent right before the close goes out at the next start, on the retry schedule and the
// other side's mail fetch.
constexpr auto kResumedDelivery = 90s;

class LockAndRestart : public Journey {};

TEST_F(LockAndRestart, HistoryLanguageAndRelayOutliveALockAndARestart) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  set_up({&anna, &boris}, relay);
  ASSERT_FALSE(HasFailure());
  side_by_side({[&] {
                  anna.lock();
                  anna.unlock();
                },
                [&] {
                  boris.lock();
                  boris.unlock();
                }});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(anna.page().wait_for_text("Чаты", "nav"));

  ASSERT_NO_FATAL_FAILURE(meet(boris, anna, "Запомни это"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Запомнила"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Запомнила"));

  // Anna writes once more, turns the interface to English and closes the window at once: the
  // choice is kept all the same.
  ASSERT_NO_FATAL_FAILURE(anna.send("Now in English"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Now in English"));
  ASSERT_TRUE(anna.page().click("Настройки", "nav"));
  ASSERT_TRUE(anna.page().click("Язык"));
  ASSERT_TRUE(anna.page().click("English"));
  ASSERT_TRUE(anna.window().close());
  ASSERT_TRUE(anna.window().open());

  auto& page = anna.page();
  ASSERT_TRUE(page.wait_for_text("Welcome back"));
  ASSERT_TRUE(page.type("Vault password", kPassword));
  ASSERT_TRUE(page.click("Unlock"));
  ASSERT_TRUE(page.wait_for_text("Chats", "nav"));
  // The chat's name is in the new language now: the person opens the only chat there is.
  ASSERT_TRUE(page.click_at("[data-role=chat-row]"));
  EXPECT_TRUE(page.wait_for_text("Запомни это"));
  EXPECT_TRUE(page.wait_for_text("Запомнила"));
  EXPECT_TRUE(page.wait_for_text("Now in English"));
  ASSERT_TRUE(page.click("Settings", "nav"));
  ASSERT_TRUE(page.click("Network"));
  ASSERT_TRUE(page.wait_for_text("Relay address"));
  EXPECT_EQ(page.value_of("Relay address"), relay);

  // Anna erases what this computer keeps, through the running worker.
  ASSERT_TRUE(page.click("Settings", "nav"));
  ASSERT_TRUE(page.click("Local data"));
  ASSERT_TRUE(page.click("Erase local data"));
  ASSERT_TRUE(page.click("Erase", "[role=dialog]"));
  ASSERT_TRUE(page.wait_for_text(
      "Local messages, contacts and groups are erased. The wallet is untouched."));
  ASSERT_TRUE(page.click("Chats", "nav"));
  EXPECT_TRUE(page.wait_for_text("No conversations yet"));
  EXPECT_FALSE(page.shows("Now in English"));
  ASSERT_TRUE(page.click("Settings", "nav"));
  ASSERT_TRUE(page.click("Network"));
  ASSERT_TRUE(page.wait_for_text("Relay address"));
  EXPECT_EQ(page.value_of("Relay address"), relay);
}

TEST_F(LockAndRestart, WhatWasDoneRightBeforeTheCloseIsThereAfterARestart) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  set_up({&anna, &boris}, relay);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(meet(anna, boris, "Привет"));

  // Anna presses Send and closes the window at once: started again, her text is in the chat
  // (on its way or delivered, never gone), and it reaches Boris.
  const std::string last_word = "Отправлено перед закрытием";
  ASSERT_NO_FATAL_FAILURE(anna.send(last_word));
  ASSERT_NO_FATAL_FAILURE(anna.restart());
  ASSERT_NO_FATAL_FAILURE(anna.open_only_chat());
  ASSERT_NO_FATAL_FAILURE(anna.sees(last_word));
  EXPECT_EQ(anna.copies_of(last_word), 1u);
  ASSERT_TRUE(boris.page().wait_for_text(last_word, kResumedDelivery, "[aria-label='Сообщения']"))
      << boris.page().visible_text("main");

  // Boris has read it once his chat row shows it and counts nothing unread; he quits and starts
  // again, and stays on his chat list while Anna writes.
  const std::string row = "document.querySelector('[data-role=chat-row]')";
  auto row_reads = [&](const std::string& preview, bool unread) {
    return "(() => { const row = " + row + "; return !!row && " + (unread ? "" : "!") +
           "row.querySelector('[data-role=unread]') && !!row.querySelector("
           "'[data-role=chat-preview]')?.innerText.includes(" +
           app_lib::testing::PageSteps::quoted(preview) + "); })()";
  };
  ASSERT_TRUE(boris.page().wait(row_reads(last_word, false))) << boris.page().visible_text("main");
  ASSERT_NO_FATAL_FAILURE(boris.restart());
  ASSERT_TRUE(boris.page().click("Чаты", "nav"));
  const std::string question = "Ты тут?";
  ASSERT_NO_FATAL_FAILURE(anna.send(question));
  ASSERT_TRUE(boris.page().wait(row_reads(question, true), kResumedDelivery))
      << boris.page().visible_text("main");

  // He opens the chat, sees the question and closes the window at once: started again, the chat
  // reads read.
  ASSERT_NO_FATAL_FAILURE(boris.open_only_chat());
  ASSERT_NO_FATAL_FAILURE(boris.sees(question));
  ASSERT_NO_FATAL_FAILURE(boris.restart());
  ASSERT_TRUE(boris.page().click("Чаты", "nav"));
  EXPECT_TRUE(boris.page().wait(row_reads(question, false))) << boris.page().visible_text("main");
}

}  // namespace
}  // namespace journeys
