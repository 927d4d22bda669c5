import assert from "node:assert/strict";
import { test } from "node:test";

import { byteSize, clockTime, dayLabel, dropCaches, stamp, timeOfDay, toMillis } from "../src/format.js";
import { createThemeStore } from "../src/theme.js";
import { createTranslator } from "../src/i18n/translate.js";
import { dictionaries, fakeRoot, fakeStorage } from "./support.mjs";

process.env.TZ = "UTC";

test("times in seconds and in milliseconds format alike", () => {
  const seconds = 1_700_000_000;
  assert.equal(toMillis(seconds), seconds * 1000);
  assert.equal(toMillis(seconds * 1000), seconds * 1000);
  for (const lang of ["ru", "en", "de"]) {
    assert.equal(timeOfDay(seconds, lang), timeOfDay(seconds * 1000, lang), lang);
  }
  assert.equal(timeOfDay(seconds, "ru"), "22:13");
  for (const bad of [undefined, null, "1700000000", NaN, Infinity, -5]) assert.equal(timeOfDay(bad, "ru"), "");
  dropCaches();
  assert.equal(timeOfDay(seconds * 1000, "en"), "22:13");
  // To the second, on the 24-hour clock in either language.
  assert.equal(clockTime(seconds * 1000 + 5000, "ru"), "22:13:25");
  assert.equal(clockTime(seconds, "en"), "22:13:20");
  assert.equal(clockTime(null, "en"), "");
});

test("stamps and day labels by calendar day", () => {
  const now = Date.UTC(2026, 11, 15, 12, 0);
  const at = (d, h = 9) => Date.UTC(2026, 11, d, h, 5);
  assert.equal(stamp(at(15), "ru", now), "09:05");
  assert.match(stamp(at(3), "en", now), /^3 Dec(,| at)? 09:05$/);
  assert.match(stamp(Date.UTC(2025, 0, 2, 9, 5), "en", now), /2025/);
  assert.deepEqual(dayLabel(at(15), "ru", now), { kind: "today", time: "09:05" });
  assert.deepEqual(dayLabel(at(16), "ru", now), { kind: "today", time: "09:05" });
  assert.deepEqual(dayLabel(at(14, 23), "ru", now), { kind: "yesterday" });
  assert.deepEqual(dayLabel(at(10), "en", now), { kind: "weekday", text: "Thu" });
  assert.equal(dayLabel(at(8), "en", now).kind, "date");
  assert.deepEqual(dayLabel(undefined, "en", now), { kind: "none" });
});

test("byte sizes divide by 1024 up to GiB, with the language's units", () => {
  const i18n = createTranslator(dictionaries());
  const unit = (lang) => (name) => i18n.translateIn(lang, `common.bytes.${name}`);
  const rows = [
    [1536, "en", false, "1.5 KiB"],
    [1536, "ru", false, "1.5 КиБ"],
    [512, "en", false, "512 B"],
    [0, "en", false, "0 B"],
    [1024, "en", false, "1.0 KiB"],
    [5 * 1024 ** 3, "en", false, "5.0 GiB"],
    [3 * 1024 ** 4, "en", false, "3072.0 GiB"],
    [1536, "en", true, "1536 B"],
    [1536, "ru", true, "1536 Б"],
    [-1, "en", false, ""],
    ["12", "en", false, ""],
  ];
  for (const [size, lang, plain, expected] of rows) {
    assert.equal(byteSize(size, unit(lang), plain), expected, `${size} ${lang} ${plain}`);
  }
});

test("the applied theme is dark whatever is stored; system is the absence of the key", () => {
  for (const stored of ["light", "dark", "system", "blue", undefined]) {
    const root = fakeRoot();
    const storage = fakeStorage(stored === undefined ? {} : { "tavrin-theme": stored });
    const theme = createThemeStore({ storage, root });
    assert.equal(root.attributes["data-theme"], "dark", String(stored));
    assert.equal(theme.currentThemeChoice(), "dark", String(stored));
  }
  const storage = fakeStorage({ "tavrin-theme": "light" });
  const theme = createThemeStore({ storage, root: fakeRoot() });
  theme.setThemeChoice("light");
  assert.equal(storage.items.get("tavrin-theme"), "dark");
  createThemeStore({ storage: fakeStorage({}, { broken: true }), root: fakeRoot() }).setThemeChoice("dark");
});

// The boot page's inline theme script, run as the page would run it before any module.
test("the boot page's theme script leaves the page dark whatever is stored or preferred", async () => {
  const { readFileSync } = await import("node:fs");
  const vm = await import("node:vm");
  const page = readFileSync(new URL("../index.html", import.meta.url), "utf8");
  const script = /<script>([\s\S]*?)<\/script>/.exec(page)[1];
  const rows = [
    [{ "tavrin-theme": "light" }, true, false, "dark"],
    [{}, true, false, "dark"],
    [{ "tavrin-theme": "dark" }, false, false, "dark"],
    [{ "tavrin-theme": "light" }, true, true, undefined],  // no storage: nothing is written
  ];
  for (const [stored, prefersLight, broken, expected] of rows) {
    const root = { dataset: {} };
    const window = {
      localStorage: fakeStorage(stored, { broken }),
      matchMedia: (query) => ({ matches: prefersLight && query.includes("light") }),
    };
    vm.runInNewContext(script, { window, document: { documentElement: root } });
    assert.equal(root.dataset.theme, expected, JSON.stringify({ stored, prefersLight, broken }));
  }
});

test("the state helper calls its listeners only for real changes", async () => {
  const { createState } = await import("../src/lib/state.js");
  const state = createState({ phase: "checking", error: "" });
  const seen = [];
  state.subscribe((s) => seen.push(s.phase));
  assert.equal(state.set({ phase: "checking" }), false);
  assert.equal(state.set({ phase: "ready" }), true);
  assert.equal(state.set((s) => ({ error: s.phase + "!" })), true);
  assert.deepEqual(seen, ["ready", "ready"]);
  assert.deepEqual(state.get(), { phase: "ready", error: "ready!" });
  assert.throws(() => (state.get().phase = "x"), TypeError);
});

test("the element builder makes text nodes of data and listeners of handlers", async () => {
  const { createBuilder } = await import("../src/lib/dom.js");
  const node = (kind, extra) => ({ kind, children: [], attributes: {}, listeners: {}, ...extra,
    appendChild(c) { this.children.push(c); }, removeChild(c) { this.children.splice(this.children.indexOf(c), 1); },
    get firstChild() { return this.children[0]; },
    setAttribute(k, v) { this.attributes[k] = v; }, addEventListener(t, f) { this.listeners[t] = f; } });
  const doc = { createElement: (tag) => node("element", { tag }), createTextNode: (text) => node("text", { text }) };
  const { h, mount } = createBuilder(doc);
  const click = () => {};
  const el = h("button", { class: "primary", disabled: true, hidden: false, onClick: click }, "<b>x</b>", null, [1, false]);
  assert.deepEqual(el.attributes, { class: "primary", disabled: "" });
  assert.equal(el.listeners.click, click);
  assert.deepEqual(el.children.map((c) => [c.kind, c.text]), [["text", "<b>x</b>"], ["text", "1"]]);
  const host = h("div", {}, "old");
  mount(host, h("span"));
  assert.deepEqual(host.children.map((c) => c.tag), ["span"]);
});
