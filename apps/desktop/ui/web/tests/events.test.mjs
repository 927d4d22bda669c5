import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter } from "../src/backend/adapter.js";
import { paymentHistory, relayStake, registrationConfirm } from "../src/events/fold.js";
import { createPolling } from "../src/events/polling.js";
import { createEventStore } from "../src/events/store.js";
import { createTranslator } from "../src/i18n/translate.js";
import { dictionaries, fakeBridge, settle } from "./support.mjs";

const t = createTranslator(dictionaries()).translate;

const ev = (fields) => ({ kind: "", chat_id: "", detail: "", count: 0, ok: true, code: "", size: 0, limit: 0, wait: null, ...fields });
const HEX = "ab".repeat(32);

test("payment history, stake outcomes and registration states fold as the screens expect", () => {
  const history = [
    [ev({ detail: '{"rows":[{"txid":"t","height":5}],"refusals":["x"],"refused":2,"tip":9}' }),
     { ok: true, error: "", rows: [{ txid: "t", height: 5 }], refused: 2, refusals: ["x"], malformed: false, tip: 9 }],
    [ev({ detail: '{"rows":[],"refusals":[],"tip":null}' }), { ok: true, error: "", rows: [], refused: 0, refusals: [], malformed: false, tip: null }],
    [ev({ detail: '{"rows":[],"refusals":[],"tip":"9"}' }), { ok: true, error: "", rows: [], refused: 0, refusals: [], malformed: false, tip: null }],
    [ev({ detail: "{not json" }), { ok: true, error: "", rows: [], refused: 0, refusals: [], malformed: true, tip: null }],
    [ev({ detail: '{"rows":[]}' }), { ok: true, error: "", rows: [], refused: 0, refusals: [], malformed: true, tip: null }],
    [ev({ detail: "null" }), { ok: true, error: "", rows: [], refused: 0, refusals: [], malformed: true, tip: null }],
    [ev({ ok: false, detail: "gateway down" }), { ok: false, error: "gateway down", rows: [], refused: 0, refusals: [], malformed: false, tip: null }],
  ];
  for (const [event, expected] of history) assert.deepEqual(paymentHistory(event, 7), { ...expected, at: 7 }, event.detail);

  const stakes = [
    [ev({ chat_id: "stake", detail: HEX }), { op: "stake", outcome: "accepted", txid: HEX, words: "", code: "" }],
    [ev({ chat_id: "dereg", detail: HEX.toUpperCase() }), { op: "dereg", outcome: "accepted", txid: HEX.toUpperCase(), words: "", code: "" }],
    [ev({ chat_id: "stake", detail: HEX, code: "tx-error" }), { op: "stake", outcome: "unclear", txid: "", words: HEX, code: "tx-error" }],
    [ev({ chat_id: "other", detail: " queued " }), { op: "", outcome: "unclear", txid: "", words: "queued", code: "" }],
    [ev({ chat_id: "stake", ok: false, detail: " no funds ", code: " insufficient-funds " }),
     { op: "stake", outcome: "refused", txid: "", words: "no funds", code: "insufficient-funds" }],
  ];
  for (const [event, expected] of stakes) assert.deepEqual(relayStake(event, 1), { ...expected, at: 1 });

  const wait = { txid: "t1", attempt: 3, max_attempts: 10, retry_in_secs: 60 };
  assert.deepEqual(registrationConfirm(ev({ code: "awaiting-block", wait }), 2),
    { txid: "t1", detail: "", at: 2, state: "awaiting", code: "awaiting-block", attempt: 3, maxAttempts: 10, retryInSecs: 60 });
  assert.deepEqual(registrationConfirm(ev({ code: "awaiting-block" }), 2),
    { txid: "", detail: "", at: 2, state: "awaiting", code: "awaiting-block", attempt: 0, maxAttempts: 0, retryInSecs: 0 });
  assert.equal(registrationConfirm(ev({ code: "confirm-gave-up", wait }), 2).attempts, 3);
  assert.equal(registrationConfirm(ev({ ok: true }), 2).state, "confirmed");
  assert.equal(registrationConfirm(ev({ ok: false, code: "x" }), 2).state, "refused");
});

test("the store keeps publish failures per source and forgets them on profile changes", () => {
  const store = createEventStore();
  store.apply(ev({ kind: "publish", chat_id: "request-channel", ok: false, detail: "d", code: "c" }), 1);
  store.apply(ev({ kind: "publish", chat_id: "anything", ok: true }), 2);  // the bundle source
  assert.equal(store.get().publishFail.source, "request-channel");
  store.apply(ev({ kind: "publish", chat_id: " request-channel ", ok: true }), 3);
  assert.equal(store.get().publishFail, null);
  store.apply(ev({ kind: "send", ok: false, chat_id: "c1", code: "text-too-long", size: 9, limit: 4 }), 4);
  store.apply(ev({ kind: "publish", ok: false }), 5);
  store.profileChanged("failed");
  assert.equal(store.get().publishFail, null);
  assert.equal(store.get().sendFail.code, "text-too-long");
  store.profileChanged("done");
  assert.equal(store.get().sendFail, null);
  assert.equal(store.apply(ev({ kind: "sync", ok: true, count: 2 }), 6), true);
  assert.equal(store.apply(ev({ kind: "sync", ok: true, count: 0 }), 6), false);
  assert.equal(store.apply(ev({ kind: "reg", chat_id: "other", code: "awaiting-block" }), 6), false);
  assert.equal(store.get().regConfirm, null);
});

