import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter } from "../src/backend/adapter.js";
import { paymentHistory } from "../src/events/fold.js";
import { createTranslator } from "../src/i18n/translate.js";
import { createWalletFlow } from "../src/wallet/flow.js";
import {
  auditLine, checkTransfer, codeText, formatAtoms, isPasswordError, networkName, parseAmount, payHistoryLines, payHistoryRows, privateBalance, refusalList, reviewAllowed,
  tickerOf, transferState, transferStateText, txidOf, walletOpenFailed,
} from "../src/wallet/model.js";
import { deferred, dictionaries, fakeBridge, settle } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;

test("amounts typed in coins read as atoms, and anything unreadable as 0", () => {
  const rows = [
    ["0,5", 50_000_000], ["0.5", 50_000_000], [" 1 ", 100_000_000], ["0.123456789", 12_345_678], ["0.00000294", 294], ["0.00000293", 293],
    ["12,5,1", 0], ["1.", 0], [".5", 0], ["-1", 0], ["1e3", 0], ["", 0], ["abc", 0], [null, 0],
    // 2^53 − 1 atoms is the largest amount; one atom more reads as 0.
    ["90071992.54740991", 9_007_199_254_740_991], ["90071992.54740992", 0],
  ];
  for (const [text, atoms] of rows) assert.equal(parseAmount(text), atoms, String(text));
});

test("amounts show in the language's signs, rounded down: never more than there is", () => {
  const rows = [
    [[123_456_789, 4, "ru"], "1,2345"], [[123_456_789, 4, "en"], "1.2345"], [[100_000_000, 4, "ru"], "1"], [[150_000, 4, "en"], "0.0015"],
    [[499_999_000, 4, "en"], "4.9999"], [[9_999, 4, "en"], "0"], [[10_000, 4, "en"], "0.0001"],
    [[-5_000, 4, "en"], "-0.0001"], [[-10_000, 4, "en"], "-0.0001"], [[-10_001, 4, "en"], "-0.0002"], [[1_000, 8, "en"], "0.00001"],
    [[1.5, 4, "en"], "—"], [[null, 4, "en"], "—"],
  ];
  for (const [[atoms, decimals, lang], shown] of rows) assert.equal(formatAtoms(atoms, decimals, lang), shown, `${atoms} ${lang}`);
  assert.equal(formatAtoms(100_000_000, 4, "en", { keepZeros: true }), "1.0000");
  assert.equal(formatAtoms(1_000, 8, "ru", { keepZeros: true }), "0,00001000");
});

test("the ticker and name of a network", () => {
  const rows = [
    ["", "XTAV", "—"], ["mainnet", "XTAV", "Mainnet"], ["testnet", "tXTAV", "Testnet"], ["closedtest", "tXTAV", "Closedtest"], ["regtest", "tXTAV", "Testnet"],
    ["devnet", "tXTAV", "Devnet"], ["ttav-local", "tXTAV", "ttav-local"], ["main-test", "XTAV", "Mainnet"], ["other", "XTAV", "other"],
  ];
  for (const [network, ticker, name] of rows) {
    assert.equal(tickerOf(network), ticker, network);
    assert.equal(networkName(network), name, network);
  }
});

