// The wallet, TavID and relay sections in the real window over a scripted core: the balances
// (an unknown one never as zero), the three-step transfer with its checks and password, the
// TavID quote, commit, readiness check and reveal, and the relay's stake events, guide and
// stake quote; and over the program's own core, its answers shown as they came.
#include <gtest/gtest.h>


#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

const std::string kOverview =
    R"({"network":"testnet","balance_sat":1250000,"balance_error":"","private_balance_sat":null,
  "private_balance_reason":"shielded-scan-unavailable","key_base":"payment-seed","receive_address":"ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3ruadf87"})";
const std::string kIncome = R"({"recent_payouts":[{"epoch_index":7,"height":1400,"amount_sat":25000000},
  {"epoch_index":6,"height":1200,"amount_sat":1}],"total_paid_sat":25000001,"estimate":null,"epochs_summary":[]})";
const std::string kQrSvg = R"("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 4' onload='window.pwned=1'><script>window.pwned=1</script><rect width='2' height='2'/></svg>")";

class WalletTest : public PageTest {
 protected:
  void start_ready() {
    script_open_profile();
    core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true,"network":"testnet"}])");
    core_.answer("wallet_overview", kOverview);
    core_.answer("payment_address", R"({"qr_svg":)" + kQrSvg + "}");
    core_.answer("wallet_income", kIncome);
    start();
    ASSERT_TRUE(on_screen("ready"));
  }
  void section(const std::string& id) {
    if (page("return !!document.querySelector('.rail > [data-section=" + id + "]');") != true) click("[data-action=more]");
    click("nav [data-section=" + id + "]");
    ASSERT_TRUE(wait("document.querySelector('.content [data-section=" + id + "]')"));
  }
  // An event as polling applies it, a moment after anything the page noted before.
  void apply_event(const std::string& event_json) {
    page(std::string("const page = ") + kPageModules + "; page.events.apply(" + event_json + ", Date.now() + 1); page.events.ticked(); return null;");
  }
};

TEST_F(WalletTest, TheOverviewShowsTheBalanceThePayoutsAndWhyThePrivateBalanceIsUnknown) {
  core_.refuse("open_wallet_app", "wallet-not-installed");
  start_ready();
  section("wallet");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance]')"));
  EXPECT_EQ(text("[data-role=balance]"), "0,0125 tXTAV");
  EXPECT_EQ(text("[data-role=network]"), "Testnet");
  // A balance is rounded down: 4.99999 is not shown as 5, more than the wallet holds.
  core_.answer(
      "wallet_overview",
      R"({"network":"testnet","balance_sat":499999000,"balance_error":"","private_balance_sat":null,
    "private_balance_reason":"shielded-scan-unavailable","key_base":"payment-seed","receive_address":"ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3ruadf87"})");
  click("[data-action=refresh-balance]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance]')?.textContent !== '0,0125 tXTAV'"));
  EXPECT_EQ(text("[data-role=balance]"), "4,9999 tXTAV");
  core_.answer("wallet_overview", kOverview);
  click("[data-action=refresh-balance]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance]')?.textContent === '0,0125 tXTAV'"));
  EXPECT_EQ(text("[data-role=private-reason]"),
            "неизвестен: мессенджер не сканирует приватные переводы, а шлюз не предоставляет приватный баланс. Неизвестный баланс не заменяется нулём");
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-role=payouts] .amount')].map((e) => e.textContent);"),
            JsonValue({"+0,2500 tXTAV", "+0,0000 tXTAV"}));
  click("[data-action=toggle-balance]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance]')?.textContent === '••••••'"));
  click("[data-action=open-wallet-app]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=wallet-opened]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=wallet-opened]"), "Кошелёк Tavrin на этом устройстве не найден. Установите его и повторите.");
  // The receive page draws the core's QR code without anything in it that runs.
  click("[data-side=receive]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=receive-qr] svg rect')"));
  EXPECT_EQ(text("[data-role=receive-address]"), "ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3ruadf87");
  EXPECT_EQ(page("return [document.querySelector('[data-role=receive-qr] script'), document.querySelector('[data-role=receive-qr] svg').getAttribute('onload'), window.pwned ?? null];"),
            JsonValue({nullptr, nullptr, nullptr}));
  screenshot("wallet-receive");
}

