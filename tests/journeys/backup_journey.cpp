// Journey 7: on the developer network, started as `make devnet` starts it, with no relay typed
// by hand: a backup saved to a file; the contact cannot take it onto his own identity; the first
// computer gone; the identity restored into a fresh state root from its phrase, the backup
// checked there (a mistyped password refused before anything is imported, the right one shows
// whose copy it is and what it holds) and imported: the history is back. What the contact
// wrote meanwhile went to the keys of the computer that is gone: it does not read "Delivered",
// and it reaches the restored computer once the contact has taken the new key, which the
// restored computer's first letter brings into the chat the contact already has.
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

class BackupAndRestore : public Journey {
 protected:
  // The delivery state that the last message reading `text` shows, as a page expression.
  static std::string delivery_of(const std::string& text) {
    return "[...document.querySelectorAll('[data-role=message]')].filter((m) => m.querySelector("
           "'[data-role=message-text]')?.innerText === " +
           app_lib::testing::PageSteps::quoted(text) +
           ").pop()?.querySelector('[data-role=delivery]')?.innerText";
  }
  // Opens the import of a backup in the settings, picks `file` in the dialog, types `password`
  // and asks to check it.
  static void checks_backup(Person& someone, const std::filesystem::path& file,
                            const std::string& password) {
    auto& page = someone.page();
    ASSERT_TRUE(page.click("Настройки", "nav"));
    ASSERT_TRUE(page.click("Резервные копии"));
    ASSERT_TRUE(page.click("Импортировать копию"));
    ASSERT_TRUE(page.click("Файл копии"));
    ASSERT_TRUE(someone.window().choose_file(file));
    ASSERT_TRUE(page.wait_for_text(file.filename().string()));
    ASSERT_TRUE(page.type("Пароль копии", password));
    ASSERT_TRUE(page.click("Проверить"));
  }
  // The mailbox a refusal or a review names after `lead`: "mb-" and its hex digits.
  static std::string mailbox_after(const std::string& shown, const std::string& lead) {
    const size_t at = shown.find(lead);
    if (at == std::string::npos) return "";
    const size_t from = at + lead.size();
    const size_t end = shown.find_first_not_of("mb-0123456789abcdef", from);
    return shown.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  // Waits until a relay holds the message that reads `text`, which no device confirmed.
  static void left_undelivered(Person& someone, const std::string& text) {
    const std::string state = "(" + delivery_of(text) + " ?? '')";
    ASSERT_TRUE(someone.page().wait(state + " !== '' && !" + state + ".startsWith('Отправка') && " +
                                        state + " !== 'Доставлено'",
                                    60s))
        << text << ": " << someone.page().visible_text("[data-role=conversation]");
  }
};

TEST_F(BackupAndRestore, AnImportedBackupBringsTheHistoryBackAndWhatWasSentMeanwhileArrives) {
  auto [devnet, anna, boris] = anna_and_boris_met_on_devnet("Сохрани это");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(anna.send("Сохранила"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Сохранила"));
  const std::string with_anna = boris.conversation_name();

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

  // Boris has the file and its password, but it is Anna's: the check refuses it at once, and
  // nothing is offered to import.
  ASSERT_NO_FATAL_FAILURE(checks_backup(boris, file, backup_password));
  const std::string refused = "Эта копия принадлежит другой личности (";
  ASSERT_TRUE(boris.page().wait_for_text(refused)) << boris.page().visible_text("main");
  EXPECT_FALSE(boris.page().can_click("Импортировать"));
  const std::string annas_mailbox = mailbox_after(boris.page().visible_text("main"), refused);
  EXPECT_TRUE(annas_mailbox.starts_with("mb-")) << boris.page().visible_text("main");
  ASSERT_TRUE(boris.page().click("Чаты", "nav"));
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(with_anna));

  // The first computer is gone with its keys.
  ASSERT_TRUE(anna.window().close());

  // Anna on a new device: her identity from the phrase, then the backup file.
  Person& again = person("anna-again", devnet.environment());
  ASSERT_NO_FATAL_FAILURE(again.restore(anna.phrase()));
  auto& fresh = again.page();
  // A mistyped password is refused by the check, before anything is imported.
  ASSERT_NO_FATAL_FAILURE(checks_backup(again, file, backup_password + "!"));
  ASSERT_TRUE(fresh.wait_for_text("Неверный пароль копии или файл повреждён."))
      << fresh.visible_text("main");
  EXPECT_FALSE(fresh.can_click("Импортировать"));
  // The right one: the check shows whose copy it is (Anna's, whom Boris's refusal named) and
  // that it carries her chat.
  ASSERT_TRUE(fresh.type("Пароль копии", backup_password));
  ASSERT_TRUE(fresh.click("Проверить"));
  ASSERT_TRUE(fresh.wait_for_text("это открытая личность")) << fresh.visible_text("main");
  const std::string review = fresh.visible_text("[data-role=backup]");
  EXPECT_EQ(mailbox_after(review, "Tavrin · "), annas_mailbox) << review;
  EXPECT_NE(review.find("чатов: "), std::string::npos) << review;
  for (const char* none : {"чатов: 0 ", "сообщений: 0 "})
    EXPECT_EQ(review.find(none), std::string::npos) << review;
  // The page loads again once the import is done; the vault may ask for its password. The page
  // before it is marked: its own navigation, still shown while the import runs, is not the
  // new page's.
  ASSERT_TRUE(fresh.wait("(window.beforeImport = true)"));
  ASSERT_TRUE(fresh.click("Импортировать"));
  ASSERT_TRUE(
      fresh.wait("window.beforeImport === undefined && (document.querySelector('nav') ||"
                 " document.querySelector('[data-screen=password-prompt]'))",
                 60s))
      << fresh.visible_text();
  if (fresh.shows("С возвращением")) {
    ASSERT_NO_FATAL_FAILURE(again.unlock());
  }
  ASSERT_TRUE(fresh.click("Чаты", "nav"));
  ASSERT_TRUE(fresh.click_at("[data-role=chat-row]"));
  EXPECT_TRUE(fresh.wait_for_text("Сохрани это", "[aria-label='Сообщения']"));
  EXPECT_TRUE(fresh.wait_for_text("Сохранила", "[aria-label='Сообщения']"));

  // Boris writes twice, to the keys of the computer that is gone: a relay holds both, no device
  // of Anna's shows them.
  const std::string first = "Ты где?";
  const std::string second = "Отзовись";
  ASSERT_NO_FATAL_FAILURE(boris.send(first));
  ASSERT_NO_FATAL_FAILURE(boris.send(second));
  ASSERT_NO_FATAL_FAILURE(left_undelivered(boris, first));
  ASSERT_NO_FATAL_FAILURE(left_undelivered(boris, second));

  // The restored computer writes: its letter lands in Boris's chat with Anna, under the name he
  // knew, and no contact request comes.
  ASSERT_NO_FATAL_FAILURE(again.send("Я на новом компьютере"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Я на новом компьютере"));
  EXPECT_EQ(boris.conversation_name(), with_anna);
  ASSERT_TRUE(boris.page().click("Чаты", "nav"));
  EXPECT_TRUE(boris.page().wait("!document.querySelector('[data-role=request-count]')", 1s))
      << boris.page().visible_text("main");
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(with_anna));
  for (const std::string& text : {first, second})
    ASSERT_NO_FATAL_FAILURE(left_undelivered(boris, text));

  // His answer meets the key-changed card; he takes the new key with its Retry.
  const std::string answer = "Вижу тебя";
  ASSERT_NO_FATAL_FAILURE(boris.send(answer));
  auto& b = boris.page();
  ASSERT_TRUE(b.wait_for_text("Ключ контакта изменился")) << b.visible_text("main");
  ASSERT_TRUE(b.click("Повторить сейчас"));

  // Everything Boris wrote reaches the restored computer, each once, and his rows read
  // "Delivered".
  ASSERT_NO_FATAL_FAILURE(again.sees(answer));
  ASSERT_NO_FATAL_FAILURE(again.sees(first));
  ASSERT_NO_FATAL_FAILURE(again.sees(second));
  for (const std::string& text : {first, second, answer})
    EXPECT_EQ(again.copies_of(text), 1u) << text;
  for (const std::string& text : {first, second, answer})
    ASSERT_NO_FATAL_FAILURE(boris.sees_state(text, "Доставлено", 60s));
}

}  // namespace
}  // namespace journeys
