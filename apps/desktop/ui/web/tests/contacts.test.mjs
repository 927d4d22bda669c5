import assert from "node:assert/strict";
import { test } from "node:test";

import { OUTSIDE_SHELL } from "../src/backend/adapter.js";
import {
  aliasOf, cardLookupError, classifyInput, consentOf, contactError, contactLetters, createGenerations, filterContacts, firstSelectable, listedContacts, mayConfirm,
  shareOf, statusKey, tavidHandle,
} from "../src/contacts/model.js";
import { shortMailbox } from "../src/names.js";
import { createTranslator } from "../src/i18n/translate.js";
import { dictionaries } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;

const KEY43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_6";

test("the add field is read as a link, a short card, a mailbox, an invite code or nothing usable", () => {
  assert.equal(KEY43.length, 43);
  const rows = [
    ["", { kind: "empty", value: "" }],
    ["   \n ", { kind: "empty", value: "" }],
    ["abcd 2345", { kind: "code", value: "ABCD2345" }],
    ["ABCD-2340", { kind: "invalid", value: "" }],
    ["abcd_23-45", { kind: "code", value: "ABCD2345" }],
    ["ABCD-2345-", { kind: "code", value: "ABCD2345" }],
    ["ABCDI234", { kind: "invalid", value: "" }],
    ["ABCD23456", { kind: "invalid", value: "" }],
    ["MB-REQ-0123456789ABCDEF", { kind: "mailbox", value: "mb-req-0123456789abcdef" }],
    ["  mb-0123456789abcdef ", { kind: "mailbox", value: "mb-0123456789abcdef" }],
    ["mb-0123456789abcde", { kind: "invalid", value: "" }],
    ["mb-0123456789abcdeg", { kind: "invalid", value: "" }],
    [" tavrin:contact#eyJ2IjoxfQ ", { kind: "invite", value: "tavrin:contact#eyJ2IjoxfQ" }],
    [`tavrin:c#0a1B2c#${KEY43}`, { kind: "card", value: `tavrin:c#0a1B2c#${KEY43}` }],
    [`tavrin:c#0a1B\n2c#${KEY43.slice(0, 20)}\r\n ${KEY43.slice(20)}`, { kind: "card", value: `tavrin:c#0a1B2c#${KEY43}` }],
    [`tavrin:c#0a1B2c#${KEY43.slice(1)}`, { kind: "damaged", value: "" }],
    [`tavrin:c#0a1B2c#${KEY43}x`, { kind: "damaged", value: "" }],
    [`tavrin:c##${KEY43}`, { kind: "damaged", value: "" }],
    [`tavrin:c#${"f".repeat(128)}#${KEY43}`, { kind: "card", value: `tavrin:c#${"f".repeat(128)}#${KEY43}` }],
    [`tavrin:c#${"f".repeat(129)}#${KEY43}`, { kind: "damaged", value: "" }],
    [`tavrin:c#0g#${KEY43}`, { kind: "damaged", value: "" }],
    [`tavrin:c#0a#${KEY43.slice(0, 42)}+`, { kind: "damaged", value: "" }],
    ["https://example.org", { kind: "invalid", value: "" }],
  ];
  for (const [input, expected] of rows) assert.deepEqual(classifyInput(input), expected, JSON.stringify(input));
});

test("the list leaves out incoming requests, filters by name or id and selects the first listed row", () => {
  const contacts = [
    { contact_id: "c-req", trust_state: "PendingInbound", display_name: "Запрос" },
    { contact_id: "c-anna", trust_state: "Verified", display_name: "Анна Петрова", alias: "" },
    { contact_id: "c-boris", trust_state: "Blocked", display_name: "Boris", alias: "Боря" },
    null,
  ];
  const listed = listedContacts(contacts);
  assert.deepEqual(listed.map((c) => c.contact_id), ["c-anna", "c-boris"]);
  const rows = [["", ["c-anna", "c-boris"]], ["  АННА ", ["c-anna"]], ["боря", ["c-boris"]], ["Boris", ["c-boris"]], ["петрова", ["c-anna"]], ["xyz", []]];
  for (const [query, ids] of rows) assert.deepEqual(filterContacts(listed, query, t).map((c) => c.contact_id), ids, query);
  assert.equal(firstSelectable(contacts), "c-anna");
  assert.equal(firstSelectable([{ contact_id: "only", trust_state: "PendingInbound" }]), "only");
  assert.equal(firstSelectable([]), null);
  const letters = [[["Анна Петрова Сергеевна"], "АП"], [["42 друга"], "4Д"], [["", "abc def"], "AD"], [["  "], "·"]];
  for (const [args, expected] of letters) assert.equal(contactLetters(...args), expected, JSON.stringify(args));
});