TEST_F(WalletTest, AnUnreadableWalletSaysSoAndOffersRetryAndNetworkSettings) {
  start_ready();
  core_.refuse("wallet_overview", "gateway: connection refused");
  section("wallet");
  ASSERT_TRUE(wait("document.querySelector('[data-role=wallet-unavailable]')"));
  EXPECT_EQ(text("[data-role=wallet-error]"), "gateway: connection refused");
  // An overview whose balance no gateway gave: the same unavailable state, in the balance card,
  // with the core's reason under it and never an amount; Retry asks the core again.
  core_.answer("wallet_overview", R"({"network":"testnet","balance_sat":null,"balance_error":"gateway stale"})");
  click("[data-action=wallet-retry]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance-unavailable]')"));
  EXPECT_EQ(text("[data-role=balance-unavailable]"), "Баланс недоступен");
  EXPECT_EQ(text("[data-role=balance-card] .lead"), "Не удалось получить подтверждённые данные кошелька. Неизвестный баланс не заменяется нулём.");
  EXPECT_EQ(text("[data-role=balance-error]"), "gateway stale");
  EXPECT_EQ(page("return document.querySelector('[data-role=balance]');"), nullptr);
  EXPECT_EQ(text("[data-role=transparent-balance]"), "Баланс не прочитан");
  const size_t asked = calls_of("wallet_overview");
  core_.answer("wallet_overview", kOverview);
  click("[data-action=refresh-balance]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance]')?.textContent === '0,0125 tXTAV'"));
  EXPECT_EQ(calls_of("wallet_overview"), asked + 1);
  EXPECT_EQ(page("return document.querySelector('[data-role=balance-unavailable]');"), nullptr);
  // Network settings leads to the page where the gateways are set.
  core_.answer("wallet_overview", R"({"network":"testnet","balance_sat":null,"balance_error":"gateway stale"})");
  click("[data-action=refresh-balance]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance-unavailable]')"));
  click("[data-role=balance-card] [data-action=wallet-network]");
  ASSERT_TRUE(wait("document.querySelector('.settings-pane')?.dataset.page === 'network'"));
}

