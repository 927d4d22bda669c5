import assert from "node:assert/strict";
import { test } from "node:test";

import { createTranslator, fill, lookup } from "../src/i18n/translate.js";
import { dictionaries, fakeRoot, fakeStorage, readLines } from "./support.mjs";

const flatten = (tree, prefix = "") =>
  Object.entries(tree).flatMap(([k, v]) => (typeof v === "object" ? flatten(v, `${prefix}${k}.`) : [`${prefix}${k}`]));

// Every key of the interface's list (fixtures/dictionary-keys.txt) is in both dictionaries, and
// a key outside it only when fixtures/dictionary-keys-own.txt names it as one of this program's
// own additions. The Russian dictionary is the reference; the English one carries the same keys,
// and each text the same placeholders.
test("both dictionaries carry every listed key, no unlisted one, and the same placeholders", () => {
  const listed = readLines("fixtures/dictionary-keys.txt");
  const own = readLines("fixtures/dictionary-keys-own.txt").filter((line) => !line.startsWith("#"));
  assert.equal(new Set(listed).size, 2775);
  assert.equal(new Set(own).size, own.length, "an addition is named twice");
  assert.deepEqual(own.filter((key) => listed.includes(key)), [], "an addition that is listed already");
  const known = new Set([...listed, ...own]);
  const { ru, en } = dictionaries();
  const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
  for (const [lang, dict] of [["ru", ru], ["en", en]]) {
    const keys = new Set(flatten(dict));
    assert.deepEqual(listed.filter((key) => !keys.has(key)), [], `${lang}: listed keys missing`);
    assert.deepEqual([...keys].filter((key) => !known.has(key)), [], `${lang}: keys outside both lists`);
    for (const key of keys) {
      const text = lookup(dict, key);
      assert.equal(typeof text, "string", `${lang} ${key}`);
      assert.notEqual(text.trim(), "", `${lang} ${key}`);
    }
  }
  assert.deepEqual(flatten(en).sort(), flatten(ru).sort());
  for (const key of flatten(ru)) {
    assert.deepEqual(placeholders(lookup(en, key)), placeholders(lookup(ru, key)), key);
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
