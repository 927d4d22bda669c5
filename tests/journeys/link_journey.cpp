// Journey 9: a second computer joins an account through the window, on the developer network
// as `make devnet` starts it, where neither computer has a relay typed by hand. Anna, who writes
// with Boris, links a new computer: the new computer shows its offer, Anna's devices screen
// answers it and saves the answer as a file, which the new computer opens; both screens show the
// same six digits before the new computer makes its profile. A wrong answer and an answer to an
// older offer are refused with the core's words and make nothing. Once each computer has pressed
// Sync now, the new computer shows Anna's chat with Boris with its history; what it writes then
// reaches Boris in that chat and Anna's first computer with nothing pressed, and Boris's reply
// reaches both computers. Each computer lists the account's two devices, each once. Vera, who
// has never written to Anna, adds her by her card and writes first: the request comes to the new
// computer, which accepts it and answers, and Vera reads the answer in her chat with Anna. Anna
// unlinks the new computer again; when the new computer syncs after that, it shows that it was
// unlinked and does not add itself back to Anna's list.
#include <algorithm>
#include <thread>
#include <vector>

#include "journey.h"

namespace journeys {
namespace {

class LinkedComputer : public Journey {
 protected:
  static constexpr const char* kNewOfferStage =
      "document.querySelector('[data-screen=onboarding]')?.dataset.stage === 'link'";