TEST_F(WalletTest, ATransferIsCheckedReviewedAndSentOnceWithTheVaultPassword) {
  core_.refuse("wallet_send", "vault: wrong password");
  core_.answer("request_payment_history", "null");
  start_ready();
  section("wallet");
  click("[data-action=open-send]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=recipient]')"));
  click("[data-action=review]");
  EXPECT_EQ(text("[data-role=form-error]"), "Укажите адрес получателя и сумму.");
  type("[data-role=recipient]", "tavi1contactcode");
  EXPECT_EQ(text("[data-role=recipient-error]"), "Это контактный код (tavi1…), а не платёжный адрес.");
  // Only a P2WPKH address of the wallet's own network is one to pay, before any password is asked.
  type("[data-role=recipient]", "hello");
  EXPECT_EQ(text("[data-role=recipient-error]"),
            "Адрес не читается: в нём опечатка или он скопирован не целиком.");
  type("[data-role=recipient]", "tavrt1qtfd95kj6tfd95kj6tfd95kj6tfd95kj67ps2cu");
  EXPECT_EQ(
      text("[data-role=recipient-error]"),
      "Это адрес другой сети или другого вида: кошелёк платит только на адреса ttav1… своей сети.");
  type("[data-role=amount]", "0,005");
  click("[data-action=review]");
  EXPECT_EQ(page("return !!document.querySelector('[data-role=review-total]') || "
                 "!!document.querySelector('[data-role=wallet-password]');"),
            false);
  EXPECT_EQ(text("[data-role=form-error]"), "");
  type("[data-role=recipient]", " ttav1qtfd95kj6tfd95kj6tfd95kj6tfd95kj6nzfn37 ");
  EXPECT_EQ(text("[data-role=recipient-error]"), "");
  type("[data-role=amount]", "0,00000293");
  EXPECT_EQ(text("[data-role=amount-error]"), "Ниже порога пыли (294 атомов) — такой выход узел не примет.");
  // 1,249,001 atoms and the 1,000-atom fee are more than the balance of 1,250,000.
  type("[data-role=amount]", "0,01249001");
  EXPECT_EQ(text("[data-role=amount-error]"), "Недостаточно средств на перевод и комиссию.");
  type("[data-role=amount]", "0,005");
  EXPECT_EQ(text("[data-role=amount-error]"), "");
  // Typing keeps the field's focus: only the lines under the form are redrawn.
  EXPECT_EQ(page("const f = document.querySelector('[data-role=amount]'); f.focus(); f.value += '0'; f.dispatchEvent(new Event('input')); "
                 "return document.activeElement?.dataset.role ?? null;"), "amount");
  click("[data-action=review]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=review-total]')"));
  EXPECT_EQ(text("[data-role=review-amount]"), "0,00500000 tXTAV");
  EXPECT_EQ(text("[data-role=review-total]"), "0,00501000 tXTAV");
  click("[data-action=to-confirm]");
  type("[data-role=wallet-password]", "secret");
  click("[data-action=send-transfer]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=password-error]')?.textContent === 'vault: wrong password'"));
  EXPECT_EQ(page("return document.querySelector('[data-role=wallet-password]').value;"), "");
  core_.answer("wallet_send", R"({"txid":"feedface"})");
  type("[data-role=wallet-password]", "right");
  // Enter in the password field sends, as the button does.
  page("document.querySelector('[data-role=wallet-password]').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-role=result-txid]')"));
  EXPECT_EQ(text("[data-role=result-txid]"), "feedface");
  EXPECT_EQ(last_args("wallet_send"),
            JsonValue({{"recipient", "ttav1qtfd95kj6tfd95kj6tfd95kj6tfd95kj6nzfn37"},
                       {"amountSat", 500000},
                       {"feeSat", 1000},
                       {"password", "right"}}));
  EXPECT_EQ(calls_of("wallet_send"), 2u);
  // The result page follows the transfer through the worker's payment history until a block
  // holds it.
  EXPECT_EQ(text("[data-role=result-confirmations]"), "Не получены");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("request_payment_history") >= 1; }, wait_limit_));
  apply_event(R"({"kind":"pay_history","ok":true,"detail":"{\"rows\":[{\"txid\":\"feedface\",\"height\":0,\"value\":-501000}],\"refusals\":[],\"refused\":0}"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=result-confirmations]')?.textContent === 'ждёт блока'"));
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("request_payment_history") >= 2; }, wait_limit_));
  apply_event(R"({"kind":"pay_history","ok":true,"detail":"{\"rows\":[{\"txid\":\"feedface\",\"height\":812,\"value\":-501000}],\"refusals\":[],\"refused\":0}"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=result-confirmations]')?.textContent === 'Подтверждён в блоке 812'"));
  screenshot("wallet-result");
}

TEST_F(WalletTest, TheHistoryPageReadsTheAuditAndShowsTheLatestPaymentHistoryEvent) {
  core_.answer("payment_history_audit", R"({"measured":true,"returned":4,"refused_count":1,"refusals":[{"reason":"NotOurScript","count":1}],"unverified":0})");
  core_.answer("request_payment_history", "null");
  start_ready();
  section("wallet");
  click("[data-side=history]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=audit-line]')?.textContent.startsWith('Строк истории')"));
  EXPECT_EQ(text("[data-role=audit-line]"), "Строк истории от шлюза: 4, отклонено из них: 1 — чужой скрипт (1)");
  EXPECT_EQ(last_args("payment_history_audit"), JsonValue({{"limit", 200}}));
  apply_event(R"({"kind":"pay_history","ok":true,"detail":"not json"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=pay-history-line]')"));
  EXPECT_EQ(text("[data-role=pay-history-line]"), "Ответ с историей платежей не разбирается.");
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=pay-history-row]').length;"), JsonValue(0));
  // Each payment of a clean answer is listed with whether a block holds it.
  apply_event(R"({"kind":"pay_history","ok":true,"detail":"{\"refusals\":[],\"refused\":0,\"rows\":[{\"dir\":\"in\",\"height\":75,\"txid\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\",\"value\":250000000},{\"dir\":\"out\",\"height\":0,\"txid\":\"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210\",\"value\":-1000}]}"})");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=pay-history-row]').length === 2"));
  EXPECT_EQ(text("[data-role=pay-history-line]"), "История платежей получена, строк: 2, отказов нет.");
  EXPECT_EQ(text("[data-role=pay-history-row] [data-role=pay-row-state]"), "в блоке 75");
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-role=pay-row-state]')].map((e) => e.textContent).join('|');"),
            JsonValue("в блоке 75|ждёт блока"));
}