test("each end of a mirror sync is a record of its own, and other syncs leave it", () => {
  const store = createEventStore();
  assert.equal(store.get().multidevice, null);
  store.apply(ev({ kind: "sync", chat_id: "multidevice", ok: true, count: 3 }), 1);
  const first = store.get().multidevice;
  assert.deepEqual(first, { ok: true, count: 3, detail: "", at: 1 });
  store.apply(ev({ kind: "sync", chat_id: "multidevice", ok: true, count: 3 }), 1);
  assert.notEqual(store.get().multidevice, first);
  // A sync refused on a device the account dropped carries no "ok".
  const refused = { kind: "sync", chat_id: "multidevice", detail: " это устройство отвязано от аккаунта " };
  store.apply(refused, 2);
  assert.deepEqual(store.get().multidevice, { ok: false, count: 0, detail: "это устройство отвязано от аккаунта", at: 2 });
  const kept = store.get().multidevice;
  store.apply(ev({ kind: "sync", chat_id: "all", ok: true, count: 2 }), 3);
  store.apply(ev({ kind: "send", chat_id: "multidevice", ok: false }), 3);
  assert.equal(store.get().multidevice, kept);
});

test("a tick hands the chats the rows that arrived, or null when a history is to be read again", () => {
  const row = (id) => ({ message_id: id, direction: "in", status: "Fetched", body: id });
  const rows = (chatId, ...ids) => ev({ kind: "rows", chat_id: chatId, count: ids.length, detail: JSON.stringify(ids.map(row)) });
  const cases = [
    ["rows of two chats and the ends of their syncs",
      [rows("c1", "a"), rows("c2", "b"), rows("c1", "c"), ev({ kind: "sync", chat_id: "all", count: 3 }), ev({ kind: "sync", chat_id: "groups" })],
      { c1: ["a", "c"], c2: ["b"] }],
    ["a sync's member count beside them", [rows("c1", "a"), ev({ kind: "sync", chat_id: "group:g1", count: 2 })], { c1: ["a"] }],
    ["a mirror sync that took nothing up", [rows("c1", "a"), ev({ kind: "sync", chat_id: "multidevice" })], { c1: ["a"] }],
    ["no rows", [ev({ kind: "sync", chat_id: "all" })], null],
    ["a send's state beside them", [rows("c1", "a"), ev({ kind: "send", chat_id: "c1", detail: "Acked" })], null],
    ["a failed sync beside them", [rows("c1", "a"), ev({ kind: "sync", chat_id: "all", ok: false, detail: "Store" })], null],
    ["a mirror sync that stored rows it does not name", [rows("c1", "a"), ev({ kind: "sync", chat_id: "multidevice", count: 1 })], null],
    ["a channel's sync that stored rows it does not name", [rows("c1", "a"), ev({ kind: "sync", chat_id: "channel:k1", count: 1 })], null],
    ["rows the core could not read", [rows("c1", "a"), ev({ kind: "rows", chat_id: "c2", ok: false, detail: "Store" })], null],
    ["rows that are no list", [rows("c1", "a"), ev({ kind: "rows", chat_id: "c2", detail: "{not json" })], null],
    ["a row without its id", [ev({ kind: "rows", chat_id: "c1", detail: '[{"body":"x"}]' })], null],
  ];
  const store = createEventStore();
  for (const [name, events, expected] of cases) {
    for (const event of events) store.apply(event, 1);
    store.ticked();
    const arrived = store.get().arrived;
    const shown = arrived === null ? null : Object.fromEntries([...arrived].map(([chat, list]) => [chat, list.map((r) => r.message_id)]));
    assert.deepEqual(shown, expected, name);
  }
});

// Timers that run only when the test says so.
function manualTimers() {
  const pending = [];
  return {
    pending,
    setTimeout: (fn, ms) => (pending.push({ fn, ms, kind: "timeout" }), pending.length),
    setInterval: (fn, ms) => (pending.push({ fn, ms, kind: "interval" }), pending.length),
    clearTimeout: (id) => (pending[id - 1].cleared = true),
    clearInterval: (id) => (pending[id - 1].cleared = true),
  };
}

function pollingWith(handlers, { focus = false, translate = (k) => k } = {}) {
  const bridge = fakeBridge({ privacy_prefs: () => ({ user: {}, effective: { notif_content: true } }),
    poll_events: () => [], notify: () => null, ...handlers });
  const adapter = createAdapter({ bridge: () => bridge });
  const store = createEventStore();
  const timers = manualTimers();
  const calls = [];
  const polling = createPolling({ adapter, store, timers, translate, hasFocus: () => focus,
    preview: (chat) => chat.preview, onCall: async (chatId, detail) => calls.push([chatId, detail]) });
  return { bridge, adapter, store, timers, polling, calls };
}

