// Journey: two people on a whole network on one machine, as a developer runs it with `make
// devnet` and opens windows on it with `make devnet-run`: tavrin-devnet mines its own chain
// behind its gateway (a block a second), runs its registry and three real relays that are
// members of the chain's roster, and writes the environment file each window starts with. Both
// find the devnet's gateway already set, set its relay in Settings → Network, meet and write
// over its relays; one tops up the wallet from the devnet's faucet (its command, as a developer
// runs it) and pays the other, who sees the coins arrive once a block has mined them.
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

// 10 tXTAV from the faucet; 2.5 of them to the other person.
constexpr uint64_t kTopUpAtoms = 1'000'000'000;
constexpr const char* kTopUpShown = "10 tXTAV";
constexpr const char* kPayment = "2,5";
constexpr const char* kPaymentShown = "2,5 tXTAV";
// What the payer has left: the top-up less the payment and the network fee of 0.00001.
constexpr const char* kLeftShown = "7,5 tXTAV";

class DevnetJourney : public Journey {
 protected:
  // Settings → Network: the devnet's gateway is already there (the program took it from the
  // environment file); the devnet's relay is typed and saved.
  void use_network(Person& someone, const std::string& relay, const std::string& gateway) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Настройки", "nav"));
    ASSERT_TRUE(p.click("Сеть"));
    ASSERT_TRUE(p.wait("document.querySelector('main') && [...document.querySelectorAll('input')]"
                       ".some((i) => i.value === " +
                       app_lib::testing::PageSteps::quoted(gateway) + ")"))
        << p.visible_text("main");
    EXPECT_EQ(p.value_of("Шлюз цепи"), gateway);
    ASSERT_TRUE(p.type("Адрес реле", relay));
    ASSERT_TRUE(p.click("Сохранить"));
    ASSERT_TRUE(p.wait_for_text("Реле сохранено", 120s)) << p.visible_text("main");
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
      if (p.wait_for_text(amount, 2s, "[data-role=balance]")) return;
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

  // Wallet → Payouts and history, asked again until the payment of `amount` is listed in a block.
  void sees_payment_in_block(Person& someone, const std::string& amount) {
    auto& p = someone.page();
    const std::string listed =
        "[...document.querySelectorAll('[data-role=pay-history-row]')].some((row) => "
        "row.querySelector('.amount')?.innerText.includes(" + app_lib::testing::PageSteps::quoted(amount) +
        ") && row.querySelector('[data-role=pay-row-state]')?.innerText.startsWith('в блоке '))";
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      ASSERT_TRUE(p.click("Выплаты реле", "[data-role=wallet-side]"));
      if (p.wait(listed, 3s)) return;
      ASSERT_TRUE(p.click("Мой кошелёк", "[data-role=wallet-side]"));
    }
    FAIL() << someone.name() << "'s history does not list " << amount << " in a block:\n"
           << p.visible_text("main");
  }

  // Wallet → Send: `amount` to `address`, reviewed, confirmed with the vault password; the
  // page's result shows the transaction's id.
  void pay(Person& someone, const std::string& address, const std::string& amount) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Кошелёк", "nav"));
    ASSERT_TRUE(p.click("Отправить", "[data-role=wallet-side]"));
    ASSERT_TRUE(p.type("Адрес получателя", address));
    ASSERT_TRUE(p.type("Сумма в tXTAV", amount));
    ASSERT_TRUE(p.click("Проверить перевод"));
    ASSERT_TRUE(p.wait_for_text(address, "[data-role=review]"));
    ASSERT_TRUE(p.click("К подтверждению"));
    ASSERT_TRUE(p.type("Пароль хранилища", kPassword));
    ASSERT_TRUE(p.click("Отправить перевод"));
    ASSERT_TRUE(p.wait_for_text("Перевод передан")) << p.visible_text("main");
    ASSERT_TRUE(p.wait("/^[0-9a-f]{64}$/.test(document.querySelector('[data-role=result-txid]')?.innerText ?? '')"))
        << p.visible_text("main");
  }
};

TEST_F(DevnetJourney, TwoPeopleWriteOverItsRelaysAndOnePaysTheOtherFromTheFaucetsCoins) {
  DevnetProcess& devnet = start_devnet(3);
  ASSERT_TRUE(devnet.ready());
  Person& anna = person("anna", devnet.environment());
  Person& boris = person("boris", devnet.environment());
  // Each on a relay of the roster of their own.
  side_by_side({[&] {
                  anna.onboard();
                  use_network(anna, devnet.relays()[0], devnet.gateway());
                },
                [&] {
                  boris.onboard();
                  use_network(boris, devnet.relays()[1], devnet.gateway());
                }});
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(meet(anna, boris, "Привет из девнета"));
  ASSERT_NO_FATAL_FAILURE(boris.send("И тебе привет"));
  ASSERT_NO_FATAL_FAILURE(anna.sees("И тебе привет"));

  const std::string annas = receive_address(anna);
  ASSERT_FALSE(annas.empty());
  ASSERT_FALSE(devnet.fund(annas, kTopUpAtoms).empty());
  ASSERT_NO_FATAL_FAILURE(sees_balance(anna, kTopUpShown));

  const std::string boriss = receive_address(boris);
  ASSERT_FALSE(boriss.empty());
  ASSERT_FALSE(devnet.fund(boriss, kTopUpAtoms).empty());
  ASSERT_NO_FATAL_FAILURE(pay(anna, boriss, kPayment));
  ASSERT_NO_FATAL_FAILURE(sees_balance(boris, kPaymentShown));
  ASSERT_NO_FATAL_FAILURE(sees_balance(anna, kLeftShown));
  // Both histories list the payment once a block holds it: received, and sent with its fee.
  side_by_side({[&] { sees_payment_in_block(boris, "+2,5 tXTAV"); },
                [&] { sees_payment_in_block(anna, "2,50001 tXTAV"); }});
  ASSERT_FALSE(HasFailure());

  // Anna's identity restored from her phrase on another computer (a fresh state root) writes to
  // Boris over the devnet's third relay.
  Person& again = person("anna-again", devnet.environment());
  ASSERT_NO_FATAL_FAILURE(again.restore(anna.phrase()));
  ASSERT_NO_FATAL_FAILURE(use_network(again, devnet.relays()[2], devnet.gateway()));
  // The restore looked for the identity's key changes through the devnet's gateway, which the
  // program took from the environment file: sending waits for nothing.
  EXPECT_FALSE(again.page().shows("Номер смены ключа не установлен")) << again.window().log();
  ASSERT_NO_FATAL_FAILURE(again.add_contact(boris.my_card()));
  ASSERT_NO_FATAL_FAILURE(again.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(again.send("Пишу с другого компьютера"));
  // Her new computer writes from a mailbox of its own: Boris meets it as a contact request.
  const std::string second = boris.accept_request();
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(second));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Пишу с другого компьютера"));
}

}  // namespace
}  // namespace journeys