TEST_F(WalletTest, TavidQuotesCommitsWaitsForTheBlocksAndReveals) {
  core_.answer("tavid_quote_name", R"({"name":"alice","price_atoms":150000000,"price_height":100,"tip_height":105})");
  core_.answer("tavid_commit_name", R"({"name":"alice","txid":"c0ffee","commitment_hex":"ab12","min_commit_delay":6})");
  core_.answer("request_payment_history", "null");
  core_.answer("tavid_reveal_name", R"({"txid":"beef"})");
  start_ready();
  section("tavid");
  type("[data-role=tavid-name]", "Ab");
  click("[data-action=tavid-quote]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=name-problem]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=name-problem]"), "Имя нельзя зарегистрировать Разрешены: a-z 0-9 - _");
  EXPECT_EQ(calls_of("tavid_quote_name"), 0u);
  type("[data-role=tavid-name]", "alice");
  page("document.querySelector('[data-role=tavid-name]').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-role=quote-price]')"));
  EXPECT_EQ(text("[data-role=quote-price]"), "1,50000000 tXTAV");
  click("[data-action=to-commit]");
  type("[data-role=tavid-password]", "pw");
  click("[data-action=send-commit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=commit-delay]')"));
  EXPECT_EQ(last_args("tavid_commit_name"), JsonValue({{"name", "alice"}, {"password", "pw"}}));
  EXPECT_EQ(text("[data-role=commit-delay]"), "Не менее 6 блоков");
  // The worker's history places the commit in block 100; the tip at 105 leaves one block.
  click("[data-action=check-readiness]");
  apply_event(R"({"kind":"pay_history","ok":true,"detail":"{\"rows\":[{\"txid\":\"c0ffee\",\"height\":100}],\"refusals\":[]}"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=readiness]')?.dataset.state === 'immature'"));
  EXPECT_EQ(text("[data-role=readiness]"), "Commit в блоке 100, вершина цепи 105: до Reveal осталось 1 бл.");
  EXPECT_EQ(text("[data-action=check-readiness]"), "Reveal через 1 бл.");
  core_.answer("tavid_quote_name", R"({"name":"alice","price_atoms":160000000,"price_height":106,"tip_height":106})");
  click("[data-action=check-readiness]");
  apply_event(R"({"kind":"pay_history","ok":true,"detail":"{\"rows\":[{\"txid\":\"c0ffee\",\"height\":100}],\"refusals\":[]}"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=reveal-pay]')"));
  EXPECT_EQ(text("[data-role=reveal-pay]"), "К оплате при раскрытии: 1,60000000 tXTAV. Цена на блоке 106. Если цена вырастет, ничего не подписывается.");
  click("[data-action=send-reveal]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=reveal-txid]')"));
  EXPECT_EQ(last_args("tavid_reveal_name"), JsonValue({{"commitmentHex", "ab12"}, {"password", nullptr}, {"confirmedPriceAtoms", 160000000}}));
  EXPECT_EQ(text("[data-role=reveal-txid]"), "beef");
  screenshot("tavid-result");
}

TEST_F(WalletTest, TheRelayShowsAStakeRefusalWithItsAdviceAndAnUnclearSuccessAsUnclear) {
  core_.answer("my_relay_status", R"({"bound":{"relay_id":"relay-0123456789abcdef","endpoint":"https://relay.example"},"on_chain":null,"note":""})");
  start_ready();
  section("relay");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-transport]')"));
  EXPECT_EQ(text("[data-role=relay-transport]"), "https://relay.example");
  EXPECT_EQ(text("[data-role=relay-chain]"), "Нет подтверждённой записи");
  EXPECT_EQ(page("return document.querySelector('[data-action=to-exit]').disabled;"), true);
  apply_event(R"({"kind":"relay_stake","chat_id":"stake","ok":false,"detail":"","code":"brand-new-code"})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=stake-cause]')"));
  EXPECT_EQ(text("[data-role=stake-event-text]"), "Стейк реле: НЕ ПРИНЯТО сетью. Ответ: причина не названа");
  EXPECT_EQ(text("[data-role=stake-cause]"),
            "Неизвестная причина отказа. Возможно, версии приложения и сервера различаются. Код ошибки: brand-new-code");
  apply_event(R"({"kind":"relay_stake","chat_id":"dereg","ok":true,"detail":")" + std::string(63, 'a') + R"(","code":""})");
  ASSERT_TRUE(wait("document.querySelector('[data-role=stake-event]')?.dataset.tone === 'warning'"));
  EXPECT_TRUE(text("[data-role=stake-event-text]").starts_with("Дерегистрация реле: приложение сообщило об успехе, но вернуло"));
  apply_event(R"({"kind":"relay_stake","chat_id":"stake","ok":false,"detail":"no code","code":"no-binding"})");
  ASSERT_TRUE(wait("document.querySelector('[data-action=cause-bind]')"));
  click("[data-action=cause-bind]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=setup-step]')?.dataset.step === '6'"));
  EXPECT_EQ(text("[data-role=bound-id]"), "relay-0123…abcdef");
  // Missing funds lead to the wallet's receive page.
  click("[data-action=relay-back]");
  apply_event(R"({"kind":"relay_stake","chat_id":"stake","ok":false,"detail":"short","code":"insufficient-funds"})");
  click("[data-action=cause-top-up]");
  ASSERT_TRUE(wait("document.querySelector('.wallet-pane')?.dataset.page === 'receive'"));
  EXPECT_EQ(text("[data-role=receive-address]"), "ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3ruadf87");
}