test("polls read the privacy preferences on every eighth poll and tick on handled events", async () => {
  const { bridge, store, timers, polling, calls } = pollingWith({
    poll_events: () => [ev({ kind: "call", chat_id: "c", detail: "{}" }), ev({ kind: "send", ok: false, code: "internal" })],
  });
  polling.start();
  polling.start();  // already running
  await settle();
  const interval = timers.pending.find((t) => t.kind === "interval");
  assert.equal(interval.ms, 2500);
  for (let i = 0; i < 8; i += 1) {
    interval.fn();
    await settle();
  }
  const count = (c) => bridge.calls.filter((x) => x.command === c).length;
  assert.equal(count("poll_events"), 9);
  assert.equal(count("privacy_prefs"), 2);  // polls 1 and 9
  assert.equal(store.get().tick, 9);
  assert.equal(calls.length, 9);
  polling.stop();
  assert.equal(interval.cleared, true);
});

test("the page never fetches: the core keeps that clock, the page only polls what it shows", async () => {
  const { bridge, timers, polling } = pollingWith({});
  polling.start();
  await settle();
  const interval = timers.pending.find((t) => t.kind === "interval");
  for (let i = 0; i < 3; i += 1) {
    interval.fn();
    await settle();
  }
  const asked = new Set(bridge.calls.map((c) => c.command));
  assert.deepEqual([...asked].sort(), ["poll_events", "privacy_prefs"]);
  assert.equal(timers.pending.filter((t) => t.kind === "timeout").length, 0);
  polling.stop();
});

test("new messages notify only while the window lacks the focus, with content only when allowed", async () => {
  const sync = () => [ev({ kind: "sync", ok: true, count: 1, chat_id: "c1" })];
  const chats = () => [{ chat_id: "c1", alias: "Аня", preview: "привет" }];
  const focused = pollingWith({ poll_events: sync, list_chats: chats }, { focus: true });
  focused.polling.start();
  await settle();
  await settle();
  assert.equal(focused.bridge.calls.filter((c) => c.command === "notify").length, 0);
  focused.polling.stop();

  const away = pollingWith({ poll_events: sync, list_chats: chats });
  away.polling.start();
  await settle();
  await settle();
  await settle();
  const notes = away.bridge.calls.filter((c) => c.command === "notify");
  assert.equal(notes.length, 1);
  // The first poll's privacy read has set the flag; the chat's alias and preview are shown.
  assert.deepEqual(notes[0].args, { title: "Аня", body: "привет" });
  away.polling.stop();
  assert.equal(away.adapter.notificationContentAllowed(), false);
});

test("a fetch of every chat names the unread chat active last; a group's messages name no one-to-one chat", async () => {
  const chats = () => [
    { chat_id: "c1", alias: "Аня", preview: "старое", unread: 1, last_message_at: 100 },
    { chat_id: "c2", alias: "Борис", preview: "лично", unread: 2, last_message_at: 200 },
    { chat_id: "c3", alias: "Вера", preview: "прочитано", unread: 0, last_message_at: 300 },
  ];
  const rows = [
    ["all", { title: "Борис", body: "лично" }],
    ["groups", { title: "notif.generic.title", body: "notif.generic.body" }],
    ["group:g1", { title: "notif.generic.title", body: "notif.generic.body" }],
    ["multidevice", { title: "notif.generic.title", body: "notif.generic.body" }],
  ];
  for (const [scope, shown] of rows) {
    const away = pollingWith({ poll_events: () => [ev({ kind: "sync", ok: true, count: 1, chat_id: scope })], list_chats: chats });
    away.polling.start();
    await settle();
    await settle();
    await settle();
    const notes = away.bridge.calls.filter((c) => c.command === "notify");
    assert.deepEqual(notes.map((n) => n.args), [shown], scope);
    away.polling.stop();
  }
});

test("a notification names the chat as the chat list does", async () => {
  const sync = () => [ev({ kind: "sync", ok: true, count: 1, chat_id: "c1" })];
  const rows = [
    [{ chat_id: "c1", contact_id: "inbox-99c2780000000000", key_label: "99c278", preview: "привет" }, "Контакт № 99c278"],
    [{ chat_id: "c1", contact_id: "mb-29cd13f0a1b2c3d4", address: "mb-29cd13f0a1b2c3d4", preview: "привет" },
      "mb-29cd13f0a1b2c3d4 · ещё не подтверждён"],
  ];
  for (const [chat, title] of rows) {
    const away = pollingWith({ poll_events: sync, list_chats: () => [chat] }, { translate: t });
    away.polling.start();
    await settle();
    await settle();
    await settle();
    const notes = away.bridge.calls.filter((c) => c.command === "notify");
    assert.deepEqual(notes.map((n) => n.args.title), [title]);
    away.polling.stop();
  }
});
