import assert from "node:assert/strict";
import { test } from "node:test";

import { OUTSIDE_SHELL } from "../src/backend/adapter.js";
import {
  avatarLetters, hitRows, listRows, personalChats, previewText, requestGroups, requestNamesContact, rowFace, sameChats, sectionError, timeLabel,
} from "../src/chats/listModel.js";
import { createSearch, createSerialRunner } from "../src/chats/refresh.js";
import { createTranslator } from "../src/i18n/translate.js";
import { deferred, dictionaries, settle } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;
const en = (key, values) => i18n.translateIn("en", key, values);

test("a request from a member of a group being joined says which groups list the sender", () => {
  assert.equal(requestGroups({ member_of: ["Три товарища"] }, t), "Участник группы «Три товарища»");
  assert.equal(requestGroups({ member_of: ["Клуб", "Соседи"] }, en), "Member of “Клуб”, “Соседи”");
  for (const chat of [{}, { member_of: [] }, { member_of: ["  "] }, { member_of: "Клуб" }]) assert.equal(requestGroups(chat, t), null);
  // What names the row is part of what the list compares.
  for (const field of [{ key_label: "255ec9" }, { address: "mb-1" }, { key_since: 5 }, { member_of: ["Клуб"] }])
    assert.equal(sameChats([{ chat_id: "a" }], [{ chat_id: "a", ...field }]), false, JSON.stringify(field));
  assert.equal(sameChats([{ chat_id: "a", member_of: ["Клуб"] }], [{ chat_id: "a", member_of: ["Клуб"] }]), true);
});

test("a request giving a known contact's mailbox names that contact and asks for the safety number", () => {
  const chats = [
    { chat_id: "c-anna", contact_id: "anna", alias: "Аня" },
    { chat_id: "c-boris", contact_id: "mb-boris", key_label: "2aabe4" },
  ];
  const rows = [
    [{ contact_id: "inbox-1", names_contact: "anna" }, t, "«Аня»"],
    [{ contact_id: "inbox-1", names_contact: "mb-boris" }, en, "“Contact #2aabe4”"],
    // A contact without a chat row is still named, by its number.
    [{ contact_id: "inbox-1", names_contact: "mb:ABCDEFGH" }, t, "«Контакт № ABCDEF»"],
  ];
  for (const [chat, tr, name] of rows) {
    const note = requestNamesContact(chat, chats, tr);
    assert.ok(note?.includes(name), note);
    assert.match(note, /safety number|код безопасности/);
  }
  for (const chat of [{ contact_id: "inbox-1" }, { contact_id: "inbox-1", names_contact: "  " }])
    assert.equal(requestNamesContact(chat, chats, t), null);
  // A new answer that only now names a contact is a change the list shows.
  assert.equal(sameChats([{ chat_id: "a" }], [{ chat_id: "a", names_contact: "anna" }]), false);
});

test("avatar letters come from words that begin with a letter", () => {
  const rows = [
    [["Анна Петрова Сергеевна"], "АП"],
    [["анна"], "А"],
    [["42 друга ёлки"], "ДЁ"],
    [["Рабочая группа", true], "Р"],
    [["123 !!"], "·"],
    [[""], "·"],
  ];
  for (const [[name, group], expected] of rows) assert.equal(avatarLetters(name, group), expected, name);
});

test("previews read by kind, with the own-message prefix", () => {
  const rows = [
    [{ preview: "старый текст" }, "старый текст"],
    [{ preview_kind: "text", preview_body: "<b>привет</b>", preview_out: false }, "<b>привет</b>"],
    [{ preview_kind: "text", preview_body: "ок", preview_out: true }, "Вы: ок"],
    [{ preview_kind: "voice", preview_out: true }, "Вы: 🎤 Голосовое сообщение"],
    [{ preview_kind: "file", preview_body: "план.pdf" }, "📎 план.pdf"],
    [{ preview_kind: "file", preview_body: " " }, "📎 файл"],
    [{ preview_kind: "react" }, "👍 реакция"],
    [{ preview_kind: "del" }, "🗑 удалено"],
    [{ preview_kind: "profile" }, "👤 профиль"],
    [{ preview_kind: "sticker", preview_body: "x" }, ""],
  ];
  for (const [chat, expected] of rows) assert.equal(previewText(chat, t), expected, JSON.stringify(chat));
});

