import assert from "node:assert/strict";
import { test } from "node:test";

import { bindCoreTexts, coreText, createCoreTexts, isPattern } from "../src/i18n/coreTexts.js";
import { readJson, readLines } from "./support.mjs";

const CYRILLIC = /[\u0400-\u04FF]/u;
const placeholders = (text) => [...text.matchAll(/\{(\d+)\}/g)].map((m) => m[0]).sort();
const listed = () => readLines("fixtures/core-texts.txt").map((line) => JSON.parse(line));
const table = () => readJson("../src/i18n/core-en.json");

// fixtures/core-texts.txt is what tools/core_texts.py finds in the core (a CTest test keeps it
// current); each of those texts needs its English form in the table, and the table holds nothing
// the core no longer says.
test("every core text that can reach the page has an English entry, and no entry is stale", () => {
  const texts = listed();
  const english = table();
  assert.deepEqual(texts.filter((text) => !Object.hasOwn(english, text)), [], "texts without an English entry");
  assert.deepEqual(Object.keys(english).filter((key) => !texts.includes(key)), [], "entries of texts the core no longer has");
  for (const [russian, translated] of Object.entries(english)) {
    assert.equal(typeof translated, "string", russian);
    assert.notEqual(translated.trim(), "", russian);
    assert.doesNotMatch(translated, CYRILLIC, russian);
    assert.deepEqual(placeholders(translated), placeholders(russian), russian);
    assert.equal(translated.match(/^\s*/u)[0], russian.match(/^\s*/u)[0], `leading space of ${russian}`);
    assert.equal(translated.match(/\s*$/u)[0], russian.match(/\s*$/u)[0], `trailing space of ${russian}`);
  }
});

test("the shipped table shows fixed texts, filled patterns, and what the core joined", () => {
  const { english } = createCoreTexts(table());
  const rows = [
    // a fixed text
    ["адрес релея не разбирается как адрес", "the relay's address does not parse as an address"],
    // a pattern with values the core put in
    ["сеть «main» отключена в этой сборке (разрешено: test, dev)", "network “main” is turned off in this build (allowed: test, dev)"],
    ["адрес получателя «bc1q w» — не адрес P2WPKH сети кошелька (адреса tavrt1q…): ничего не отправлено",
      "the recipient address “bc1q w” is no P2WPKH address of the wallet's network (tavrt1q… addresses): nothing was sent"],
    ["эпоха 3 не ратифицирована: эта сборка умеет эпохи по 2 включительно (лист REC-CRYPTO-EPOCH-DOMAINS-001, ворота D-233). Ключ не выводится — это отказ, а не потеря данных",
      "epoch 3 is not ratified: this build knows epochs up to 2 inclusive (sheet REC-CRYPTO-EPOCH-DOMAINS-001, gate D-233). The key is not derived — this is a refusal, not lost data"],
    // a value that is a core text itself
    ["реле: код не найден на релее (истёк, израсходован или неверен)", "relay: the code was not found on the relay (expired, used up or wrong)"],
    ["ростер не принят: проверенный ростер цепи пуст", "the roster was not accepted: the chain's verified roster is empty"],
    // a head the core appended its reason to
    ["не удалось сохранить: профиль заблокирован", "could not save: the profile is locked"],
    ["не удалось сохранить: disk full", "could not save: disk full"],
    ["подтверждение не дождалось блока: 5 попыток раз в 10 с — шлюз недоступен",
      "the confirmation gave up waiting for a block: 5 attempts every 10 s — the gateway is unavailable"],
    // a tail appended to a text
    ["шлюз недоступен (7, отставлена сбросом)", "the gateway is unavailable (7, retired by the reset)"],
    // the key bundle's notice: every piece the core joined, none left in Russian
    ["prekey-бандл НЕ опубликован (повод: пополнены одноразовые ключи); собеседник не сможет начать с вами переписку, пока это не удастся. Причина: реле не отвечает",
      "the prekey bundle was NOT published (reason: one-time keys were replenished); a contact cannot start a conversation with you until it is. Reason: the relay does not answer"],
    ["prekey-бандл НЕ опубликован; собеседник не сможет начать с вами переписку, пока это не удастся. Причина: сбой на стороне реле (503)",
      "the prekey bundle was NOT published; a contact cannot start a conversation with you until it is. Reason: a failure on the relay's side (503)"],
    ["канал запросов не опубликован: реле отказало в доступе", "the request channel was not published: the relay refused access"],
    // what the table does not know stays the core's own
    ["совсем новый текст ядра", "совсем новый текст ядра"],
    ["gateway https://a.invalid: could not resolve host", "gateway https://a.invalid: could not resolve host"],
    ["", ""],
  ];
  for (const [russian, expected] of rows) assert.equal(english(russian), expected, russian);
});

test("patterns: the longest fixed text wins, values may move, and a bare value is never a pattern", () => {
  const { english } = createCoreTexts({
    "ошибка {1}": "error {1}",
    "ошибка сети {1}": "network error {1}",
    "{1} из {2}": "{2} had {1}",
    "{1}": "never",
    "дважды {1} и {1}": "twice {1}",
    "стоп": "stop",
  });
  const rows = [
    ["ошибка сети 5", "network error 5"],
    ["ошибка 5", "error 5"],
    ["3 из 7", "7 had 3"],
    ["ошибка стоп", "error stop"],
    ["дважды 1 и 1", "twice 1"],
    ["что угодно", "что угодно"],
  ];
  for (const [russian, expected] of rows) assert.equal(english(russian), expected, russian);
  assert.equal(isPattern("a {1}"), true);
  assert.equal(isPattern("a {name}"), false);
});

test("coreText shows the English form only while the interface is English", () => {
  let language = "ru";
  bindCoreTexts(createCoreTexts({ "пусто": "empty" }), () => language);
  assert.equal(coreText("пусто"), "пусто");
  language = "en";
  assert.equal(coreText("пусто"), "empty");
  assert.equal(coreText(null), null);
  assert.equal(coreText(undefined), undefined);
  language = "ru";
  assert.equal(coreText("пусто"), "пусто");
});