TEST_F(WalletTest, TheGuideBindsARelayAndItsLastStepsFetchTheEstimateAndTheServiceKey) {
  core_.answer("my_relay_status", R"({"bound":null,"on_chain":null})");
  core_.answer("relay_bind_code", R"({"relay_id":"r-abcdefghij0123456789"})");
  core_.answer("relay_stake_prepare", R"({"min_stake_sat":500000000,"balance_sat":900000000,"fee_est_sat":2000,"enough":true,"missing_sat":0,
    "unlock_delay":43200,"payout_address":"ttav1qpayoutaddress0123456789","already_staked":false,"wait_for_boundary":true,
    "epoch":{"boundary_height":2016,"blocks_left":12}})");
  core_.answer("relay_service_key", R"({"address":"ttav1qservice","key_hash":"00112233445566778899aabbccddeeff00112233","qr_svg":""})");
  start_ready();
  section("relay");
  click("[data-action=to-setup]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=setup-step]')?.dataset.step === '1'"));
  page("const s = document.querySelector('[data-role=go-to-step]'); s.value = '6'; s.dispatchEvent(new Event('change')); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-action=bind]')"));
  click("[data-action=bind]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=bind-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=bind-error]"), "Введите код привязки tavrin-relay.");
  type("[data-role=bind-code]", "  BIND-CODE ");
  click("[data-action=bind]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=bind-notice]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=bind-notice]"), "Привязано: r-abcdefgh…456789");
  EXPECT_EQ(last_args("relay_bind_code"), JsonValue({{"code", "BIND-CODE"}}));
  page("const s = document.querySelector('[data-role=go-to-step]'); s.value = '13'; s.dispatchEvent(new Event('change')); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-role=service-address]') && document.querySelector('[data-role=min-stake]')"));
  EXPECT_EQ(text("[data-role=min-stake]"), "5,00000000 XTAV");
  EXPECT_EQ(text("[data-role=service-hash]"), "001122334455…112233");
  EXPECT_EQ(calls_of("relay_stake_prepare"), 1u);
  EXPECT_EQ(calls_of("relay_service_key"), 1u);
  // Waiting for the epoch boundary keeps the confirmation closed although the funds suffice.
  click("[data-action=show-quote]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=epoch-boundary]') && document.querySelector('[data-role=funding-gap]')"));
  EXPECT_EQ(text("[data-role=funding-gap]"), "Хватает на стейк и комиссию");
  EXPECT_NE(text("[data-role=epoch-boundary]").find("S(E) действует до блока 2015. До следующего расчётного периода осталось 12 бл."), std::string::npos);
  EXPECT_EQ(page("return document.querySelector('[data-action=to-auth]').disabled;"), true);
  screenshot("relay-quote");
}

