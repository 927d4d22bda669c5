import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter } from "../src/backend/adapter.js";
import { paymentHistory } from "../src/events/fold.js";
import { createTranslator } from "../src/i18n/translate.js";
import { BECH32, BECH32M, decodeBech32, decodeSegwitAddress } from "../src/wallet/address.js";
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

// Addresses of the wallet's networks ("ttav" the test network, "tavrt" the developer network,
// "tav" the main one) made by an encoder written apart from the page from BIP-173 and BIP-350,
// over the key hash 10 11 … 23 (OWN_*), 20 bytes of 5a (TO_*) and the 32 bytes 40 41 … 5f.
const OWN_TESTNET = "ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3ruadf87";
const OWN_DEVNET = "tavrt1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3r375swu";
const TO_TESTNET = "ttav1qtfd95kj6tfd95kj6tfd95kj6tfd95kj6nzfn37";
const TO_DEVNET = "tavrt1qtfd95kj6tfd95kj6tfd95kj6tfd95kj67ps2cu";
const TO_MAINNET = "tav1qtfd95kj6tfd95kj6tfd95kj6tfd95kj6ys26z5";

test("bech32 and bech32m strings read as BIP-173 and BIP-350 say", () => {
  const valid = [
    ["A12UEL5L", BECH32, "a"], ["a12uel5l", BECH32, "a"],
    ["an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs", BECH32, "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio"],
    ["abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", BECH32, "abcdef"],
    ["11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j", BECH32, "1"],
    ["split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", BECH32, "split"], ["?1ezyfcl", BECH32, "?"],
    ["A1LQFN3A", BECH32M, "a"], ["a1lqfn3a", BECH32M, "a"],
    ["an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6", BECH32M, "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber1"],
    ["abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", BECH32M, "abcdef"],
    ["11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8", BECH32M, "1"],
    ["split1checkupstagehandshakeupstreamerranterredcaperredlc445v", BECH32M, "split"], ["?1v759aa", BECH32M, "?"],
  ];
  for (const [text, checksum, hrp] of valid) assert.deepEqual([decodeBech32(text)?.checksum, decodeBech32(text)?.hrp], [checksum, hrp], text);
  const invalid = [
    "\x201nwldj5", "\x7f1axkwrx", "\x801eym55h", "pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "de1lg7wt\xff", "A1G7SGD8", "10a06t8", "1qzzfhee",
    "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
    "\x201xj0phk", "\x7f1g6xzxy", "\x801vctc34", "qyrz8wqd2c9m", "1qyrz8wqd2c9m", "y1b0jsk6g", "lt1igcx5c0", "in1muywd", "mm1crxm3i", "au1s5cgom", "M1VUXWEZ", "16plkw9", "1p2gdwpf",
    "an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4",
  ];
  for (const text of invalid) assert.equal(decodeBech32(text), null, JSON.stringify(text));
});

