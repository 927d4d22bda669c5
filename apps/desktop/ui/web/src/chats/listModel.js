// The conversation list's rules that do not touch the page: avatar letters, previews, time
// labels, which rows show in which order under which filter (named as names.js names people),
// the rows of message-search hits, what a request card says of its sender beside the name, and
// the one-line text of a failed command. DOM-free; `t(key, values)` is the translation function.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { dayLabel } from "../format.js";
import { groupChatId } from "../groups/model.js";
import { personName } from "../names.js";

export const FILTERS = Object.freeze(["all", "personal", "group", "channel"]);
export const ROW_HEIGHT = Object.freeze({ desktop: 77, phone: 76 });
export const NAME_FILTER_MS = 200;
export const MESSAGE_SEARCH_MS = 300;
export const MESSAGE_SEARCH_MIN = 2;

const CHAT_FIELDS = Object.freeze([
  "chat_id", "contact_id", "trust_state", "updated_at", "last_message_at", "preview", "preview_kind",
  "preview_body", "preview_out", "unread", "display_name", "avatar_img", "alias", "key_label", "address", "key_since",
  "names_contact",
]);
const HIDDEN_TRUST = new Set(["PendingInbound", "Blocked"]);
const blank = (v) => typeof v !== "string" || v.trim() === "";
const text = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

// Whether a new `list_chats` answer may keep the old list object (nothing re-renders).
export function sameChats(previous, next) {
  if (!Array.isArray(previous) || !Array.isArray(next) || previous.length !== next.length) return false;
  return previous.every((a, i) => {
    const b = next[i];
    return a && b && CHAT_FIELDS.every((f) => Object.is(a[f], b[f])) && String(a.member_of) === String(b.member_of);
  });
}

// A request from someone a group of this profile lists among its members (one it is joining,
// say, whose members each write to a new member): the groups, instead of a stranger's request.
// Null for any other request.
export function requestGroups(chat, t) {
  const groups = (Array.isArray(chat?.member_of) ? chat.member_of : []).filter((g) => !blank(g));
  if (groups.length === 0) return null;
  return t("ui.chats.requestFromGroupMember", { groups: groups.map((name) => t("ui.chats.quoted", { text: name })).join(", ") });
}

// The warning of a request whose card gives the mailbox of a contact already known here: it
// writes with a key that contact never showed, so the person hears whose mailbox it names and
// that only the safety number tells whether it is them. Null for any other request.
export function requestNamesContact(chat, chats, t) {
  if (blank(chat?.names_contact)) return null;
  const known = (Array.isArray(chats) ? chats : []).find((c) => c?.contact_id === chat.names_contact);
  return t("ui.chats.requestNamesContact", { name: personName(known ?? { contact_id: chat.names_contact }, t) });
}

// Avatar letters: the first letters of the first two words that begin with a letter (one for
// a group), upper-cased; "·" when there is none.
export function avatarLetters(name, group = false) {
  const words = text(name).split(/\s+/).filter((w) => /^\p{L}/u.test(w));
  const letters = words.slice(0, group ? 1 : 2).map((w) => [...w][0].toUpperCase()).join("");
  return letters || "·";
}

const PREVIEW_KINDS = Object.freeze({
  voice: (chat, t) => `🎤 ${t("chats.att.kind.voice")}`,
  file: (chat, t) => `📎 ${blank(chat.preview_body) ? t("chats.att.unnamed") : chat.preview_body}`,
  react: (chat, t) => `👍 ${t("chats.previewReact")}`,
  del: (chat, t) => `🗑 ${t("chats.previewDeleted")}`,
  profile: (chat, t) => `👤 ${t("chats.previewProfile")}`,
  text: (chat) => text(chat.preview_body),
});

export function previewText(chat, t) {
  if (chat?.preview_kind === undefined || chat?.preview_kind === null) return text(chat?.preview);
  const kind = PREVIEW_KINDS[chat.preview_kind];
  if (!kind) return "";
  return `${chat.preview_out === true ? `${t("groups.you")}: ` : ""}${kind(chat, t)}`;
}

// A missing time, or one not after the epoch, has no label.
export function timeLabel(time, language, t, now = Date.now()) {
  const label = dayLabel(typeof time === "number" && time > 0 ? time : Number.NaN, language, now);
  switch (label.kind) {
    case "today":
      return label.time;
    case "yesterday":
      return t("ui.chats.yesterday");
    case "weekday":
    case "date":
      return label.text;
    default:
      return "";
  }
}