// The stake and the deregistration go out from their own pages with the vault password (null
// when left blank): a password refusal stays under the field, any other becomes the page's
// notice and drops the spend until its page is opened again, and a dispatched send opens the
// result or the unbond page and reads the status again.
TEST_F(WalletTest, TheStakeAndTheDeregistrationAreSentFromTheirPagesWithThePassword) {
  core_.answer("my_relay_status", R"({"bound":{"relay_id":"relay-0123456789abcdef","endpoint":"https://relay.example"},
    "on_chain":{"status":"Active","register_height":120,"deregister_height":null,"unlock_height":null},"note":""})");
  core_.answer("relay_stake_prepare", R"({"min_stake_sat":500000000,"balance_sat":900000000,"fee_est_sat":2000,"enough":true,
    "missing_sat":0,"unlock_delay":43200,"payout_address":"ttav1qpayout","already_staked":false,"wait_for_boundary":false,"epoch":null})");
  core_.answer("relay_service_key", R"({"address":"ttav1qservice","key_hash":"00112233445566778899aabbccddeeff00112233","qr_svg":""})");
  core_.refuse("relay_stake_send", "нужен пароль для подтверждения оплаты");
  start_ready();
  section("relay");
  click("[data-action=to-setup]");
  page("const s = document.querySelector('[data-role=go-to-step]'); s.value = '13'; s.dispatchEvent(new Event('change')); return null;");
  click("[data-action=show-quote]");
  click("[data-action=to-auth]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'auth'"));
  EXPECT_EQ(text("[data-role=stake-amount]"), "5,00000000 XTAV");

  click("[data-action=send-stake]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-password-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=relay-password-error]"), "нужен пароль для подтверждения оплаты");
  EXPECT_EQ(last_args("relay_stake_send"), JsonValue({{"password", nullptr}}));

  core_.refuse("relay_stake_send", "не настроен шлюз (вкладка Настройки)");
  type("[data-role=relay-password]", "vault pass");
  EXPECT_EQ(text("[data-role=relay-password-error]"), "");
  click("[data-action=send-stake]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-notice]')"));
  EXPECT_EQ(text("[data-role=relay-notice]"), "не настроен шлюз (вкладка Настройки)");
  EXPECT_EQ(last_args("relay_stake_send"), JsonValue({{"password", "vault pass"}}));
  EXPECT_EQ(page("return [document.querySelector('.relay-pane').dataset.page, document.querySelector('[data-role=relay-password]').value];"),
            JsonValue({"auth", ""}));
  EXPECT_EQ(page("return document.querySelector('[data-action=send-stake]').disabled;"), true);

  core_.answer("relay_stake_send", "null");
  click("[data-action=relay-cancel]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'quote' && "
                   "document.querySelector('[data-action=to-auth]')?.disabled === false"));
  click("[data-action=to-auth]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'auth'"));
  EXPECT_EQ(page("return document.querySelector('[data-action=send-stake]').disabled;"), false);
  type("[data-role=relay-password]", "vault pass");
  const size_t reads = calls_of("my_relay_status");
  click("[data-action=send-stake]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'result'"));
  EXPECT_EQ(text("[data-role=relay-notice]"),
            "Запрос на внесение стейка отправлен. Подтверждение возможно только в цепи. Статус обновится после подтверждения.");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("my_relay_status") > reads; }, wait_limit_));
  EXPECT_EQ(calls_of("relay_stake_send"), 3u);

  // The deregistration, with the password left blank; the re-read status shows it under way.
  core_.answer("relay_dereg_send", "null");
  click("[data-action=back-to-relay]");
  click("[data-action=to-exit]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'exit'"));
  core_.answer("my_relay_status", R"({"bound":{"relay_id":"relay-0123456789abcdef","endpoint":"https://relay.example"},
    "on_chain":{"status":"DEREGISTERING","register_height":120,"deregister_height":300,"unlock_height":43500},"note":""})");
  click("[data-action=send-dereg]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'unbond'"));
  EXPECT_EQ(last_args("relay_dereg_send"), JsonValue({{"password", nullptr}}));
  EXPECT_EQ(text("[data-role=relay-notice]"), "Запрос на дерегистрацию отправлен. Разблокировка стейка начнётся после подтверждения в цепи.");
  ASSERT_TRUE(wait("document.querySelector('[data-role=unbond-state]')?.textContent === 'DEREGISTERING'"));
  EXPECT_EQ(text("[data-role=unbond-unlock-height]"), "43500");
  screenshot("relay-unbond");
  // Back on the overview a running deregistration is not offered again.
  click("[data-action=relay-back]");
  ASSERT_TRUE(wait("document.querySelector('.relay-pane')?.dataset.page === 'overview'"));
  EXPECT_EQ(text("[data-action=to-exit] strong"), "Дерегистрация уже идёт");
}