test("the transfer form refuses contact codes, dust and amounts the balance cannot pay with the fee", () => {
  const rows = [
    [{ recipient: "TAVI1abc", amountText: "1" }, "ui.wallet.thisIsAContactCodeTavi1", ""],
    [{ recipient: "ttav1q", amountText: "0" }, "", "ui.wallet.enterAnAmountAbove0"],
    [{ recipient: "ttav1q", amountText: "x" }, "", "ui.wallet.enterAnAmountAbove0"],
    [{ recipient: "ttav1q", amountText: "0.00000293" }, "", "ui.wallet.belowDust"],
    [{ recipient: "ttav1q", amountText: "0.00000294" }, "", ""],
    [{ recipient: "ttav1q", amountText: "0.00009001", balance: 10_000 }, "", "ui.wallet.notEnoughForAmountFee"],
    [{ recipient: "ttav1q", amountText: "0.00009", balance: 10_000 }, "", ""],
    [{ recipient: "ttav1q", amountText: "5", balance: null }, "", ""],
    [{ recipient: "", amountText: "" }, "", ""],
  ];
  for (const [form, recipientError, amountError] of rows) {
    const c = checkTransfer(form);
    assert.deepEqual([c.recipientError, c.amountError], [recipientError, amountError], JSON.stringify(form));
  }
  assert.equal(t("ui.wallet.belowDust", { dust: 294 }), "Ниже порога пыли (294 атомов) — такой выход узел не примет.");
  assert.equal(reviewAllowed(checkTransfer({ recipient: " ttav1q ", amountText: "1" }), true), true);
  assert.equal(reviewAllowed(checkTransfer({ recipient: " ", amountText: "1" }), true), false);
  assert.equal(reviewAllowed(checkTransfer({ recipient: "ttav1q", amountText: "1" }), false), false);
  assert.ok(isPasswordError("Wrong Password") && isPasswordError("неверный ПАРОЛЬ") && !isPasswordError("node refused"));
  // A spend answers its transaction id as a text or as a record holding it.
  assert.deepEqual(["ab", { txid: "cd" }, { txid: 5 }, null].map(txidOf), ["ab", "cd", "", ""]);
});

test("reason codes read as dictionary texts, unknown ones as themselves", () => {
  assert.equal(codeText("ui.wallet.privateReason", "shielded-scan-unavailable", t), t("ui.wallet.privateReasonShieldedScanUnavailable"));
  assert.equal(codeText("ui.wallet.privateReason", "wallet_less identity", t), "у Vazovo нет кошелька");
  assert.equal(codeText("ui.wallet.privateReason", "no-such-reason", t), "no-such-reason");
  assert.equal(walletOpenFailed("wallet-not-installed", t), "Кошелёк Tavrin на этом устройстве не найден. Установите его и повторите.");
  assert.equal(walletOpenFailed("exec failed", t), "exec failed");
  assert.deepEqual(privateBalance({ private_balance_sat: 250_000_000 }, t, "ru"), { known: true, amount: "2,5", detail: "Один ключевой корень: payment-seed" });
  assert.equal(privateBalance({ private_balance_sat: null, private_balance_reason: "" }, t, "ru").detail, "");
});