  // Settings → Devices, with the account's list read.
  static void open_devices(Person& someone) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Настройки", "nav"));
    ASSERT_TRUE(p.click("Устройства"));
    ASSERT_TRUE(p.wait("document.querySelector('[data-role=device-list]')")) << p.visible_text("main");
  }
  // The devices page comes to list `n` devices: a list another device joined arrives with a
  // sync, so the person syncs and reads the list again now and then.
  static bool lists(Person& someone, size_t n, bool sync = true) {
    const std::string condition =
        "document.querySelectorAll('[data-role=device-row]').length === " + std::to_string(n);
    auto& p = someone.page();
    for (int round = 0; round < 15; ++round) {
      if (p.wait(condition, std::chrono::seconds(4))) return true;
      if (sync && p.can_click("Синхронизировать сейчас")) p.click("Синхронизировать сейчас");
      if (p.can_click("Обновить", "[data-role=devices]")) p.click("Обновить", "[data-role=devices]");
    }
    return false;
  }
  // The donor's devices page answers `offer`; the six digits and the answer it shows.
  static std::pair<std::string, std::string> answer(Person& donor, const std::string& offer) {
    auto& p = donor.page();
    EXPECT_TRUE(p.type("Предложение нового компьютера", offer));
    EXPECT_TRUE(p.click("Подготовить ответ"));
    EXPECT_TRUE(p.wait("document.querySelector('[data-role=pairing]')?.dataset.state === 'answered'"))
        << p.visible_text("main");
    auto sas = p.texts("[data-role=donor-sas]");
    return {sas.empty() ? std::string() : sas.front(), p.value_of("Ответ для нового компьютера")};
  }
  // The new computer's offer as its linking stage shows it, once it is there.
  static std::string offer(Person& newcomer, const std::string& before = {}) {
    auto& p = newcomer.page();
    EXPECT_TRUE(p.wait("(document.querySelector('[data-role=link-offer]')?.value ?? '') !== '' && "
                       "document.querySelector('[data-role=link-offer]').value !== " +
                       app_lib::testing::PageSteps::quoted(before)));
    return p.value_of("Предложение этого компьютера");
  }
  // The new computer checks `text` as the other computer's answer.
  static void check(Person& newcomer, const std::string& text) {
    ASSERT_TRUE(newcomer.page().type("Ответ другого компьютера", text));
    ASSERT_TRUE(newcomer.page().click("Проверить ответ"));
  }
  // The person syncs from the devices screen and looks at `chat` again until it shows every one
  // of `texts`: what another device puts in the sync mailbox arrives in its own time, one
  // message after another, so a sync may take up the first of them before the rest are there.
  static bool syncs_until(Person& someone, const std::string& chat,
                          const std::vector<std::string>& texts) {
    auto& p = someone.page();
    for (int round = 0; round < 10; ++round) {
      if (!p.click("Настройки", "nav") || !p.click("Устройства") ||
          !p.click("Синхронизировать сейчас") || !p.wait_for_text("Синхронизация запущена") ||
          !p.click("Чаты", "nav"))
        return false;
      if (!p.comes_to_show(chat, std::chrono::seconds(3), "[aria-label='Список бесед']")) continue;
      if (!p.click(chat, "[aria-label='Список бесед']")) return false;
      if (std::ranges::all_of(texts, [&p](const std::string& text) {
            return p.comes_to_show(text, std::chrono::seconds(3), "[aria-label='Сообщения']");
          }))
        return true;
    }
    return false;
  }
  // The new computer's chat list comes to count one contact request: a request that came to the
  // first computer reaches the new one with a sync, so each presses Sync now, the first one
  // first, and the new computer looks at its chats again.
  static bool syncs_until_request(Person& newcomer, Person& first) {
    auto& p = newcomer.page();
    for (int round = 0; round < 8; ++round) {
      if (!p.click("Чаты", "nav")) return false;
      if (p.wait("document.querySelector('[data-role=request-count]')?.innerText === '1'",
                 std::chrono::seconds(4)))
        return true;
      for (Person* someone : {&first, &newcomer})
        if (!someone->page().click("Настройки", "nav") || !someone->page().click("Устройства") ||
            !someone->page().click("Синхронизировать сейчас") ||
            !someone->page().wait_for_text("Синхронизация запущена"))
          return false;
    }
    return false;
  }
  // A sync control pressed, and the page reporting it done.
  static void press(Person& someone, const std::string& control, const std::string& done) {
    ASSERT_TRUE(someone.page().click(control));
    ASSERT_TRUE(someone.page().wait_for_text(done)) << someone.page().visible_text("main");
  }
};

TEST_F(LinkedComputer, ANewComputerIsLinkedThroughBothScreensAndUnlinkedAgain) {
  DevnetProcess& devnet = start_devnet();
  ASSERT_TRUE(devnet.ready());
  Person& anna = devnet_person("anna");
  Person& boris = devnet_person("boris");
  Person& laptop = devnet_person("laptop");
  Person& vera = devnet_person("vera");
  side_by_side({[&] { anna.onboard(); }, [&] { boris.onboard(); }, [&] { vera.onboard(); }});
  ASSERT_FALSE(HasFailure());
  const std::string boris_chat = meet(anna, boris, "Борис, привет");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(boris.send("Привет, Анна"));
  ASSERT_NO_FATAL_FAILURE(anna.sees("Привет, Анна"));
  const std::string anna_chat = anna.conversation_name();

  // The new computer starts with its offer.
  auto& l = laptop.page();
  ASSERT_TRUE(l.click("Русский"));
  ASSERT_TRUE(l.click("Продолжить"));
  ASSERT_TRUE(l.click("У меня уже есть Tavrin на другом компьютере"));
  ASSERT_TRUE(l.click("Продолжить"));
  const std::string first_offer = offer(laptop);
  ASSERT_FALSE(first_offer.empty());

  // Something that is no answer is refused, and the stage stays.
  ASSERT_NO_FATAL_FAILURE(check(laptop, "это не ответ"));
  EXPECT_TRUE(l.wait_for_text("некорректный ответ или SAS не совпал"));
  EXPECT_TRUE(l.wait(kNewOfferStage));

  // Anna answers the first offer; an answer pasted where the offer belongs is refused.
  ASSERT_NO_FATAL_FAILURE(open_devices(anna));
  ASSERT_TRUE(anna.page().click("Добавить устройство"));
  const auto [first_sas, first_answer] = answer(anna, first_offer);
  ASSERT_EQ(first_sas.size(), 6u) << first_sas;
  ASSERT_FALSE(first_answer.empty());
  ASSERT_TRUE(anna.page().type("Предложение нового компьютера", first_answer));
  ASSERT_TRUE(anna.page().click("Подготовить ответ"));
  EXPECT_TRUE(anna.page().wait_for_text("некорректный код связывания"));

  // The new computer made a new offer meanwhile: the answer to the older one is refused.
  ASSERT_TRUE(l.click("Новое предложение"));
  const std::string second_offer = offer(laptop, first_offer);
  ASSERT_NE(second_offer, first_offer);
  ASSERT_NO_FATAL_FAILURE(check(laptop, first_answer));
  EXPECT_TRUE(l.wait_for_text("некорректный ответ или SAS не совпал"));
  EXPECT_TRUE(l.wait(kNewOfferStage));
  const auto registry = laptop.window().state_root() / "profiles.json";
  EXPECT_FALSE(std::filesystem::exists(registry));

  // The answer to the current offer goes to the new computer as a file, which Anna saves and
  // the new computer opens: both screens show the same six digits.
  const auto [sas, response] = answer(anna, second_offer);
  const auto carried = dir() / "answer-for-the-laptop.txt";
  ASSERT_TRUE(anna.page().click("Сохранить в файл"));
  ASSERT_TRUE(anna.window().save_file(carried));
  ASSERT_TRUE(anna.page().wait_for_text("Сохранено в", "[data-role=pairing]")) << anna.page().visible_text("main");
  ASSERT_TRUE(l.click("Открыть файл ответа"));
  ASSERT_TRUE(laptop.window().choose_file(carried));
  ASSERT_TRUE(l.wait("document.querySelector('[data-role=link-sas]')")) << l.visible_text();
  const auto shown = l.texts("[data-role=link-sas]");
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown.front().size(), 6u);
  EXPECT_EQ(shown.front(), sas);
  ASSERT_TRUE(l.tick("На обоих экранах те же шесть цифр"));
  ASSERT_TRUE(l.click("Продолжить"));
  ASSERT_TRUE(l.type(kRussian.password, kPassword));
  ASSERT_TRUE(l.type(kRussian.repeat, kPassword));
  ASSERT_TRUE(l.click("Продолжить"));
  ASSERT_TRUE(l.hold(kRussian.hold, "!document.querySelector('[data-role=hold]')"));
  EXPECT_TRUE(l.wait_for_text("Этот компьютер привязан")) << l.visible_text();
  ASSERT_TRUE(l.click(kRussian.open)) << l.visible_text();
  ASSERT_TRUE(l.wait_for_text(kRussian.chats, "nav"));
  EXPECT_TRUE(std::filesystem::exists(registry));
  ASSERT_TRUE(anna.page().click("Готово"));