TEST_F(WalletTest, AVazovoIdentityReachesNoneOfTheTavrinSections) {
  core_.answer("app_status", kUnlocked);
  core_.answer("account_kind", R"("max")");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"max","password_protected":true,"active":true}])");
  core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
  core_.answer("poll_events", "[]");
  core_.answer("list_chats", "[]");
  core_.answer("list_groups", "[]");
  core_.answer("list_group_invites", "[]");
  start();
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost'"));
  click("[data-action=more]");
  EXPECT_EQ(page("return ['wallet', 'tavid', 'relay'].map((id) => document.querySelector('nav [data-section=' + id + ']'));"),
            JsonValue({nullptr, nullptr, nullptr}));
  EXPECT_EQ(calls_of("wallet_overview") + calls_of("my_relay_status"), 0u);
}

// On the program's own core (whose gateways cannot be reached here): the wallet shows its balance
// as unavailable with the core's reason and never zero, unread payouts as unread, the receive address
// and its QR code, and a wrong vault password under its field; the relay section shows no
// binding, the status note and the core's refusal of a bad binding code; TavID shows whatever the
// core answers to a quote.
TEST_F(WalletTest, TheScreensShowTheRealCoresAnswersAsTheyCame) {
  open_real_profile("wallet test pass");
  auto ask = [&](const std::string& command, const std::string& args) {
    return page("try { return {ok: await window.__TAVRIN__.invoke(" + js(command) + ", " + args + ")}; } catch (e) { return {error: String(e)}; }");
  };
  auto overview = ask("wallet_overview", "{}");
  ASSERT_TRUE(overview.contains("ok")) << overview.dump();
  section("wallet");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance-card]')"));
  if (overview["ok"]["balance_sat"].is_null()) {
    EXPECT_EQ(text("[data-role=balance-unavailable]"), "Баланс недоступен");
    EXPECT_EQ(text("[data-role=balance-error]"), overview["ok"].value("balance_error", std::string()));
    EXPECT_EQ(page("return document.querySelector('[data-role=balance]');"), nullptr);
  }
  EXPECT_EQ(text("[data-role=private-reason]"),
            "неизвестен: мессенджер не сканирует приватные переводы, а шлюз не предоставляет приватный баланс. Неизвестный баланс не заменяется нулём");
  // Payouts that could not be read are not shown as none.
  auto income = ask("wallet_income", R"({"limit":20})");
  if (income.contains("error")) {
    EXPECT_EQ(text("[data-role=payouts-error]"), "Доход недоступен: " + income["error"].text());
    EXPECT_EQ(page("return document.querySelector('[data-role=payouts-empty]');"), nullptr);
  }
  click("[data-side=receive]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=receive-qr] svg path')"));
  EXPECT_EQ(text("[data-role=receive-address]"), overview["ok"].value("receive_address", std::string()));
  click("[data-side=send]");
  type("[data-role=recipient]", overview["ok"].value("receive_address", std::string()));
  type("[data-role=amount]", "0,00001");
  click("[data-action=review]");
  click("[data-action=to-confirm]");
  type("[data-role=wallet-password]", "not the vault password");
  click("[data-action=send-transfer]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=password-error]')?.textContent !== ''")) << text("[data-role=send-error]");
  EXPECT_EQ(text("[data-role=password-error]"), ask("wallet_send", R"({"recipient":"x","amountSat":1000,"feeSat":1000,"password":"not the vault password"})")["error"]);

  auto status = ask("my_relay_status", "{}");
  section("relay");
  if (status.contains("ok")) {
    ASSERT_TRUE(wait("document.querySelector('[data-role=relay-transport]')"));
    EXPECT_EQ(text("[data-role=relay-transport]"), "Реле не привязано");
    EXPECT_EQ(text("[data-role=relay-note]"), status["ok"].value("note", std::string()));
    click("[data-action=to-setup]");
    page("const s = document.querySelector('[data-role=go-to-step]'); s.value = '6'; s.dispatchEvent(new Event('change')); return null;");
    type("[data-role=bind-code]", "nonsense");
    click("[data-action=bind]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=bind-error]')?.textContent !== ''"));
    EXPECT_EQ(text("[data-role=bind-error]"), ask("relay_bind_code", R"({"code":"nonsense"})")["error"]);
  } else {
    ASSERT_TRUE(wait("document.querySelector('[data-role=relay-error]')"));
    EXPECT_EQ(text("[data-role=relay-error]"), status["error"]);
  }

  auto quote = ask("tavid_quote_name", R"({"name":"alice"})");
  section("tavid");
  type("[data-role=tavid-name]", "alice");
  click("[data-action=tavid-quote]");
  if (quote.contains("error")) {
    ASSERT_TRUE(wait("document.querySelector('[data-role=tavid-start-error]')?.textContent !== ''"));
    EXPECT_EQ(text("[data-role=tavid-start-error]"), quote["error"]);
  } else {
    ASSERT_TRUE(wait("document.querySelector('[data-role=quote-price]')"));
  }
}