test("consent and status follow the address record's block flag, then the trust state", () => {
  const rows = [
    [{ trust_state: "Unverified" }, { blocked: true }, null, "blocked", false, "chats.trust.Blocked"],
    [{ trust_state: "PendingInbound" }, null, null, "pending", false, "ui.contacts.incomingRequest"],
    [null, { trust_state: "Blocked" }, null, "blocked", false, "chats.trust.Blocked"],
    [{ trust_state: "Verified" }, { trust_state: "Unverified" }, null, "accepted", true, "ui.contacts.verified"],
    [{ trust_state: "Unverified" }, null, { verified: true }, "accepted", true, "ui.contacts.verified"],
    [{ trust_state: "IdentityChanged" }, null, null, "accepted", false, "ui.contactsDesk.accepted"],
    [null, null, null, "accepted", false, "ui.contactsDesk.accepted"],
  ];
  for (const [row, address, safety, state, verified, key] of rows) {
    const consent = consentOf(row, address, safety);
    assert.deepEqual(consent, { state, verified }, JSON.stringify([row, address, safety]));
    assert.equal(statusKey(consent), key);
  }
});

test("the confirmation is offered only for an unverified contact with a number", () => {
  const rows = [
    [{ number: "1234 5678" }, "Unverified", true],
    [{ number: "1234 5678" }, "Verified", false],
    [{ number: "1234 5678" }, "IdentityChanged", false],
    [{ number: "1234 5678", verified: true }, "Unverified", false],
    [{ number: "  " }, "Unverified", false],
    [null, "Unverified", false],
  ];
  for (const [safety, trust, expected] of rows) assert.equal(mayConfirm(safety, trust), expected, JSON.stringify([safety, trust]));
});

test("aliases, handles, mailboxes and shares are cut and trimmed as shown", () => {
  assert.equal(aliasOf(` ${"я".repeat(70)} `), "я".repeat(64));
  assert.equal(aliasOf("   "), "");
  assert.equal(aliasOf("😀".repeat(65)), "😀".repeat(64));
  assert.equal(tavidHandle(" @@al ice "), "@alice");
  assert.equal(shortMailbox("mb-0123456789abcdef"), "mb-0123456789abcdef");
  assert.equal(shortMailbox("mb-req-0123456789abcdef"), "mb-req-012…abcdef");
  assert.deepEqual(shareOf("short", { token: " tavrin:c#1#x ", qr_svg: "<svg/>" }), { value: "tavrin:c#1#x", qr: "<svg/>", expires: null });
  assert.deepEqual(shareOf("code", { code: "ABCD2345", expires_at: 1700000000 }), { value: "ABCD2345", qr: "", expires: 1700000000 });
  assert.deepEqual(shareOf("code", { code: "ABCD2345", expires_at: 0 }), { value: "ABCD2345", qr: "", expires: null });
  assert.equal(shareOf("card", { token: "  " }), null);
  assert.equal(shareOf("code", "ABCD2345"), null);
});

test("an answer applies only while its fetch is the newest of its kind", () => {
  const gens = createGenerations();
  const first = gens.next("address");
  const safety = gens.next("safety");
  const second = gens.next("address");
  assert.equal(gens.current("address", first), false);
  assert.equal(gens.current("address", second), true);
  assert.equal(gens.current("safety", safety), true);
});

test("refusals read as the section's own words", () => {
  const rows = [
    ["verify-not-allowed", "Сверить можно только принятый контакт без смены ключа."],
    ["short-card-malformed", t("ui.contacts.shortCardDamaged")],
    [new Error(OUTSIDE_SHELL), t("ui.channels.onlyAvailableInsideTheApp")],
    ["locked", t("ui.calls.profileIsLocked")],
    ["", t("ui.calls.unknownError")],
    ["Контакт не найден", "Контакт не найден"],
  ];
  for (const [error, expected] of rows) assert.equal(contactError(error, t), expected, String(error));
});

test("a short card no relay holds reads as that; its look-up's other refusals as any other", () => {
  const rows = [
    ["NotFound", t("ui.contacts.shortCardNotOnRelays")],
    [new Error("NotFound"), t("ui.contacts.shortCardNotOnRelays")],
    ["short-card-malformed", t("ui.contacts.shortCardDamaged")],
    ["не удалось расшифровать карточку (повреждена/не та ссылка)", "не удалось расшифровать карточку (повреждена/не та ссылка)"],
    ["RelayUnavailable", "RelayUnavailable"],
  ];
  for (const [error, expected] of rows) assert.equal(cardLookupError(error, t), expected, String(error));
});
