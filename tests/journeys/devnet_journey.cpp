// Journey: two people on a whole network on one machine, as a developer runs it with `make
// devnet` and opens windows on it with `make devnet-run`: tavrin-devnet mines its own chain
// behind its gateway (a block a second), runs its registry and three real relays that are
// members of the chain's roster, and writes the environment file each window starts with. Both
// find the devnet's gateway already set in Settings → Network and type no relay (the roster's
// relays carry everything), top up the wallet from the devnet's faucet (its command, as a
// developer runs it); one claims a TavID name before she registers, and the other, quoting it,
// is told it is taken, and looking her up by it, that she has no registration card yet; once
// she has registered he finds her by it and they write; in a group he makes she is named as
// his chat names her, not by the mailbox the group knows her by, and Vera, who knows her by her
// card, reads her there too under her own name for her; she pays him (a mistyped address and
// another network's first, which the review refuses before any password), and both see the
// payment in a block; her identity restored from its phrase on another computer writes to him,
// who knows her account key from her card, and to Vera, who knows her by her card, and each
// meets it in the chat with her they already have.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "group_steps.h"
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

// 10 tXTAV from the faucet for each; 5 of them from one to the other, which leaves her
// 4.99999 with the network fee, shown as 4.9999 (never rounded up to more than she holds).
constexpr uint64_t kTopUpAtoms = 1'000'000'000;
constexpr const char* kTopUpShown = "10 tXTAV";
constexpr const char* kPayment = "5";
constexpr const char* kLeftShown = "4,9999 tXTAV";
constexpr const char* kHandle = "annadev";
constexpr const char* kGroup = "Трое с цепи";
// What a look-up of her name says while she has no registration card.
constexpr const char* kNoCardYet = "ещё нет регистрационной карточки";