test("time labels count local calendar days; seconds and milliseconds both read", () => {
  const now = new Date(2026, 5, 17, 12, 0).getTime();
  const at = (d, hh, mm) => new Date(2026, 5, d, hh, mm).getTime();
  assert.equal(timeLabel(at(17, 9, 5), "ru", t, now), "09:05");
  assert.equal(timeLabel(at(17, 9, 5) / 1000, "ru", t, now), "09:05");
  assert.equal(timeLabel(at(16, 23, 59), "en", en, now), "Yesterday");
  assert.equal(timeLabel(at(12, 8, 0), "en", en, now), new Intl.DateTimeFormat("en-GB", { weekday: "short" }).format(at(12, 8, 0)));
  assert.equal(timeLabel(at(1, 8, 0), "ru", t, now), new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short" }).format(at(1, 8, 0)));
  assert.equal(timeLabel(undefined, "ru", t, now), "");
  assert.equal(timeLabel(0, "ru", t, now), "");
});

test("personal rows leave out requests and blocked chats and sort by activity, ties in answer order", () => {
  const chats = [
    { chat_id: "a", last_message_at: 0, updated_at: 50 },
    { chat_id: "b", last_message_at: 100, updated_at: 1 },
    { chat_id: "p", trust_state: "PendingInbound", last_message_at: 900 },
    { chat_id: "c", last_message_at: 50, updated_at: 999 },
    { chat_id: "x", trust_state: "Blocked", last_message_at: 800 },
    { chat_id: "d", last_message_at: -5, updated_at: 100 },
  ];
  assert.deepEqual(personalChats(chats).map((c) => c.chat_id), ["b", "d", "a", "c"]);
});

test("filters, the name filter and group rows", () => {
  const chats = [{ chat_id: "a", display_name: "Анна", last_message_at: 2, unread: 3 }, { chat_id: "b", alias: "Борис", last_message_at: 1 }];
  const groups = [{ group_id: "g1", name: "Анна и друзья" }, { group_id: "g2", name: "" }];
  const rows = (filter, query = "", hasGroups = true) =>
    listRows({ chats, groups, filter, query, t, hasGroups }).map((r) => `${r.kind}:${r.name}:${rowFace(r, "ru", t).unread}`);
  assert.deepEqual(rows("all"), ["personal:Анна:3", "personal:Борис:", "group:Анна и друзья:", "group:Группа:"]);
  assert.deepEqual(rows("personal"), ["personal:Анна:3", "personal:Борис:"]);
  assert.deepEqual(rows("group"), ["group:Анна и друзья:", "group:Группа:"]);
  assert.deepEqual(rows("channel"), []);
  assert.deepEqual(rows("all", "  АНН "), ["personal:Анна:3", "group:Анна и друзья:"]);
  assert.deepEqual(rows("all", "", false), ["personal:Анна:3", "personal:Борис:"]);
});

test("message hits take the group's, the chat's or the hit's own name", () => {
  const hits = [
    { chat_id: "g1", display_name: "ignored", snippet: "…встреча…", timestamp: 0 },
    { chat_id: "group:g2", display_name: "", snippet: "в группе", timestamp: 0 },
    { chat_id: "a", display_name: "old", snippet: "s" },
    { chat_id: "z", display_name: "Зоя", snippet: "s" },
    { chat_id: "y", display_name: "", snippet: "s" },
    { chat_id: "group:gone", display_name: "", snippet: "s" },
  ];
  const groups = [{ group_id: "g1", name: "Клуб" }, { group_id: "g2", name: "Соседи" }];
  const rows = hitRows({ hits, chats: [{ chat_id: "a", alias: "Анна" }], groups, t });
  // A group's hit opens the group it names, by either of its ids.
  assert.deepEqual(rows.map((r) => [r.kind, r.id, r.name, rowFace(r, "ru", t).preview]), [
    ["group", "g1", "Клуб", "…встреча…"], ["group", "g2", "Соседи", "в группе"], ["personal", "a", "Анна", "s"],
    ["personal", "z", "Зоя", "s"], ["personal", "y", "Группа", "s"], ["personal", "group:gone", "Группа", "s"],
  ]);
});

test("an unchanged answer keeps the old list", () => {
  const a = [{ chat_id: "a", unread: 1, preview: "x" }];
  assert.equal(sameChats(a, [{ chat_id: "a", unread: 1, preview: "x", extra: 5 }]), true);
  assert.equal(sameChats(a, [{ chat_id: "a", unread: 2, preview: "x" }]), false);
  assert.equal(sameChats(a, []), false);
});

test("section errors: outside the shell, locked, empty, else as they came", () => {
  assert.equal(sectionError(new Error(OUTSIDE_SHELL), t), "Доступно только внутри приложения.");
  assert.equal(sectionError("locked", t), "Профиль заперт.");
  assert.equal(sectionError("", t), "Неизвестная ошибка");
  assert.equal(sectionError("locked.", t), "locked.");
});

test("refresh passes never overlap: two requests during a pass give exactly one more", async () => {
  const gates = [];
  let active = 0;
  let most = 0;
  const runner = createSerialRunner(async () => {
    active += 1;
    most = Math.max(most, active);
    const gate = deferred();
    gates.push(gate);
    await gate.promise;
    active -= 1;
  });
  runner.run();
  runner.run();
  runner.run();
  await settle();
  assert.equal(gates.length, 1);
  gates[0].resolve();
  await settle();
  assert.equal(gates.length, 2);
  gates[1].resolve();
  await settle();
  assert.equal(runner.passes(), 2);
  assert.equal(most, 1);
  assert.equal(runner.running(), false);
  // A failing pass does not stop the next one.
  const failing = createSerialRunner(async () => {
    throw new Error("boom");
  });
  await failing.run();
  await failing.run();
  assert.equal(failing.passes(), 2);
});

function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => (pending.set(next, { fn, at: now + ms }), next++),
    clearTimeout: (id) => pending.delete(id),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, p]) => p.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await settle();
      }
      now = end;
    },
  };
}