  // Each computer presses Sync now on its devices screen, the new one first: Anna's sync sends
  // her history and takes up the list the new computer joined; the new computer's next sync
  // takes the history up.
  const std::string started = "Синхронизация запущена";
  for (Person* someone : {&laptop, &anna}) {
    ASSERT_NO_FATAL_FAILURE(open_devices(*someone));
    ASSERT_NO_FATAL_FAILURE(press(*someone, "Синхронизировать сейчас", started));
  }
  ASSERT_TRUE(syncs_until(laptop, anna_chat, {"Борис, привет", "Привет, Анна"}))
      << l.visible_text("main");
  ASSERT_NO_FATAL_FAILURE(laptop.sees("Привет, Анна"));

  // What the new computer writes reaches Boris in his chat with Anna, not as a request from a
  // stranger, and Anna's first computer, with nothing pressed.
  ASSERT_NO_FATAL_FAILURE(laptop.send("Пишу с ноутбука"));
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(boris_chat));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Пишу с ноутбука"));
  EXPECT_TRUE(boris.page().wait("!document.querySelector('[data-role=request-count]')"))
      << boris.page().visible_text("main");
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(anna_chat));
  ASSERT_NO_FATAL_FAILURE(anna.sees("Пишу с ноутбука"));

  // Boris's reply reaches both computers within a minute.
  ASSERT_NO_FATAL_FAILURE(boris.send("Вижу, Анна"));
  side_by_side({[&] { EXPECT_TRUE(anna.page().wait_for_text("Вижу, Анна", std::chrono::seconds(60), "[aria-label='Сообщения']")); },
                [&] { EXPECT_TRUE(l.wait_for_text("Вижу, Анна", std::chrono::seconds(60), "[aria-label='Сообщения']")); }});
  ASSERT_FALSE(HasFailure()) << anna.page().visible_text("main") << "\n" << l.visible_text("main");

  // Each computer lists the account's two devices, each once, and itself as this device.
  for (Person* someone : {&anna, &laptop}) {
    ASSERT_NO_FATAL_FAILURE(open_devices(*someone));
    EXPECT_TRUE(lists(*someone, 2, false)) << someone->page().visible_text("main");
    const auto rows = someone->page().texts("[data-role=device-row]");
    EXPECT_EQ(std::ranges::count_if(rows, [](const std::string& row) {
                return row.find("Это устройство") != std::string::npos;
              }),
              1)
        << someone->page().visible_text("main");
    EXPECT_EQ(someone->page().texts("[data-role=device-row][data-status=current]").size(), 1u);
    // Sync is on, as the sync state reads, and is not offered to be turned on.
    EXPECT_FALSE(someone->page().can_click("Включить синхронизацию")) << someone->page().visible_text("main");
  }

  // Vera adds Anna by her card and writes first. The request comes to the new computer, after a
  // sync when it came to the first one; the new computer accepts it and answers, and Vera reads
  // the answer in her chat with Anna, not as a request from a stranger.
  ASSERT_NO_FATAL_FAILURE(vera.add_contact(anna.my_card("Полная карточка")));
  ASSERT_NO_FATAL_FAILURE(vera.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(vera.send("Анна, это Вера"));
  ASSERT_TRUE(syncs_until_request(laptop, anna)) << l.visible_text("main");
  const std::string vera_chat = laptop.accept_request();
  ASSERT_FALSE(vera_chat.empty());
  ASSERT_NO_FATAL_FAILURE(laptop.open_chat(vera_chat));
  ASSERT_NO_FATAL_FAILURE(laptop.sees("Анна, это Вера"));
  ASSERT_NO_FATAL_FAILURE(laptop.send("Вера, отвечаю с ноутбука"));
  ASSERT_NO_FATAL_FAILURE(vera.sees("Вера, отвечаю с ноутбука"));
  ASSERT_NO_FATAL_FAILURE(laptop.sees_state("Вера, отвечаю с ноутбука", "Доставлено"));

  // Anna unlinks the new computer: her list holds her own device again.
  ASSERT_NO_FATAL_FAILURE(open_devices(anna));
  ASSERT_TRUE(anna.page().click_at("[data-role=device-row][data-status=linked]"));
  ASSERT_TRUE(anna.page().click("Отвязать устройство"));
  ASSERT_TRUE(anna.page().click("Отвязать устройство", "[data-role=device-removal]"));
  EXPECT_TRUE(lists(anna, 1, false)) << anna.page().visible_text("main");

  // The unlinked computer syncs again from its devices screen: it learns from Anna's list that
  // it was unlinked, says so and offers no sync any more (the sync controls, with the notice of
  // the sync just started, give way to that as soon as the sync ends, with nothing pressed; a
  // sync that ran before Anna's list was out is pressed again). It did not add itself back:
  // Anna's list, read after each of her next syncs, holds her own device alone.
  ASSERT_NO_FATAL_FAILURE(open_devices(laptop));
  ASSERT_TRUE(l.click("Синхронизировать сейчас")) << l.visible_text("main");
  bool told = false;
  for (int round = 0; round < 10 && !told; ++round) {
    told = l.wait("document.querySelector('[data-role=device-unlinked]')", std::chrono::seconds(3));
    if (!told && l.can_click("Синхронизировать сейчас")) l.click("Синхронизировать сейчас");
  }
  ASSERT_TRUE(told) << l.visible_text("main");
  EXPECT_TRUE(l.wait_for_text("Это устройство отвязано от аккаунта", "[data-role=device-unlinked]"));
  EXPECT_FALSE(l.can_click("Синхронизировать сейчас")) << l.visible_text("main");
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(press(anna, "Синхронизировать сейчас", started));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(anna.page().click("Обновить", "[data-role=devices]"));
    EXPECT_TRUE(lists(anna, 1, false)) << anna.page().visible_text("main");
    EXPECT_FALSE(anna.page().wait("document.querySelectorAll('[data-role=device-row]').length !== 1",
                                  std::chrono::seconds(1)))
        << anna.page().visible_text("main");
  }

  // The unlinked computer writes nothing as the account: its chat with Boris shows, where the
  // composer was, that this device was unlinked, and there is nothing to type into.
  ASSERT_NO_FATAL_FAILURE(laptop.open_chat(anna_chat));
  EXPECT_TRUE(
      l.wait_for_text("Это устройство отвязано от аккаунта", "[data-role=composer-unlinked]"))
      << l.visible_text("main");
  EXPECT_TRUE(l.wait_for_text("Писать отсюда нельзя", "[data-role=composer-unlinked]"));
  EXPECT_FALSE(l.can_click(kRussian.send, "[data-role=conversation]")) << l.visible_text("main");
  EXPECT_TRUE(l.texts("[data-role=composer-field]").empty()) << l.visible_text("main");

  // Anna's first computer still writes to Boris, and he reads it right after what he read last:
  // nothing came from the unlinked computer in between.
  const std::string messages = "[aria-label='Сообщения'] [data-role=message-text]";
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(boris_chat));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Вижу, Анна"));
  const auto before = boris.page().texts(messages);
  ASSERT_FALSE(before.empty());
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(anna_chat));
  ASSERT_NO_FATAL_FAILURE(anna.send("Пишу с первого компьютера"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Пишу с первого компьютера"));
  const auto after = boris.page().texts(messages);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.back(), "Пишу с первого компьютера");
  EXPECT_EQ(after[after.size() - 2], before.back()) << boris.page().visible_text("main");
}

}  // namespace
}  // namespace journeys