class DevnetJourney : public Journey {
 protected:
  // Settings → Network: the devnet's gateway is already there (the program took it from the
  // environment file), and no relay is typed.
  void sees_gateway(Person& someone, const std::string& gateway) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Настройки", "nav"));
    ASSERT_TRUE(p.click("Сеть"));
    ASSERT_TRUE(p.wait("document.querySelector('main') && [...document.querySelectorAll('input')]"
                       ".some((i) => i.value === " +
                       app_lib::testing::PageSteps::quoted(gateway) + ")"))
        << p.visible_text("main");
    EXPECT_EQ(p.value_of("Шлюз цепи"), gateway);
  }

  // Settings → Network → Relays the app knows → Show, on the page sees_gateway opened: one row
  // a relay of the chain's roster, each read by its 64-hex id and its state in her words, not
  // as the answer's JSON or the gateway's name of the state.
  void sees_roster(Person& someone, size_t relays) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Показать", "[data-role=network-relays]"));
    const std::string rows = "[...document.querySelectorAll('[data-role=relays] li')]";
    ASSERT_TRUE(p.wait(rows + ".length === " + std::to_string(relays) + " && " + rows +
                       ".every((li) => /^[0-9a-f]{64}\\s*Работает$/.test(li.innerText.trim()))"))
        << p.visible_text("[data-role=network-relays]");
  }

  // Wallet → Receive: the payment address the page shows.
  std::string receive_address(Person& someone) {
    auto& p = someone.page();
    EXPECT_TRUE(p.click("Кошелёк", "nav"));
    EXPECT_TRUE(p.click("Получить", "[data-role=wallet-side]"));
    EXPECT_TRUE(p.wait("/^[a-z]+1[a-z0-9]{20,}$/.test(document.querySelector('[data-role=receive-address]')?.innerText ?? '')"))
        << p.visible_text("main");
    auto shown = p.texts("[data-role=receive-address]");
    return shown.empty() ? std::string() : shown.front();
  }

  // Wallet → My wallet, refreshed until the balance reads `amount`.
  void sees_balance(Person& someone, const std::string& amount) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    ASSERT_TRUE(p.click("Мой кошелёк", "[data-role=wallet-side]"));
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      if (p.wait("document.querySelector('[data-role=balance]')?.innerText.includes(" +
                     app_lib::testing::PageSteps::quoted(amount) + ")",
                 2s))
        return;
      ASSERT_TRUE(p.click("Обновить баланс"));
    }
    FAIL() << someone.name() << "'s wallet does not show " << amount << ":\n"
           << p.visible_text("main");
  }

  // The identity registered on the devnet's chain. No screen registers (the command is a
  // developer's step), so the person calls the command layer as the page's scripts would; the
  // window then shows the confirmation once the chain has it.
  void registers(Person& someone) {
    auto called = someone.window().command(
        "register", R"({"layer":"private","network":"testnet","password":")" + std::string(kPassword) + "\"}", 60s);
    ASSERT_TRUE(called) << called.error();
    ASSERT_TRUE(someone.page().wait_for_text("Регистрация подтверждена", 150s))
        << someone.page().visible_text();
  }

  // Wallet → TAVID: the price of `name` asked for.
  void asks_price(Person& someone, const std::string& name) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    ASSERT_TRUE(p.click("TAVID", "[data-role=wallet-side]"));
    ASSERT_TRUE(p.type("Имя · 2–32 символа", name));
    ASSERT_TRUE(p.click("Узнать цену"));
  }

  // Wallet → TAVID: `name` quoted, committed with the vault password, its readiness asked for
  // until the commit is deep enough, then revealed; the result page names it.
  void claims_handle(Person& someone, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(asks_price(someone, name));
    auto& p = someone.page();
    ASSERT_TRUE(p.wait_for_text("@" + name, "[data-role=quote]")) << p.visible_text("main");
    ASSERT_TRUE(p.click("Продолжить к Commit"));
    ASSERT_TRUE(p.type("Пароль хранилища", kPassword));
    ASSERT_TRUE(p.click("Отправить commit"));
    ASSERT_TRUE(p.wait_for_text("Показать готовность Reveal")) << p.visible_text("main");
    // The button reads how many blocks are left after each look; a person presses it again once
    // the look is over, until a look finds the commit deep enough and opens the reveal.
    const std::string on_reveal = "document.querySelector('[data-action=send-reveal]')";
    const std::string settled = on_reveal +
        " || document.querySelector('[data-action=check-readiness]:not([disabled])')";
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      ASSERT_TRUE(p.wait(settled)) << p.visible_text("main");
      if (p.wait(on_reveal, 50ms)) break;
      ASSERT_TRUE(p.click_at("[data-action=check-readiness]"));
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(p.wait_for_text("Раскрыть имя (reveal)")) << p.visible_text("main");
    ASSERT_TRUE(p.type("Пароль хранилища", kPassword));
    ASSERT_TRUE(p.click("Раскрыть имя (reveal)"));
    ASSERT_TRUE(p.wait_for_text("Имя раскрыто")) << p.visible_text("main");
    ASSERT_TRUE(p.wait_for_text("@" + name, "[data-role=result-name]"));
  }

  // Wallet → TAVID: `name`, which the chain holds already, quoted: the page says it is taken and
  // in which block, and offers no commit to pay for.
  void quotes_taken(Person& someone, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(asks_price(someone, name));
    auto& p = someone.page();
    ASSERT_TRUE(p.wait_for_text("имя «" + name + "» уже занято: его раскрыли в блоке "))
        << p.visible_text("main");
    EXPECT_FALSE(p.shows("Продолжить к Commit")) << p.visible_text("main");
  }

  // Contacts → Add contact → Find by TAVID, `name` looked up until the chain holds it (and,
  // with `until_gone`, until the page no longer says that either); the answer stays on the page.
  void looks_up(Person& someone, const std::string& name, const std::string& until_gone = "") {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Контакты", "nav"));
    ASSERT_TRUE(p.click("Добавить контакт"));
    ASSERT_TRUE(p.type("Имя TAVID", "@" + name));
    // Until a block holds the reveal the chain has no such name, and the page says so: the
    // person looks again a moment later.
    const std::string answered =
        "!document.querySelector('[data-role=tavid-form]') || "
        "document.querySelector('[data-role=tavid-error]')?.innerText.trim()";
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
      ASSERT_TRUE(p.click("Найти"));
      ASSERT_TRUE(p.wait(answered)) << p.visible_text("main");
      const bool again = p.shows("В цепи нет имени «" + name + "»") ||
                         (!until_gone.empty() && p.shows(until_gone, "[data-role=tavid-error]"));
      if (!again) return;
      std::this_thread::sleep_for(1s);
      ASSERT_TRUE(p.type("Имя TAVID", "@" + name));
    }
    FAIL() << "the chain never held @" << name << ":\n" << p.visible_text("main");
  }

  // The contact found by `name`, its page open, once the gateway has indexed the owner's
  // registration.
  void finds_by_handle(Person& someone, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(looks_up(someone, name, kNoCardYet));
    ASSERT_TRUE(someone.page().shows("Написать")) << someone.page().visible_text("main");
  }

  // Wallet → Payouts and history, opened once: it lists a row received or sent (`kind`) of
  // `amount`, in a block and with its confirmations.
  void sees_in_history(Person& someone, const std::vector<std::pair<std::string, std::string>>& rows) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    ASSERT_TRUE(p.click("Выплаты реле", "[data-role=wallet-side]"));
    for (const auto& [kind, amount] : rows) {
      const std::string listed =
          "[...document.querySelectorAll('[data-role=pay-history-row]')].some((row) => "
          "row.querySelector('[data-role=pay-row-kind]')?.innerText === " +
          app_lib::testing::PageSteps::quoted(kind) +
          " && row.querySelector('.amount')?.innerText.includes(" +
          app_lib::testing::PageSteps::quoted(amount) +
          ") && /^в блоке \\d+ · подтверждений: \\d+$/.test("
          "row.querySelector('[data-role=pay-row-state]')?.innerText ?? ''))";
      EXPECT_TRUE(p.wait(listed, 20s)) << someone.name() << "'s history does not list " << kind
                                        << " " << amount << " in a block:\n"
                                        << p.visible_text("main");
    }
  }

  // Wallet → Send: `amount` to `address`, reviewed and brought to the confirmation with the
  // vault password typed.
  void confirms_transfer(Person& someone, const std::string& address, const std::string& amount) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    ASSERT_TRUE(p.click("Отправить", "[data-role=wallet-side]"));
    ASSERT_TRUE(p.type("Адрес получателя", address));
    ASSERT_TRUE(p.type("Сумма в tXTAV", amount));
    ASSERT_TRUE(p.click("Проверить перевод"));
    ASSERT_TRUE(p.wait_for_text(address, "[data-role=review]"));
    ASSERT_TRUE(p.click("К подтверждению"));
    ASSERT_TRUE(p.type("Пароль хранилища", kPassword));
  }

  // Transfers to `address` with a letter mistyped, and to an address of another network: the
  // review refuses each in her words, before any password is asked, and nothing has left the
  // wallet, which reads the balance it read before.
  void pays_mistyped(Person& someone, std::string address, const std::string& amount) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    ASSERT_TRUE(p.click("Мой кошелёк", "[data-role=wallet-side]"));
    ASSERT_TRUE(
        p.wait("/\\d/.test(document.querySelector('[data-role=balance]')?.innerText ?? '')"));
    const std::string balance = p.visible_text("[data-role=balance]");
    // The network's prefix, which both wallets' addresses begin with.
    const std::string prefix = address.substr(0, address.rfind('1'));
    address.back() = address.back() == 'q' ? 'p' : 'q';
    const std::pair<std::string, std::string> refused[] = {
        {address, "Адрес не читается: в нём опечатка или он скопирован не целиком."},
        {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
         "Это адрес другой сети или другого вида: кошелёк платит только на адреса " + prefix +
             "1… своей сети."},
    };
    ASSERT_TRUE(p.click("Отправить", "[data-role=wallet-side]"));
    ASSERT_TRUE(p.type("Сумма в tXTAV", amount));
    for (const auto& [to, words] : refused) {
      ASSERT_TRUE(p.type("Адрес получателя", to));
      ASSERT_TRUE(p.click("Проверить перевод"));
      ASSERT_TRUE(p.wait_for_text(words, "[data-role=recipient-error]")) << p.visible_text("main");
      EXPECT_FALSE(p.shows("К подтверждению")) << p.visible_text("main");
      EXPECT_FALSE(p.shows("Пароль хранилища")) << p.visible_text("main");
    }
    ASSERT_NO_FATAL_FAILURE(sees_balance(someone, balance));
  }

  // Wallet → Send: `amount` to `address`, reviewed, confirmed with the vault password; the
  // confirmation names no refusal of an earlier transfer, and the page's result shows the
  // transaction's id, and that a block holds it once the chain has mined the next one (a block a
  // second here).
  void pay(Person& someone, const std::string& address, const std::string& amount) {
    ASSERT_NO_FATAL_FAILURE(confirms_transfer(someone, address, amount));
    auto& p = someone.page();
    EXPECT_EQ(p.visible_text("[data-role=send-error]"), "");
    ASSERT_TRUE(p.click("Отправить перевод"));
    ASSERT_TRUE(p.wait_for_text("Перевод передан")) << p.visible_text("main");
    ASSERT_TRUE(p.wait("/^[0-9a-f]{64}$/.test(document.querySelector('[data-role=result-txid]')?.innerText ?? '')"))
        << p.visible_text("main");
    ASSERT_TRUE(p.wait_for_text("Подтверждён в блоке", 30s, "[data-role=result-confirmations]"))
        << p.visible_text("main");
  }
};