test("the name filter waits 200 ms; the message search 300 ms, and a superseded answer is dropped", async () => {
  const timers = fakeTimers();
  const filters = [];
  const states = [];
  const answers = [];
  const search = createSearch({
    timers,
    search: (q) => {
      const d = deferred();
      answers.push({ q, d });
      return d.promise;
    },
    onFilter: (v) => filters.push(v),
    onSearch: (s) => states.push(`${s.state}:${s.hits.length}`),
  });
  search.input("a");
  assert.deepEqual(states, ["idle:0"]);
  await timers.advance(199);
  assert.deepEqual(filters, []);
  await timers.advance(1);
  assert.deepEqual(filters, ["a"]);
  search.input("ab");
  assert.deepEqual(states, ["idle:0", "running:0"]);
  await timers.advance(299);
  assert.equal(answers.length, 0);
  await timers.advance(1);
  assert.deepEqual(answers.map((a) => a.q), ["ab"]);
  // A newer keystroke: the first answer arrives late and is dropped.
  search.input("abc ");
  await timers.advance(300);
  answers[0].d.resolve([{ chat_id: "old" }]);
  await settle();
  assert.equal(states.at(-1), "running:0");
  answers[1].d.resolve([{ chat_id: "x" }, { chat_id: "y" }]);
  await settle();
  assert.equal(states.at(-1), "done:2");
  assert.deepEqual(answers.map((a) => a.q), ["ab", "abc"]);
  // "search-superseded" is ignored; other errors end with no hits; emptying filters at once.
  search.input("de");
  await timers.advance(300);
  answers[2].d.reject("search-superseded");
  await settle();
  assert.equal(states.at(-1), "running:0");
  search.input("fg");
  await timers.advance(300);
  answers[3].d.reject("locked");
  await settle();
  assert.equal(states.at(-1), "done:0");
  search.input("");
  assert.equal(filters.at(-1), "");
  assert.equal(states.at(-1), "idle:0");
});
