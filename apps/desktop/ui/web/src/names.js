// How the page names a person: one text for one account on every screen that shows them (the
// card while adding, the request card, the chat list and header, the contact list, the group's
// members and the authors over its messages, notifications). The alias the user gave, else the
// profile name the person sent, else the short form of the account's identity key that the core
// gives, else, while no key is known, the address the contact was made from marked as not yet
// confirmed. DOM-free; `t(key, values)` is the translation function.

const text = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const blank = (v) => typeof v !== "string" || v.trim() === "";

// The short number of an id: one leading "letters-" or "letters:" stripped, the first six
// characters, lower-cased when the rest is hexadecimal; null when fewer than four remain.
export function contactNumber(id) {
  const rest = text(id).replace(/^[A-Za-z]+[-:]/, "");
  const head = rest.slice(0, 6);
  if (head.length < 4) return null;
  return /^[0-9a-fA-F]{6,}$/.test(rest) ? head.toLowerCase() : head;
}

// A mailbox as a line shows it: up to 20 characters as is, else its head and tail.
export function shortMailbox(mailbox) {
  const value = text(mailbox);
  return [...value].length <= 20 ? value : `${value.slice(0, 10)}…${value.slice(-6)}`;
}

const isMailbox = (value) => /^mb-/i.test(text(value).trim());

// {alias, display_name, key_label, address, contact_id | chat_id} as the core gives a chat, a
// contact or a group member's contact.
export function personName(person, t) {
  if (!blank(person?.alias)) return person.alias;
  if (!blank(person?.display_name)) return person.display_name;
  if (!blank(person?.key_label)) return t("ui.chats.contactNumbered", { id: person.key_label });
  const address = [person?.address, person?.contact_id, person?.chat_id].find(isMailbox);
  if (address) return t("ui.chats.addressUnconfirmed", { address: shortMailbox(address.trim()) });
  return numberedName(person?.contact_id || person?.chat_id, t);
}

const numberedName = (id, t) => {
  const number = contactNumber(id);
  return number === null ? t("chats.contact") : t("ui.chats.contactNumbered", { id: number });
};

// A group member: "You" for the own row, else the name of the member's contact, else the
// member's mailbox as an address not yet confirmed.
export function memberName(member, t) {
  if (member?.is_me === true) return t("groups.you");
  return personName({ display_name: member?.display_name, key_label: member?.key_label, address: member?.mailbox }, t);
}

// The name over an incoming group message: the member whose mailbox wrote it, else the contact
// reached at that mailbox (a member the group removed since), else a number from the mailbox.
// Not the mailbox marked as not confirmed: the message came under the key the group held for
// its author then, which the group forgets with the member.
export function authorName(author, members, t, contacts = []) {
  const member = (Array.isArray(members) ? members : []).find((m) => m && !blank(m.mailbox) && m.mailbox === author);
  if (member) return memberName(member, t);
  const contact = (Array.isArray(contacts) ? contacts : []).find((c) => c && !blank(c.address) && c.address.trim() === author);
  return contact ? personName(contact, t) : numberedName(text(author), t);
}