TEST_F(DevnetJourney, ANameClaimedOnItsChainIsFoundAndPaidAndARestoredIdentityWrites) {
  DevnetProcess& devnet = start_devnet(3);
  ASSERT_TRUE(devnet.ready());
  Person& anna = person("anna", devnet.environment());
  Person& boris = person("boris", devnet.environment());
  // Each with coins from the faucet; Boris registers on the chain at once, Anna claims a name
  // first. Anna went Back from her phrase once while she onboarded: the words she keeps are the
  // second phrase's, which her restore on another computer below takes.
  auto set_up = [&](Person& someone, bool back_from_phrase) {
    someone.onboard(kRussian, back_from_phrase);
    sees_gateway(someone, devnet.gateway());
    sees_roster(someone, devnet.relays().size());
    const std::string address = receive_address(someone);
    ASSERT_FALSE(address.empty());
    ASSERT_FALSE(devnet.fund(address, kTopUpAtoms).empty());
    sees_balance(someone, kTopUpShown);
  };
  // Vera only writes: she needs no coins and no registration.
  Person& vera = person("vera", devnet.environment());
  side_by_side({[&] {
                  set_up(anna, true);
                  claims_handle(anna, kHandle);
                },
                [&] {
                  set_up(boris, false);
                  registers(boris);
                },
                [&] { vera.onboard(); }});
  ASSERT_FALSE(HasFailure());
  // Vera and Boris know each other by their cards. (Met before Boris knows Anna: a first
  // message from someone unknown asks every contact's bundle at most every 30 s, and her
  // restored computer's first message to him below must be the one that asks hers.)
  const std::string with_vera = meet(vera, boris, "Борис, я Вера");
  ASSERT_FALSE(HasFailure());

  // Boris looks Anna up by her name before she has registered: the page says so about the name,
  // and what he can do meanwhile.
  ASSERT_NO_FATAL_FAILURE(looks_up(boris, kHandle));
  EXPECT_TRUE(boris.page().shows(std::string("У владельца имени «") + kHandle + "» " + kNoCardYet,
                                 "[data-role=tavid-error]"))
      << boris.page().visible_text("main");
  // The name is hers: a quote of it tells him so before he pays for a claim that stays a later one.
  ASSERT_NO_FATAL_FAILURE(quotes_taken(boris, kHandle));
  // Once she has, he finds her by it and writes first.
  ASSERT_NO_FATAL_FAILURE(registers(anna));
  ASSERT_NO_FATAL_FAILURE(finds_by_handle(boris, kHandle));
  ASSERT_NO_FATAL_FAILURE(boris.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(boris.send("Нашёл тебя по имени"));
  const std::string chat = anna.accept_request();
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(chat));
  ASSERT_NO_FATAL_FAILURE(anna.sees("Нашёл тебя по имени"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Привет, Борис"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Привет, Борис"));
  const std::string with_anna = boris.conversation_name();
  // Vera knows Anna by the mailbox of her card.
  ASSERT_NO_FATAL_FAILURE(meet(vera, anna, "Вера, по твоей карточке"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Привет, Вера"));
  ASSERT_NO_FATAL_FAILURE(vera.sees("Привет, Вера"));
  const std::string vera_with_anna = vera.conversation_name();
  // Boris makes a group and adds Anna, whom he knows by the request mailbox of her name, not by
  // the account mailbox the group names her by, and Vera, who knows Anna by her card: Anna's
  // message there, and the member list, name her as each one's chat with her does.
  ASSERT_NO_FATAL_FAILURE(create_group(boris, kGroup));
  ASSERT_NO_FATAL_FAILURE(add_member(boris, with_anna, "Участники · 2"));
  ASSERT_NO_FATAL_FAILURE(add_member(boris, with_vera, "Участники · 3"));
  side_by_side(
      {[&] { accept_invitation(anna, kGroup); }, [&] { accept_invitation(vera, kGroup); }});
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(write_in_group(anna, "Анна в группе"));
  for (auto [reader, name] : {std::pair{&boris, with_anna}, {&vera, vera_with_anna}}) {
    ASSERT_TRUE(reader->page().wait_for_text("Анна в группе", "[data-role=group-chat]"))
        << reader->page().visible_text("main");
    ASSERT_NO_FATAL_FAILURE(names_author(*reader, "Анна в группе", name));
  }

  // Anna pays Boris; both histories, as first opened once a block holds it, list the faucet's
  // coins received and the payment, received, and sent with its network fee of 0.00001, and
  // hers her name's claim, each with its confirmations; what she has left is rounded down.
  // A letter of his address mistyped first, then a Bitcoin address: the review refuses both, and
  // nothing goes.
  const std::string to_boris = receive_address(boris);
  ASSERT_NO_FATAL_FAILURE(pays_mistyped(anna, to_boris, kPayment));
  ASSERT_NO_FATAL_FAILURE(pay(anna, to_boris, kPayment));
  side_by_side({[&] { sees_in_history(boris, {{"Получено", "+10 tXTAV"}, {"Получено", "+5 tXTAV"}}); },
                [&] {
                  sees_in_history(anna, {{"Получено", "+10 tXTAV"},
                                         {"Отправлено", "-5,00001 tXTAV"},
                                         {std::string("Заявка на имя @") + kHandle, " tXTAV"}});
                  sees_balance(anna, kLeftShown);
                }});
  ASSERT_FALSE(HasFailure());

  // Anna's identity restored from her phrase on another computer (a fresh state root) writes to
  // Boris: the restore settles its key changes through the devnet's gateway, which the program
  // took from the environment file.
  Person& again = person("anna-again", devnet.environment());
  ASSERT_NO_FATAL_FAILURE(again.restore(anna.phrase()));
  ASSERT_NO_FATAL_FAILURE(again.add_contact(boris.my_card()));
  ASSERT_NO_FATAL_FAILURE(again.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(again.send("Пишу с другого компьютера"));
  ASSERT_NO_FATAL_FAILURE(again.add_contact(vera.my_card()));
  ASSERT_NO_FATAL_FAILURE(again.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(again.send("Вера, это снова я"));
  // Her new computer writes from her account mailbox with a device key of its own. Boris met
  // Anna through the request mailbox of her name, but her card told him her account key, and the
  // device list that key signs (which only the holder of her phrase can sign) names the new
  // computer: its message lands in his chat with Anna, with no contact request.
  auto& p = boris.page();
  ASSERT_TRUE(p.click("Чаты", "nav"));
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(with_anna));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Привет, Борис"));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Пишу с другого компьютера"));
  EXPECT_TRUE(p.wait("!document.querySelector('[data-role=request-count]')", 1s))
      << p.visible_text("main");

  // Vera knows Anna by the account mailbox of her card, which only the account's owner can
  // publish a key at: the message lands in the chat with Anna she already has, under the name
  // she knew, with no contact request (the new key waits there for her acceptance). Until the
  // receive side looked at the mailbox's bundle it came as a request, however well she knew the
  // mailbox.
  auto& v = vera.page();
  ASSERT_NO_FATAL_FAILURE(vera.open_chat(vera_with_anna));
  ASSERT_NO_FATAL_FAILURE(vera.sees("Вера, это снова я"));
  ASSERT_TRUE(v.click("Чаты", "nav"));
  EXPECT_TRUE(v.wait("!document.querySelector('[data-role=request-count]')", 1s))
      << v.visible_text("main");
}

}  // namespace
}  // namespace journeys
