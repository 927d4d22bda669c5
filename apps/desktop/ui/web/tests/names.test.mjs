import assert from "node:assert/strict";
import { test } from "node:test";

import { createTranslator } from "../src/i18n/translate.js";
import { authorName, memberName, personName, shortMailbox } from "../src/names.js";
import { dictionaries } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;
const en = (key, values) => i18n.translateIn("en", key, values);

test("a person is named by alias, profile name, the account's key, then the address not yet confirmed", () => {
  const rows = [
    [{ alias: "Аня", display_name: "Anna", key_label: "255ec9", contact_id: "inbox-abcdef12" }, "Аня"],
    [{ alias: "  ", display_name: "Anna", key_label: "255ec9", contact_id: "x" }, "Anna"],
    // The key's short form wins over every id the person is filed under.
    [{ contact_id: "mb-req-2c989b825ac13c72", key_label: "255ec9", address: "mb-req-2c989b825ac13c72" }, "Контакт № 255ec9"],
    [{ contact_id: "inbox-abcdef12", key_label: "255ec9" }, "Контакт № 255ec9"],
    // No key yet: the address the contact was made from, and that it is not confirmed.
    [{ contact_id: "mb-29cd13f0a1b2c3d4", address: "mb-29cd13f0a1b2c3d4" }, "mb-29cd13f0a1b2c3d4 · ещё не подтверждён"],
    [{ contact_id: "mb-req-0123456789abcdef" }, "mb-req-012…abcdef · ещё не подтверждён"],
    [{ contact_id: "c1", address: "MB-29CD13F0A1B2C3D4 " }, "MB-29CD13F0A1B2C3D4 · ещё не подтверждён"],
    // Neither key nor address: a number from the id.
    [{ contact_id: "inbox-ABCDEF12" }, "Контакт № abcdef"],
    [{ contact_id: "", chat_id: "chat-a1b2c3d4" }, "Контакт № a1b2c3"],
    [{ contact_id: "abc" }, "Контакт"],
  ];
  for (const [person, expected] of rows) assert.equal(personName(person, t), expected, JSON.stringify(person));
  assert.equal(personName({ address: "mb-29cd13f0a1b2c3d4" }, en), "mb-29cd13f0a1b2c3d4 · not confirmed yet");
  assert.equal(shortMailbox("mb-0123456789abcdef"), "mb-0123456789abcdef");
  assert.equal(shortMailbox("mb-req-0123456789abcdef"), "mb-req-012…abcdef");
});

// The same account as a chat row, a contact row and a group member gives one text, whatever id
// each is filed under; a member's own mailbox stands in while this profile has no key of theirs.
test("one account reads alike in the chat list, the contacts and a group", () => {
  const chat = { chat_id: "mb-req-1", contact_id: "mb-req-1", key_label: "99c278", address: "mb-req-1" };
  const contact = { contact_id: "mb-req-1", key_label: "99c278", address: "mb-req-1" };
  const members = [
    { member_id: "inbox-99c2780000000000", mailbox: "mb-anna", role: "owner", is_me: false, display_name: "", key_label: "99c278" },
    { member_id: "mb-00b0000000000874b", mailbox: "mb-00b0000000000874b", role: "member", is_me: false, display_name: "", key_label: "" },
    { member_id: "mb-me", mailbox: "mb-me", role: "member", is_me: true, display_name: "Вы", key_label: "" },
  ];
  const name = personName(chat, t);
  assert.equal(name, "Контакт № 99c278");
  assert.equal(personName(contact, t), name);
  assert.equal(memberName(members[0], t), name);
  assert.equal(authorName("mb-anna", members, t), name);
  assert.equal(memberName(members[1], t), "mb-00b0000000000874b · ещё не подтверждён");
  assert.equal(authorName("mb-00b0000000000874b", members, t), memberName(members[1], t));
  assert.equal(memberName(members[2], t), "Вы");
  assert.equal(authorName("mb-me", members, t), "Вы");
  // An author who is no member (one the group removed since) is the contact reached at that
  // mailbox, as everywhere else; with no such contact, a number from the mailbox, never the
  // mailbox marked as not confirmed: the group held the author's key when the message came.
  const removed = [{ contact_id: "mb-req-2", alias: "Вера", address: "mb-9a8b7c6d5e4f3a2b " }];
  assert.equal(authorName("mb-9a8b7c6d5e4f3a2b", members, t, removed), "Вера");
  assert.equal(authorName("mb-9a8b7c6d5e4f3a2b", members, t, [contact]), "Контакт № 9a8b7c");
  assert.equal(authorName("mb-9a8b7c6d5e4f3a2b", members, t), "Контакт № 9a8b7c");
  assert.equal(authorName("mb-9a8b7c6d5e4f3a2b", members, en), "Contact #9a8b7c");
  // A member's name wins over a contact's that claims the same mailbox.
  assert.equal(authorName("mb-anna", members, t, [{ alias: "Чужая", address: "mb-anna" }]), name);
  assert.equal(authorName("", members, t), "Контакт");
});
