// The contacts section's rules that do not touch the page: which rows the list shows and how
// it filters them, avatar letters, what a pasted address, link, card or code is, a contact's
// consent state and whether it may be confirmed, the TavID handle, the
// generation counters of the section's fetches and the one-line text of a failed command.
// DOM-free; `t(key, values)` is the translation function.

import { errorText } from "../frame/model.js";
import { normalisedQuery, sectionError } from "../chats/listModel.js";
import { personName } from "../names.js";

export const ROW_ESTIMATE = 74;
export const FILTER_MS = 200;
export const ALIAS_MAX = 64;

const text = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const blank = (v) => typeof v !== "string" || v.trim() === "";

// The rows of the list: every contact that is not an incoming request.
export const listedContacts = (contacts) =>
  (Array.isArray(contacts) ? contacts : []).filter((c) => c && typeof c === "object" && c.trust_state !== "PendingInbound");

export const contactName = (contact, t) => personName(contact, t);

// The rows whose name or id holds the trimmed, lower-cased query.
export function filterContacts(rows, query, t) {
  const wanted = normalisedQuery(query);
  if (wanted === "") return rows;
  return rows.filter((c) => contactName(c, t).toLowerCase().includes(wanted) || text(c.contact_id).toLowerCase().includes(wanted));
}

// The contact selected after a load: the first listed row, else the first row of all.
export function firstSelectable(contacts) {
  const all = Array.isArray(contacts) ? contacts.filter((c) => c && typeof c === "object") : [];
  const row = all.find((c) => c.trust_state !== "PendingInbound") ?? all[0];
  return row ? text(row.contact_id) : null;
}

// The first letters of the first two words of the name (else of the id), upper-cased.
export function contactLetters(name, id = "") {
  const words = (blank(name) ? text(id) : name).trim().split(/\s+/).filter(Boolean);
  const letters = words.slice(0, 2).map((w) => [...w][0].toUpperCase()).join("");
  return letters || "·";
}

const CARD = /^tavrin:c#[0-9A-Fa-f]{1,128}#[A-Za-z0-9_-]{43}$/;
const MAILBOX = /^mb-(?:req-)?[0-9a-f]{16}$/;
const CODE = /^[23456789ABCDEFGHJKMNPQRSTVWXYZ]{8}$/;

// What the add page's field holds: {kind, value} with kind "empty", "invite" (a contact link),
// "card" (a short card, white space removed), "damaged" (a short card with characters lost),
// "mailbox" (lower-cased), "code" (the eight characters) or "invalid".
export function classifyInput(input) {
  const trimmed = text(input).trim();
  if (trimmed === "") return { kind: "empty", value: "" };
  if (trimmed.startsWith("tavrin:contact#")) return { kind: "invite", value: trimmed };
  if (trimmed.startsWith("tavrin:c#")) {
    const card = trimmed.replace(/\s+/g, "");
    return CARD.test(card) ? { kind: "card", value: card } : { kind: "damaged", value: "" };
  }
  const lower = trimmed.toLowerCase();
  if (MAILBOX.test(lower)) return { kind: "mailbox", value: lower };
  const code = trimmed.replace(/[-_\s]+/g, "").toUpperCase();
  if (CODE.test(code)) return { kind: "code", value: code };
  return { kind: "invalid", value: "" };
}

// A TavID handle as typed: white space and one leading at sign removed.
export const tavidHandle = (input) => text(input).replace(/\s+/g, "").replace(/^@/, "");


// The trust state of the selected contact: its list row first, else its address record.
export const trustOf = (row, address) => text(row?.trust_state) || text(address?.trust_state);

// {state: "pending" | "blocked" | "accepted", verified}.
export function consentOf(row, address, safety) {
  const trust = trustOf(row, address);
  let state = "accepted";
  if (address?.blocked === true || trust === "Blocked") state = "blocked";
  else if (trust === "PendingInbound") state = "pending";
  return { state, verified: trust === "Verified" || safety?.verified === true };
}

// The card's status line.
export function statusKey(consent) {
  if (consent.state === "pending") return "ui.contacts.incomingRequest";
  if (consent.state === "blocked") return "chats.trust.Blocked";
  return consent.verified ? "ui.contacts.verified" : "ui.contactsDesk.accepted";
}

// Whether the safety page offers the confirmation: a number exists, the record is not
// verified, and the contact is an accepted one whose key has not changed.
export const mayConfirm = (safety, trust) => !blank(safety?.number) && safety?.verified !== true && trust === "Unverified";

// An alias as stored: trimmed and cut to 64 characters.
export const aliasOf = (input) => [...text(input).trim()].slice(0, ALIAS_MAX).join("");

// Counters of the section's fetches by kind: an answer applies only while its number is the
// newest of its kind.
export function createGenerations() {
  const newest = new Map();
  return {
    next(kind) {
      const n = (newest.get(kind) ?? 0) + 1;
      newest.set(kind, n);
      return n;
    },
    current: (kind, n) => newest.get(kind) === n,
  };
}

// One line for a failed command of this section.
export function contactError(error, t) {
  const message = errorText(error);
  if (message === "verify-not-allowed") return t("ui.contactsDesk.verifyNotAllowed");
  if (message === "short-card-malformed") return t("ui.contacts.shortCardDamaged");
  return sectionError(error, t);
}

// A short card's look-up refused: no relay of its swarm holds the card (its week on the relays
// is over, or the link names another card) reads as that, not as the relay's code word.
export function cardLookupError(error, t) {
  return errorText(error) === "NotFound" ? t("ui.contacts.shortCardNotOnRelays") : contactError(error, t);
}

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// A prepared share of the own card: {value, qr, expires} (expires: Unix seconds or null), or
// null when the core gave nothing to share.
export function shareOf(form, answer) {
  if (!isObject(answer)) return null;
  if (form === "code") {
    const value = text(answer.code).trim();
    const expires = typeof answer.expires_at === "number" && answer.expires_at > 0 ? answer.expires_at : null;
    return value === "" ? null : { value, qr: "", expires };
  }
  const value = text(answer.token).trim();
  return value === "" ? null : { value, qr: text(answer.qr_svg), expires: null };
}

export const SHARE_FORMS = Object.freeze(["short", "card", "code"]);
