// Journey 6: lock and unlock; quit and start again. The history, the interface language (also
// when the window is closed right after it was chosen) and the relay setting are kept, until the
// person erases the local data: then the chats are gone and the relay setting stays.
#include "journey.h"

namespace journeys {
namespace {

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

}  // namespace
}  // namespace journeys