export const activityTime = (chat) =>
  typeof chat.last_message_at === "number" && chat.last_message_at > 0 ? chat.last_message_at : Number(chat.updated_at) || 0;

// Personal rows: neither pending nor blocked, newest activity first, ties in answer order.
export function personalChats(chats) {
  const rows = (Array.isArray(chats) ? chats : []).filter((c) => c && !HIDDEN_TRUST.has(c.trust_state));
  return rows
    .map((chat, index) => ({ chat, index, at: activityTime(chat) }))
    .sort((a, b) => b.at - a.at || a.index - b.index)
    .map((r) => r.chat);
}

export const pendingRequests = (chats) =>
  (Array.isArray(chats) ? chats : []).filter((c) => c && c.trust_state === "PendingInbound");

export const normalisedQuery = (query) => text(query).trim().toLowerCase();

// The list's rows: {kind: "personal" | "group", id, name, chat | group}. Only what filtering
// needs is worked out here; rowFace() gives the rest for the rows that are drawn.
export function listRows({ chats, groups, filter, query, t, hasGroups = true }) {
  if (filter === "channel") return [];
  const wanted = normalisedQuery(query);
  const rows = [];
  if (filter !== "group") {
    for (const chat of personalChats(chats)) rows.push({ kind: "personal", id: text(chat.chat_id), name: personName(chat, t), chat });
  }
  if (filter !== "personal" && hasGroups) {
    for (const group of Array.isArray(groups) ? groups : []) {
      if (group) rows.push({ kind: "group", id: text(group.group_id), name: blank(group.name) ? t("ui.chats.groupRow") : group.name, group });
    }
  }
  return wanted === "" ? rows : rows.filter((r) => r.name.toLowerCase().includes(wanted));
}

// The rows of message-search hits, each a group row when its chat is a listed group: the hit
// names the group by its id or by the chat its history is kept under.
export function hitRows({ hits, chats, groups, t }) {
  const listed = (Array.isArray(groups) ? groups : []).filter(Boolean);
  const groupsById = new Map(listed.flatMap((g) => [[text(g.group_id), g], [groupChatId(text(g.group_id)), g]]));
  const chatsById = new Map((Array.isArray(chats) ? chats : []).filter(Boolean).map((c) => [text(c.chat_id), c]));
  return (Array.isArray(hits) ? hits : []).filter(Boolean).map((hit, index) => {
    const group = groupsById.get(text(hit.chat_id));
    const id = group ? text(group.group_id) : text(hit.chat_id);
    const chat = chatsById.get(id);
    const name = (!blank(group?.name) && group.name) || (chat && personName(chat, t)) || (!blank(hit.display_name) && hit.display_name) || t("ui.chats.groupRow");
    return { kind: group ? "group" : "personal", id, key: `hit:${index}:${id}`, name, chat, group, hit };
  });
}

// What a drawn row shows besides its name: avatar letters, preview, time label, unread count.
export function rowFace(row, language, t, now = Date.now()) {
  const group = row.kind === "group";
  const letters = avatarLetters(row.name, group);
  if (row.hit) return { letters, preview: text(row.hit.snippet), time: timeLabel(row.hit.timestamp, language, t, now), unread: "" };
  if (group) return { letters, preview: t("ui.chats.groupRow"), time: "", unread: "" };
  const chat = row.chat;
  return {
    letters, preview: previewText(chat, t), time: timeLabel(activityTime(chat), language, t, now),
    unread: Number(chat.unread) > 0 ? String(chat.unread) : "",
  };
}

export const requestCount = (chats, invites) =>
  pendingRequests(chats).length + (Array.isArray(invites) ? invites.length : 0);

export const cardNumber = (index) => String(index + 1).padStart(2, "0");

// One line for a failed command of this section.
export function sectionError(error, t) {
  const message = errorText(error);
  if (message === OUTSIDE_SHELL) return t("ui.channels.onlyAvailableInsideTheApp");
  if (message === "locked") return t("ui.calls.profileIsLocked");
  if (message === "") return t("ui.calls.unknownError");
  return coreText(message);
}
