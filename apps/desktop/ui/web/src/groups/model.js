// The groups screens' rules that do not touch the page: member order, shortened member ids,
// who may remove whom, the contacts that may be added, the displayed messages of a group
// conversation with their authors (named as names.js names people), and the one-line text of a
// failed command. DOM-free; `t(key, values)` is the translation function.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { buildMessages } from "../chats/messages.js";
import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { authorName } from "../names.js";

export const MESSAGE_ESTIMATE = 80;
export const SHORT_ID_AFTER = 14;

const text = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const blank = (v) => typeof v !== "string" || v.trim() === "";
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const ROLE_RANK = Object.freeze({ owner: 0, admin: 1, member: 2 });
const ROLE_KEYS = Object.freeze({ owner: "groups.role.owner", admin: "ui.groups.admin", member: "groups.role.member" });
const NOT_ADDABLE = new Set(["PendingInbound", "Blocked"]);

export const groupChatId = (groupId) => `group:${groupId}`;

// A member id longer than 14 characters: its first 6, "…" and its last 4.
export function shortMemberId(id) {
  const value = [...text(id)];
  return value.length <= SHORT_ID_AFTER ? value.join("") : `${value.slice(0, 6).join("")}…${value.slice(-4).join("")}`;
}

const rankOf = (member) => ROLE_RANK[member.role] ?? ROLE_RANK.member;

// Owner first, then admins, then members; the own row first within its role; otherwise in
// the order the core gave.
export function sortMembers(members) {
  return (Array.isArray(members) ? members : []).filter(isObject)
    .map((member, index) => ({ member, index }))
    .sort((a, b) => rankOf(a.member) - rankOf(b.member) || (b.member.is_me === true) - (a.member.is_me === true) || a.index - b.index)
    .map((r) => r.member);
}

export const roleKey = (role) => ROLE_KEYS[role] ?? ROLE_KEYS.member;

export const ownMember = (members) => (Array.isArray(members) ? members : []).find((m) => isObject(m) && m.is_me === true) ?? null;

// Whether the own member row may remove and add members.
export function isManager(members) {
  const me = ownMember(members);
  return me !== null && (me.role === "owner" || me.role === "admin");
}

// Whether a row shows a remove button for a manager: never the own row, never the owner.
export const removable = (member) => member.is_me !== true && member.role !== "owner";

// The contacts that may be added: listed with an id, not members now, neither requests nor
// blocked and not one of the profile's own identities. A member the group removed earlier is
// one of them: adding them back makes them a member again.
export function addCandidates(contacts, members) {
  const inGroup = new Set((Array.isArray(members) ? members : []).filter(isObject).map((m) => text(m.member_id)));
  return (Array.isArray(contacts) ? contacts : []).filter((c) =>
    isObject(c) && !blank(c.contact_id) && !inGroup.has(c.contact_id) && !NOT_ADDABLE.has(c.trust_state)
    && c.own_identity !== true);
}

// Whether the member list, as read, no longer holds this profile's row: the owner removed it.
// An empty or unread list says nothing.
export const removedFrom = (members) => Array.isArray(members) && members.some(isObject) && ownMember(members) === null;

// What one's own group row shows: the one-to-one states up to sent, [data-state, label]. No
// member tells that they received a message, so none reads "Delivered".
const GROUP_STATES = Object.freeze({
  Sending: ["sending", "ui.copy.messages.sending"],
  WaitingForNetwork: ["waiting", "ui.copy.messages.waitingForNetwork"],
  Degraded: ["sent", "notif.test.sent"],
  AcceptedByRelay: ["sent", "notif.test.sent"],
  Acked: ["sent", "notif.test.sent"],
  Failed: ["failed", "chats.sendFailedBubble"],
});

// The displayed messages of a group's history rows (oldest first): {id, out, text, time,
// author, unconfirmed, state}, state being [data-state, label] of one's own row (null for
// another's); rows with neither text nor attachment are left out. Authors are named from the
// members, else from the contacts (authorName).
export function groupMessages(rows, groupId, members, t, language, contacts = []) {
  const built = buildMessages(rows, groupChatId(groupId), { language, unnamed: t("chats.att.unnamed") });
  const shown = [];
  for (const m of built) {
    const body = m.att ? `📎 ${m.att.name}` : text(m.text);
    if (body === "") continue;
    const out = m.direction === "out";
    shown.push({
      id: text(m.cid) || text(m.id), out, text: body, time: m.time,
      author: out ? null : authorName(m.author, members, t, contacts), unconfirmed: !out && m.unconfirmedKey,
      state: out ? GROUP_STATES[m.status] ?? null : null,
    });
  }
  return shown;
}

// Whether the list of groups marks this group's removal as waiting for the owner.
export const removalPending = (groups, groupId) =>
  (Array.isArray(groups) ? groups : []).some((g) => isObject(g) && g.group_id === groupId && g.removal_pending === true);

// One line for a failed command of the groups screens.
export function groupError(error, t) {
  const message = errorText(error);
  if (message === OUTSIDE_SHELL) return t("groups.err.preview");
  if (message === "locked") return t("groups.err.locked");
  if (message === "") return t("groups.err.unknown");
  return coreText(message);
}