test("segwit addresses read to their output scripts, and what BIP-350 refuses reads as none", () => {
  const script = (a) => [a.version === 0 ? 0 : 0x50 + a.version, a.program.length, ...a.program].map((b) => b.toString(16).padStart(2, "0")).join("");
  const valid = [
    ["BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "0014751e76e8199196d454941c45d1b3a323f1433bd6"],
    ["tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"],
    ["bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6"],
    ["BC1SW50QGDZ25J", "6002751e"],
    ["bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", "5210751e76e8199196d454941c45d1b3a323"],
    ["tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy", "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"],
    ["tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", "5120000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"],
    ["bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", "512079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"],
    [TO_TESTNET, `0014${"5a".repeat(20)}`], [TO_DEVNET, `0014${"5a".repeat(20)}`], [OWN_TESTNET, "0014101112131415161718191a1b1c1d1e1f20212223"],
  ];
  for (const [text, hex] of valid) {
    const address = decodeSegwitAddress(text);
    assert.ok(address, text);
    assert.equal(script(address), hex, text);
  }
  const invalid = [
    "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", "BC13W508D6QEJXTDG4Y5R3ZARVARY0C5XW7KN40WF2", "bc1rw5uspcuh",
    "bc10w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kw5rljs90", "BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P",
    "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sL5k7", "bc1zw508d6qejxtdg4y5r3zarvaryvqyzf3du",
    "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3pjxtptv", "bc1gmk9yu",
    "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd", "tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf",
    "BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh",
    "tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47", "bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4",
    "BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R", "bc1pw5dgrnzv",
    "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav", "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq",
    "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf", "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j",
  ];
  for (const text of invalid) assert.equal(decodeSegwitAddress(text), null, text);
});

test("the transfer form pays only a P2WPKH address of the wallet's own network, and says why not in the person's words", () => {
  const changed = (text, at, letter) => text.slice(0, at) + letter + text.slice(at + 1);
  const rows = [
    // [the wallet's own address, recipient, refusal key, prefix in the words]
    [OWN_TESTNET, TO_TESTNET, "", undefined],
    [OWN_TESTNET, ` ${TO_TESTNET.toUpperCase()} `, "", undefined],
    [OWN_DEVNET, TO_DEVNET, "", undefined],
    [OWN_TESTNET, "hello", "ui.wallet.addressDoesNotRead", "ttav"],
    [OWN_TESTNET, changed(TO_TESTNET, 20, "q"), "ui.wallet.addressDoesNotRead", "ttav"],
    [OWN_TESTNET, changed(TO_TESTNET, TO_TESTNET.length - 1, "8"), "ui.wallet.addressDoesNotRead", "ttav"],
    [OWN_TESTNET, TO_TESTNET.slice(0, -1), "ui.wallet.addressDoesNotRead", "ttav"],
    [OWN_TESTNET, `T${TO_TESTNET.slice(1)}`, "ui.wallet.addressDoesNotRead", "ttav"],
    [OWN_TESTNET, "ttav1", "ui.wallet.addressDoesNotRead", "ttav"],
    // Another network's address, the developer network's, the main one's, Bitcoin's.
    [OWN_TESTNET, TO_DEVNET, "ui.wallet.addressOfAnotherNetwork", "ttav"],
    [OWN_DEVNET, TO_TESTNET, "ui.wallet.addressOfAnotherNetwork", "tavrt"],
    [OWN_DEVNET, TO_MAINNET, "ui.wallet.addressOfAnotherNetwork", "tavrt"],
    [OWN_DEVNET, "bc1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3r8jj72z", "ui.wallet.addressOfAnotherNetwork", "tavrt"],
    [OWN_TESTNET, "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "ui.wallet.addressOfAnotherNetwork", "ttav"],
    // The developer network's private prefix is no address a transfer pays.
    [OWN_DEVNET, "tavrtp1qgpq5ys6yg4rywjzfff95cn2wfag9z5jn2324v46ct9d9khzate0sq7dr7d", "ui.wallet.addressOfAnotherNetwork", "tavrt"],
    // The network's own prefix, but a script hash (32 bytes), a version 1 program, a version 0
    // one checksummed with bech32m.
    [OWN_TESTNET, "ttav1qgpq5ys6yg4rywjzfff95cn2wfag9z5jn2324v46ct9d9khzate0sy4zxuu", "ui.wallet.addressNotP2wpkh", "ttav"],
    [OWN_TESTNET, "ttav1pgpq5ys6yg4rywjzfff95cn2wfag9z5jn2324v46ct9d9khzate0swzz0yq", "ui.wallet.addressNotP2wpkh", "ttav"],
    [OWN_TESTNET, "ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3rfpa9zu", "ui.wallet.addressNotP2wpkh", "ttav"],
    // A contact code, whatever its letters.
    [OWN_TESTNET, "TAVI1abc", "ui.wallet.thisIsAContactCodeTavi1", undefined],
    [OWN_TESTNET, "tavi1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3rygmwhr", "ui.wallet.thisIsAContactCodeTavi1", undefined],
    // Without the wallet's own address the network is the core's to judge; the rest is not.
    [undefined, TO_DEVNET, "", undefined],
    [undefined, "hello", "ui.wallet.addressDoesNotRead", ""],
    [undefined, "ttav1pgpq5ys6yg4rywjzfff95cn2wfag9z5jn2324v46ct9d9khzate0swzz0yq", "ui.wallet.addressNotP2wpkh", "ttav"],
    [OWN_TESTNET, " ", "", undefined],
  ];
  for (const [ownAddress, recipient, key, prefix] of rows) {
    const c = checkTransfer({ recipient, amountText: "1", ownAddress });
    assert.deepEqual([c.recipientError, c.recipientValues.prefix], [key, prefix], `${recipient} from ${ownAddress}`);
    assert.equal(reviewAllowed(c, true), key === "" && recipient.trim() !== "", recipient);
  }
  const words = (key, prefix) => t(key, { prefix });
  assert.equal(words("ui.wallet.addressDoesNotRead"), "Адрес не читается: в нём опечатка или он скопирован не целиком.");
  assert.equal(words("ui.wallet.addressOfAnotherNetwork", "tavrt"), "Это адрес другой сети или другого вида: кошелёк платит только на адреса tavrt1… своей сети.");
  assert.equal(words("ui.wallet.addressNotP2wpkh", "ttav"), "Кошелёк платит только на обычные адреса ttav1q… (P2WPKH), а этот адрес другого вида.");
  const english = createTranslator(dictionaries());
  english.setLanguage("en");
  assert.equal(english.translate("ui.wallet.addressOfAnotherNetwork", { prefix: "tavrt" }),
    "This address is of another network or kind: the wallet pays only to tavrt1… addresses of its own network.");
});

test("the transfer form refuses dust and amounts the balance cannot pay with the fee", () => {
  const rows = [
    [{ amountText: "0" }, "ui.wallet.enterAnAmountAbove0"],
    [{ amountText: "x" }, "ui.wallet.enterAnAmountAbove0"],
    [{ amountText: "0.00000293" }, "ui.wallet.belowDust"],
    [{ amountText: "0.00000294" }, ""],
    [{ amountText: "0.00009001", balance: 10_000 }, "ui.wallet.notEnoughForAmountFee"],
    [{ amountText: "0.00009", balance: 10_000 }, ""],
    [{ amountText: "5", balance: null }, ""],
    [{ recipient: "", amountText: "" }, ""],
  ];
  for (const [form, amountError] of rows) {
    const c = checkTransfer({ recipient: TO_TESTNET, ownAddress: OWN_TESTNET, ...form });
    assert.deepEqual([c.recipientError, c.amountError], ["", amountError], JSON.stringify(form));
  }
  assert.equal(t("ui.wallet.belowDust", { dust: 294 }), "Ниже порога пыли (294 атомов) — такой выход узел не примет.");
  assert.equal(reviewAllowed(checkTransfer({ recipient: ` ${TO_TESTNET} `, amountText: "1", ownAddress: OWN_TESTNET }), true), true);
  assert.equal(reviewAllowed(checkTransfer({ recipient: " ", amountText: "1" }), true), false);
  assert.equal(reviewAllowed(checkTransfer({ recipient: TO_TESTNET, amountText: "1", ownAddress: OWN_TESTNET }), false), false);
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

const OVERVIEW = { network: "testnet", balance_sat: 10_000, private_balance_sat: null, private_balance_reason: "shielded-scan-unavailable", receive_address: OWN_TESTNET };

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
function sendTransfer(flow, recipient = TO_TESTNET, amountText = "0.00001") {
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
  flow.edit("recipient", ` ${TO_TESTNET} `);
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
  assert.deepEqual(sends.map((c) => c.args), [{ recipient: TO_TESTNET, amountSat: 8000, feeSat: 1000, password: "pw" }]);
  assert.equal(s.page, "result");
  assert.deepEqual([s.recipient, s.amountText, s.password, s.reviewed], ["", "", "", false]);
  assert.equal(s.result.txid, "ab".repeat(32));
});

test("a failed send clears the password and keeps the form; password errors go under the field", async () => {
  let refusal = "Wrong Password";
  const { flow, s, bridge } = walletOver({ wallet_send: () => Promise.reject(refusal) });
  await flow.load();
  await sendTransfer(flow);
  assert.deepEqual([s.passwordError, s.sendError, s.password, s.page, s.recipient], ["Wrong Password", "", "", "confirm", TO_TESTNET]);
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
  // The core judges the address again (its network may be another than the page knew).
  const words = `адрес получателя «${TO_TESTNET}» — не адрес P2WPKH сети кошелька (адреса tavrt1q…): ничего не отправлено`;
  const { flow, s } = walletOver({ wallet_send: () => Promise.reject(words) });
  await flow.load();
  const refused = () => sendTransfer(flow, TO_TESTNET);
  // Straight from the confirmation to the form (the section's side), the address mended.
  await refused();
  assert.equal(s.sendError, words);
  flow.open("send");
  flow.edit("recipient", OWN_TESTNET);
  assert.equal(s.sendError, "");
  // Edit on the review with the same figures, reviewed again.
  await refused();
  flow.open("send");
  flow.review();
  flow.open("confirm");
  assert.deepEqual([s.page, s.sendError], ["confirm", ""]);
});

test("an address the wallet cannot pay stops the transfer at its review: no password is asked and nothing is sent", async () => {
  const { flow, s, bridge } = walletOver({ wallet_send: () => ({ txid: "ab".repeat(32) }) });
  await flow.load();
  flow.open("send");
  for (const recipient of ["hello", TO_DEVNET, TO_TESTNET.slice(0, -1)]) {
    flow.edit("recipient", recipient);
    flow.edit("amountText", "0.00001");
    flow.review();
    assert.deepEqual([s.page, s.reviewed, s.formError], ["send", false, ""], recipient);
    assert.notEqual(flow.check().recipientError, "", recipient);
    assert.equal(flow.open("confirm"), false, recipient);
    await flow.send();
  }
  assert.equal(bridge.calls.filter((c) => c.command === "wallet_send").length, 0);
  // The wallet's own network is the one its receive address names: a developer network's
  // wallet pays the developer network's address the testnet wallet refused.
  const devnet = walletOver({ wallet_overview: () => ({ ...OVERVIEW, network: "devnet", receive_address: OWN_DEVNET }), wallet_send: () => ({ txid: "ab".repeat(32) }) });
  await devnet.flow.load();
  await sendTransfer(devnet.flow, TO_DEVNET);
  assert.deepEqual(devnet.bridge.calls.filter((c) => c.command === "wallet_send").map((c) => c.args.recipient), [TO_DEVNET]);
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