test("the history page's lines from the audit and the payment-history event", () => {
  assert.equal(auditLine({ measured: false, unmeasured_reason: "" }, "", t), "Историю у шлюза не спрашивали: —");
  assert.equal(auditLine({ measured: false, unmeasured_reason: "no-gateway" }, "", t), "Историю у шлюза не спрашивали: no-gateway");
  assert.equal(auditLine(null, "gateway down", t), "gateway down");
  const refusals = [{ reason: "NotOurScript", count: 2 }, { reason: "Chain-Disagrees", count: 1 }, { reason: "Weird9", count: 4 }, { count: 1 }];
  assert.equal(refusalList(refusals, t), "чужой скрипт (2), строка спорит с цепью (1), Weird9 (4), ? (1)");
  assert.equal(auditLine({ measured: true, returned: 9, refused_count: 3, refusals }, "", t).startsWith("Строк истории от шлюза: 9, отклонено из них: 3 — чужой скрипт (2)"), true);
  // A count reads right whatever it is: one row is not "1 строк".
  assert.equal(auditLine({ measured: true, returned: 1, refused_count: 0, refusals: [], unverified: 0 }, "", t), "Строк истории от шлюза: 1, все относятся к нашим скриптам.");
  assert.deepEqual(payHistoryLines("", paymentHistory({ kind: "pay_history", ok: true, detail: '{"rows":[{}],"refusals":[]}' }, 1), t),
    ["История платежей получена, строк: 1, отказов нет."]);
  assert.equal(auditLine({ measured: true, returned: 5, refused_count: 0, refusals: [], unverified: 2 }, "", t),
    `${t("ui.wallet.historyAllRowsOurs", { returned: 5 })} ${t("ui.wallet.historyUnverified", { n: 2 })}`);
  const lines = (detail, ok = true) => payHistoryLines("", paymentHistory({ kind: "pay_history", ok, detail }, 1), t);
  assert.deepEqual(lines("not json"), [t("ui.wallet.payHistoryMalformed")]);
  assert.deepEqual(lines('{"rows":[]}'), [t("ui.wallet.payHistoryMalformed")]);
  assert.deepEqual(lines("", false), ["История платежей не получена: —"]);
  assert.deepEqual(lines('{"rows":[{},{}],"refusals":[]}'), [t("ui.wallet.payHistoryClean", { rows: 2 })]);
  assert.deepEqual(lines('{"rows":[{}],"refusals":[{"reason":"Malformed","count":1}],"refused":1}'),
    [t("ui.wallet.payHistoryRefusedRows", { rows: 1, refused: 1, reasons: "строка не разбирается (1)" })]);
  assert.deepEqual(payHistoryLines("offline", null, t), ["Историю платежей не удалось запросить: offline"]);
});

test("the history page lists each payment received or sent, with its sign, its block and its confirmations", () => {
  const rows = (detail, ok = true) => payHistoryRows(paymentHistory({ kind: "pay_history", ok, detail }, 1), t, "ru", "tXTAV");
  const txid = (c) => c.repeat(64);
  assert.deepEqual(rows(JSON.stringify({
    refusals: [], refused: 0, tip: 80,
    rows: [
      { dir: "in", height: 75, txid: txid("a"), value: 250_000_000 },
      { dir: "out", height: 80, txid: txid("e"), value: -1_000 },
      { dir: "out", height: 78, name: "annadev", txid: txid("f"), value: -2_000 },
      { dir: "out", height: 0, txid: txid("b"), value: -250_001_000 },
    ],
  })), [
    { txid: txid("a"), kind: "Получено", amount: "+2,5 tXTAV", state: "в блоке 75 · подтверждений: 6" },
    { txid: txid("e"), kind: "Отправлено", amount: "-0,00001 tXTAV", state: "в блоке 80 · подтверждений: 1" },
    { txid: txid("f"), kind: "Заявка на имя @annadev", amount: "-0,00002 tXTAV", state: "в блоке 78 · подтверждений: 3" },
    { txid: txid("b"), kind: "Отправлено", amount: "-2,50001 tXTAV", state: "ждёт блока" },
  ]);
  // Without the gateway's height, only the block.
  assert.deepEqual(rows(JSON.stringify({
    refusals: [], refused: 0,
    rows: [
      { dir: "in", height: 75, txid: txid("a"), value: 250_000_000 },
      { dir: "out", height: 0, txid: txid("b"), value: -250_001_000 },
      { dir: "in", txid: txid("c"), value: 1 },
      { dir: "in", height: 3, txid: "", value: 5 },
      { dir: "in", height: 3, txid: txid("d"), value: "5" },
    ],
  })), [
    { txid: txid("a"), kind: "Получено", amount: "+2,5 tXTAV", state: "в блоке 75" },
    { txid: txid("b"), kind: "Отправлено", amount: "-2,50001 tXTAV", state: "ждёт блока" },
    { txid: txid("c"), kind: "Получено", amount: "+0,00000001 tXTAV", state: "ждёт блока" },
  ]);
  assert.deepEqual(rows("not json"), []);
  assert.deepEqual(rows("", false), []);
  assert.deepEqual(payHistoryRows(null, t, "ru", "tXTAV"), []);
});

