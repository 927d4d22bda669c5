// Journey 7: a backup saved to a file; the identity restored into a fresh state root from its
// phrase, the backup imported there: the history is back.
#include "journey.h"

namespace journeys {
namespace {

class BackupAndRestore : public Journey {};

TEST_F(BackupAndRestore, AnImportedBackupBringsTheHistoryBackToARestoredIdentity) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  set_up({&anna, &boris}, relay);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(meet(boris, anna, "Сохрани это"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Сохранила"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Сохранила"));

  const auto file = dir() / "anna.tavbak";
  const std::string backup_password = "backup pass 1";
  auto& page = anna.page();
  ASSERT_TRUE(page.click("Настройки", "nav"));
  ASSERT_TRUE(page.click("Резервные копии"));
  ASSERT_TRUE(page.click("Создать копию"));
  ASSERT_TRUE(page.type("Пароль копии · минимум 8 символов", backup_password));
  ASSERT_TRUE(page.type("Повторите пароль", backup_password));
  ASSERT_TRUE(page.click("Выбрать место и сохранить"));
  ASSERT_TRUE(anna.window().save_file(file));
  ASSERT_TRUE(page.wait_for_text("К копиям"));
  ASSERT_TRUE(std::filesystem::exists(file));

  // Anna on a new device: her identity from the phrase, then the backup file.
  Person& again = person("anna-again");
  ASSERT_NO_FATAL_FAILURE(again.restore(anna.phrase()));
  auto& fresh = again.page();
  ASSERT_TRUE(fresh.click("Настройки", "nav"));
  ASSERT_TRUE(fresh.click("Резервные копии"));
  ASSERT_TRUE(fresh.click("Импортировать копию"));
  ASSERT_TRUE(fresh.click("Файл копии"));
  ASSERT_TRUE(again.window().choose_file(file));
  ASSERT_TRUE(fresh.wait_for_text(file.filename().string()));
  ASSERT_TRUE(fresh.type("Пароль копии", backup_password));
  ASSERT_TRUE(fresh.click("Проверить"));
  ASSERT_TRUE(fresh.click("Импортировать"));
  // The window starts again after the import; the vault may ask for its password.
  ASSERT_TRUE(fresh.wait("document.querySelector('nav') || document.querySelector('[data-screen=password-prompt]')"));
  if (fresh.shows("С возвращением")) {
    ASSERT_NO_FATAL_FAILURE(again.unlock());
  }
  ASSERT_TRUE(fresh.click("Чаты", "nav"));
  ASSERT_TRUE(fresh.click_at("[data-role=chat-row]"));
  EXPECT_TRUE(fresh.wait_for_text("Сохрани это", "[aria-label='Сообщения']"));
  EXPECT_TRUE(fresh.wait_for_text("Сохранила", "[aria-label='Сообщения']"));
}

}  // namespace
}  // namespace journeys
