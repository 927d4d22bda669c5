import assert from "node:assert/strict";
import { test } from "node:test";

import { createTranslator, fill, lookup } from "../src/i18n/translate.js";
import { dictionaries, fakeRoot, fakeStorage, readLines } from "./support.mjs";

const flatten = (tree, prefix = "") =>
  Object.entries(tree).flatMap(([k, v]) => (typeof v === "object" ? flatten(v, `${prefix}${k}.`) : [`${prefix}${k}`]));

test("both dictionaries hold only listed keys, the same ones, and every text is a text", () => {
  const listed = new Set(readLines("fixtures/dictionary-keys.txt"));
  assert.equal(listed.size, 2776);
  const { ru, en } = dictionaries();
  const ruKeys = flatten(ru);
  const enKeys = flatten(en);
  assert.deepEqual(ruKeys.filter((k) => !listed.has(k)), []);
  assert.deepEqual([...enKeys].sort(), [...ruKeys].sort());
  for (const key of ruKeys) {
    assert.equal(typeof lookup(ru, key), "string", key);
    assert.notEqual(lookup(ru, key), "", key);
    assert.notEqual(lookup(en, key), "", key);
  }
  // The namespaces this version writes are complete.
  for (const ns of ["common", "nav", "status", "states", "theme", "lang", "gate", "brand", "subtitle", "notif"]) {
    const wanted = [...listed].filter((k) => k.startsWith(`${ns}.`));
    assert.deepEqual(wanted.filter((k) => !ruKeys.includes(k)), [], ns);
  }
});

test("lookup falls back to Russian, then to the key; placeholders fill when given", () => {
  const dicts = { ru: { a: { b: "Привет, {name}!", only: "только ру" }, n: 5 }, en: { a: { b: "Hi, {name}!" } } };
  const i18n = createTranslator(dicts, { storage: fakeStorage({ "tavrin-lang": "en" }) });
  const rows = [
    [["en", "a.b", { name: "Ann" }], "Hi, Ann!"],
    [["en", "a.only"], "только ру"],
    [["en", "a.missing"], "a.missing"],
    [["en", "n"], "n"],
    [["en", "a"], "a"],
    [["en", "a.b"], "Hi, {name}!"],
    [["en", "a.b", { name: null }], "Hi, {name}!"],
    [["en", "a.b", { name: 0 }], "Hi, 0!"],
    [["de", "a.b", { name: "X" }], "Привет, X!"],
    [["ru", "a.b.c"], "a.b.c"],
  ];
  for (const [[lang, key, values], expected] of rows) {
    assert.equal(i18n.translateIn(lang, key, values), expected, `${lang} ${key}`);
  }
  assert.equal(i18n.translate("a.b", { name: "Ann" }), "Hi, Ann!");
  assert.equal(fill("{a}{b}{a} {not-a-name}", { a: 1 }), "1{b}1 {not-a-name}");
  assert.throws(() => i18n.translateIn(true, "a.b"), TypeError);
  assert.throws(() => i18n.setLanguage(false), TypeError);
});

test("the stored language is used only when it ships; choices are written through", () => {
  const rows = [
    [{ "tavrin-lang": "en" }, "en"],
    [{ "tavrin-lang": "de" }, "ru"],
    [{ "tavrin-lang": "EN" }, "ru"],
    [{}, "ru"],
  ];
  for (const [stored, expected] of rows) {
    const root = fakeRoot();
    const i18n = createTranslator(dictionaries(), { storage: fakeStorage(stored), root });
    assert.equal(i18n.currentLanguage(), expected, JSON.stringify(stored));
    assert.deepEqual(root.attributes, { lang: expected, dir: "ltr" });
  }
  const storage = fakeStorage();
  const root = fakeRoot();
  const i18n = createTranslator(dictionaries(), { storage, root });
  const seen = [];
  i18n.subscribe((tag) => seen.push(tag));
  assert.equal(i18n.setLanguage("en"), true);
  assert.equal(i18n.setLanguage("de"), false);
  assert.equal(storage.items.get("tavrin-lang"), "en");
  assert.deepEqual(root.attributes, { lang: "en", dir: "ltr" });
  assert.deepEqual(seen, ["en"]);
  assert.equal(i18n.translate("common.bytes.kib"), "KiB");
  assert.deepEqual(i18n.shippedLanguages(), ["ru", "en"]);

  const broken = createTranslator(dictionaries(), { storage: fakeStorage({}, { broken: true }) });
  assert.equal(broken.currentLanguage(), "ru");
  assert.equal(broken.setLanguage("en"), true);
  assert.equal(broken.currentLanguage(), "en");
});