const OVERVIEW = { network: "testnet", balance_sat: 10_000, private_balance_sat: null, private_balance_reason: "shielded-scan-unavailable", receive_address: "ttav1qq" };

function walletOver(handlers, options = {}) {
  const bridge = fakeBridge({
    wallet_overview: () => OVERVIEW, payment_address: () => ({ qr_svg: "<svg/>" }), wallet_income: () => ({ recent_payouts: [] }), ...handlers,
  });
  const backend = createAdapter({ bridge: () => bridge });
  const left = [];
  const flow = createWalletFlow({ backend, t, navigate: (to) => left.push(to), ...options });
  return { bridge, flow, s: flow.state, left };
}

// The transfer form filled, reviewed and sent from its confirmation.
function sendTransfer(flow, recipient = "ttav1r", amountText = "0.00001") {
  flow.open("send");
  flow.edit("recipient", recipient);
  flow.edit("amountText", amountText);
  flow.review();
  flow.open("confirm");
  return flow.send();
}

test("the wallet loads its overview, then address and income, each allowed to fail", async () => {
  const { flow, s, bridge } = walletOver({ payment_address: () => Promise.reject("no qr"), wallet_income: () => Promise.reject("no income") });
  await flow.load();
  assert.equal(s.load, "ready");
  assert.equal(s.qr, "");
  // Income that could not be read keeps its reason, so that it is not shown as no income.
  assert.deepEqual([s.income, s.incomeError], [null, "no income"]);
  assert.deepEqual(bridge.calls.find((c) => c.command === "wallet_income").args, { limit: 20 });
  const failing = walletOver({ wallet_overview: () => Promise.reject("locked") });
  await failing.flow.load();
  assert.deepEqual([failing.s.load, failing.s.error], ["error", t("ui.calls.profileIsLocked")]);
  // A later tick that fails keeps what was read.
  const ticking = walletOver({});
  await ticking.flow.load();
  ticking.bridge.calls.length = 0;
  ticking.s.overview = { ...OVERVIEW, balance_sat: 7 };
  await ticking.flow.tick();
  assert.equal(ticking.s.overview.balance_sat, 10_000);
});

test("a transfer goes form, review, confirm and sends once with the fee; the result clears the form", async () => {
  const sent = deferred();
  const { flow, s, bridge } = walletOver({ wallet_send: () => sent.promise });
  await flow.load();
  flow.open("send");
  flow.review();
  assert.equal(s.formError, t("ui.walletPage.fillTheForm"));
  flow.edit("recipient", " ttav1recipient ");
  flow.edit("amountText", "0,00008");
  flow.review();
  assert.equal(s.page, "review");
  assert.equal(flow.open("confirm"), true);
  flow.edit("password", "pw");
  flow.send();
  flow.send();
  assert.equal(flow.open("overview"), false);
  flow.back();
  assert.equal(s.page, "confirm");
  sent.resolve({ txid: "ab".repeat(32) });
  await settle();
  await settle();
  const sends = bridge.calls.filter((c) => c.command === "wallet_send");
  assert.deepEqual(sends.map((c) => c.args), [{ recipient: "ttav1recipient", amountSat: 8000, feeSat: 1000, password: "pw" }]);
  assert.equal(s.page, "result");
  assert.deepEqual([s.recipient, s.amountText, s.password, s.reviewed], ["", "", "", false]);
  assert.equal(s.result.txid, "ab".repeat(32));
});