// In the English interface, over the program's own core: the core's own words read in English
// where they reach the page (the wallet's unread balance, the relay's status note, an invitation
// code it cannot look up, a refused relay address), while the core itself answered in Russian.
TEST_F(WalletTest, InEnglishTheRealCoresOwnWordsReadInEnglish) {
  open_real_profile("english words pass");
  auto ask = [&](const std::string& command, const std::string& args) {
    return page("try { return {ok: await window.__TAVRIN__.invoke(" + js(command) + ", " + args + ")}; } catch (e) { return {error: String(e)}; }");
  };
  auto russian = [](const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead == 0xD0 || lead == 0xD1) return true;
    }
    return false;
  };
  auto settings_page = [&](const std::string& link) {
    click("nav [data-section=settings]");
    ASSERT_TRUE(wait("document.querySelector('[data-link=" + link + "]')"));
    click("[data-link=" + link + "]");
    ASSERT_TRUE(wait("document.querySelector('.settings-pane')?.dataset.page === " + js(link)));
  };
  ASSERT_NO_FATAL_FAILURE(settings_page("language"));
  click("[data-lang=en]");
  ASSERT_TRUE(wait("document.documentElement.lang === 'en'"));

  auto overview = ask("wallet_overview", "{}");
  ASSERT_TRUE(overview.contains("ok")) << overview.dump();
  const std::string reason = overview["ok"].value("balance_error", std::string());
  ASSERT_TRUE(overview["ok"]["balance_sat"].is_null()) << "a gateway answered here";
  ASSERT_TRUE(russian(reason)) << reason;
  section("wallet");
  ASSERT_TRUE(wait("document.querySelector('[data-role=balance-unavailable]')"));
  EXPECT_EQ(text("[data-role=balance-unavailable]"), "Balance unavailable");
  EXPECT_EQ(text("[data-role=balance-card] .lead"), "Could not obtain verified wallet data. An unknown balance is not shown as zero.");
  const std::string shown = text("[data-role=balance-error]");
  EXPECT_FALSE(russian(shown)) << shown;
  EXPECT_NE(shown, "");

  auto status = ask("my_relay_status", "{}");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  section("relay");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-transport]')"));
  EXPECT_EQ(text("[data-role=relay-transport]"), "No relay linked");
  if (russian(status["ok"].value("note", std::string()))) {
    EXPECT_FALSE(russian(text("[data-role=relay-note]"))) << text("[data-role=relay-note]");
  }

  // An invitation code the core cannot look up.
  auto invite = ask("invite_resolve", R"({"code":"ABCD2345"})");
  ASSERT_TRUE(invite.contains("error")) << invite.dump();
  click("nav [data-section=contacts]");
  click("[data-action=add-contact]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=add-field]')"));
  type("[data-role=add-field]", "abcd 2345");
  click("[data-action=add-submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=add-error]')?.textContent !== ''"));
  EXPECT_EQ(invite["error"], "для разбора кода-приглашения нужен релей (Настройки)");
  EXPECT_EQ(text("[data-role=add-error]"), "reading an invitation code needs a relay (Settings)");

  ASSERT_NO_FATAL_FAILURE(settings_page("network"));
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-url]')"));
  type("[data-role=relay-url]", "https://anna:secret@relay.example");
  click("[data-action=network-save]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=relay-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=relay-error]"),
            "Relay not saved: the relay's address cannot contain a user name or password (the part before “@”)");
  screenshot("network-relay-refused-en");
}

}  // namespace
}  // namespace app_lib::testing
