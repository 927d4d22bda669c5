import assert from "node:assert/strict";
import { test } from "node:test";

import { OUTSIDE_SHELL } from "../src/backend/adapter.js";
import {
  addCandidates, groupError, groupMessages, isManager, removable, removalPending, removedFrom, shortMemberId,
  sortMembers,
} from "../src/groups/model.js";
import { createTranslator } from "../src/i18n/translate.js";
import { dictionaries } from "./support.mjs";

const t = createTranslator(dictionaries()).translate;
const member = (member_id, role, extra = {}) => ({ member_id, role, is_me: false, display_name: "", mailbox: "", ...extra });

test("members go owner, admins, members, the own row first within its role", () => {
  const members = [
    member("m1", "member"), member("a1", "admin"), member("me", "member", { is_me: true }), member("o", "owner"),
    member("a2", "admin"), member("x", "guest"), null,
  ];
  assert.deepEqual(sortMembers(members).map((m) => m.member_id), ["o", "a1", "a2", "me", "m1", "x"]);
  assert.deepEqual(sortMembers([member("a1", "admin"), member("me", "admin", { is_me: true })]).map((m) => m.member_id), ["me", "a1"]);
});

test("member ids are shortened after 14 characters", () => {
  const rows = [["abcdefghijklmn", "abcdefghijklmn"], ["abcdefghijklmno", "abcdef…lmno"], ["", ""], ["ёжик-ёжик-ёжик-ё", "ёжик-ё…ик-ё"]];
  for (const [id, expected] of rows) assert.equal(shortMemberId(id), expected, id);
});

test("managers remove neither the owner nor themselves and add only accepted non-members", () => {
  const members = [member("o", "owner"), member("me", "admin", { is_me: true }), member("m", "member")];
  assert.equal(isManager(members), true);
  assert.equal(isManager([member("me", "member", { is_me: true })]), false);
  assert.equal(isManager([]), false);
  assert.deepEqual(members.filter(removable).map((m) => m.member_id), ["m"]);
  const contacts = [
    { contact_id: "m", trust_state: "Verified" }, { contact_id: "c1", trust_state: "Unverified" }, { contact_id: "c2", trust_state: "Blocked" },
    { contact_id: "c3", trust_state: "PendingInbound" }, { contact_id: "", trust_state: "Verified" }, { contact_id: "c4", trust_state: "IdentityChanged" },
  ];
  assert.deepEqual(addCandidates(contacts, members).map((c) => c.contact_id), ["c1", "c4"]);
  // Not the person's own other identity; a member the group removed earlier may come back.
  const more = [...contacts, { contact_id: "self", trust_state: "Verified", own_identity: true }, { contact_id: "gone", trust_state: "Verified" }];
  assert.deepEqual(addCandidates(more, members).map((c) => c.contact_id), ["c1", "c4", "gone"]);
});

test("a member list without the own row, as read, says the profile was removed", () => {
  assert.equal(removedFrom([member("o", "owner"), member("m", "member")]), true);
  assert.equal(removedFrom([member("o", "owner"), member("me", "member", { is_me: true })]), false);
  // Nothing read yet, or nothing readable: no such conclusion.
  assert.equal(removedFrom([]), false);
  assert.equal(removedFrom(null), false);
});

test("group messages name their authors, mark failures and unconfirmed keys, and skip empty rows", () => {
  const members = [
    member("m-dina", "member", { mailbox: "mb-1111", display_name: "Дина" }),
    member("m-me", "admin", { mailbox: "mb-3333", is_me: true }),
    member("m-noname-0001", "member", { mailbox: "mb-2222", key_label: "99c278" }),
  ];
  const rows = [
    { message_id: "r1", direction: "in", status: "Fetched", timestamp: 1700000000, body: "привет", author: "mb-1111" },
    { message_id: "r2", direction: "in", status: "Fetched", timestamp: 1700000001, body: "кто", author: "mb-9a8b7c6d5e4f", author_key: "unconfirmed" },
    { message_id: "r3", direction: "out", status: "Failed", timestamp: 1700000002, body: "не ушло" },
    { message_id: "r4", direction: "in", status: "Fetched", timestamp: 1700000003, body: "", author: "mb-1111" },
    { message_id: "r5", direction: "in", status: "Fetched", timestamp: 1700000004, body: "[attachment: фото.png → /m/a.png]", author: "mb-2222" },
    { message_id: "r6", direction: "in", status: "Fetched", timestamp: 1700000005, body: "эхо", author: "mb-3333" },
  ];
  const shown = groupMessages(rows, "g1", members, t, "ru").map(({ id, out, text, author, unconfirmed, state }) => [id, out, text, author, unconfirmed, state?.[0] ?? null]);
  assert.deepEqual(shown, [
    ["r1", false, "привет", "Дина", false, null],
    ["r2", false, "кто", "Контакт № 9a8b7c", true, null],
    ["r3", true, "не ушло", null, false, "failed"],
    ["r5", false, "📎 фото.png", "Контакт № 99c278", false, null],
    ["r6", false, "эхо", "Вы", false, null],
  ]);
  // An author the members no longer hold is named as their contact is.
  const removed = [{ contact_id: "c-dina", alias: "Дина", address: "mb-1111" }];
  assert.equal(groupMessages(rows.slice(0, 1), "g1", members.slice(1), t, "ru", removed)[0].author, "Дина");
  // One's own rows read the one-to-one states up to sent: none is "Delivered".
  const states = ["Sending", "WaitingForNetwork", "Degraded", "AcceptedByRelay", "Acked", "Failed"].map((status, i) =>
    ({ message_id: `o${i}`, direction: "out", status, timestamp: 1700000100 + i, body: "моё" }));
  assert.deepEqual(groupMessages(states, "g1", members, t, "ru").map((m) => m.state[0]),
    ["sending", "waiting", "sent", "sent", "sent", "failed"]);
});

test("the removal lock and the error lines of the groups screens", () => {
  assert.equal(removalPending([{ group_id: "g1", removal_pending: true }], "g1"), true);
  assert.equal(removalPending([{ group_id: "g2", removal_pending: true }, { group_id: "g1" }], "g1"), false);
  assert.equal(removalPending(null, "g1"), false);
  const rows = [
    [new Error(OUTSIDE_SHELL), "Приложение не запущено (браузерный предпросмотр)."],
    ["locked", "Профиль заблокирован. Разблокируйте приложение."],
    ["", "Неизвестная ошибка"],
    ["not-a-member", "not-a-member"],
  ];
  for (const [error, expected] of rows) assert.equal(groupError(error, t), expected, String(error));
});