test("a failed send clears the password and keeps the form; password errors go under the field", async () => {
  let refusal = "Wrong Password";
  const { flow, s, bridge } = walletOver({ wallet_send: () => Promise.reject(refusal) });
  await flow.load();
  await sendTransfer(flow);
  assert.deepEqual([s.passwordError, s.sendError, s.password, s.page, s.recipient], ["Wrong Password", "", "", "confirm", "ttav1r"]);
  assert.equal(bridge.calls.find((c) => c.command === "wallet_send").args.password, null);
  refusal = "node refused: bad-txns";
  await flow.send();
  assert.deepEqual([s.passwordError, s.sendError, s.reviewed], ["", "node refused: bad-txns", true]);
  // Editing the amount withdraws the review; confirm cannot be reached again until reviewed.
  flow.back();
  flow.back();
  flow.edit("amountText", "0.00002");
  assert.equal(flow.open("confirm"), false);
  flow.back();
  flow.back();
  assert.deepEqual(s.page, "overview");
});

test("a refusal is read with the transfer it answered, never with the next one reviewed", async () => {
  const { flow, s } = walletOver({ wallet_send: () => Promise.reject("recipient is not a valid P2WPKH address for this network: hello") });
  await flow.load();
  const refused = () => sendTransfer(flow, "hello");
  // Straight from the confirmation to the form (the section's side), the address mended.
  await refused();
  assert.match(s.sendError, /hello/);
  flow.open("send");
  flow.edit("recipient", "ttav1r");
  assert.equal(s.sendError, "");
  // Edit on the review with the same figures, reviewed again.
  await refused();
  flow.open("send");
  flow.review();
  flow.open("confirm");
  assert.deepEqual([s.page, s.sendError], ["confirm", ""]);
});

test("the history page asks for the audit with 200 and the worker for the history", async () => {
  const { flow, s, bridge } = walletOver({
    payment_history_audit: () => ({ measured: true, returned: 1, refused_count: 0, refusals: [] }), request_payment_history: () => Promise.reject("worker stopped"),
  });
  await flow.load();
  flow.open("history");
  await settle();
  await settle();
  assert.deepEqual(bridge.calls.find((c) => c.command === "payment_history_audit").args, { limit: 200 });
  assert.equal(s.historyRequestError, "worker stopped");
  assert.equal(s.audit.returned, 1);
  // Back from the overview leaves for the chats section.
  const left = walletOver({});
  left.flow.back();
  assert.deepEqual(left.left, ["chats"]);
});

test("the result page follows the transfer through the history until a block holds it", async () => {
  let clock = 1_000;
  const txid = "ab".repeat(32);
  const { flow, s, bridge } = walletOver({ wallet_send: () => ({ txid }), request_payment_history: () => null }, { now: () => clock });
  const asked = () => bridge.calls.filter((c) => c.command === "request_payment_history").length;
  const history = (rows, at = clock) => paymentHistory({ kind: "pay_history", ok: true, detail: JSON.stringify({ rows, refusals: [], refused: 0 }) }, at);
  const shown = (event) => transferStateText(transferState(event, txidOf(s.result), s.sentAt), t);
  await flow.load();
  await sendTransfer(flow);
  // Sending asks at once; ticks before its answer do not ask again.
  assert.equal(asked(), 1);
  await flow.tick(null);
  assert.equal(asked(), 1);
  assert.equal(shown(null), "Не получены");
  // A history from before the send says nothing about it.
  assert.equal(shown(history([{ txid, height: 0, value: -2000 }], 999)), "Не получены");
  clock += 2_000;
  let latest = history([{ txid: txid.toUpperCase(), height: 0, value: -2000 }]);
  assert.equal(shown(latest), "ждёт блока");
  await flow.tick(latest);
  assert.equal(asked(), 2);
  // One that never answered is asked for again after a while.
  clock += 20_000;
  await flow.tick(latest);
  assert.equal(asked(), 3);
  latest = history([{ txid, height: 41, value: -2000 }]);
  assert.equal(shown(latest), "Подтверждён в блоке 41");
  await flow.tick(latest);
  clock += 20_000;
  await flow.tick(latest);
  assert.equal(asked(), 3);
  // Elsewhere in the wallet nothing is asked.
  flow.open("overview");
  await flow.tick(history([]));
  assert.equal(asked(), 3);
});
