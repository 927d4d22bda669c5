// The message model of a conversation: stored bodies decoded (structured bodies, the core's
// attachment lines, outgoing attachments), folded in two passes into displayed messages (edits
// and deletions by their sender's key, reactions, replies), with each message's delivery state,
// its attachment's state and encryption mark, the consent state of the chat and its route chip.
// DOM-free.

import { stamp, timeOfDay, toMillis } from "../format.js";

const text = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const blank = (v) => typeof v !== "string" || v.trim() === "";
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Marks of an outgoing attachment's row: the core stores the attachment descriptor payload
// itself ("\0TATT01\0" and its JSON); rows marked "MATT01" read the same way.
const OUTGOING_ATTACHMENT_MARKS = ["TATT01", "MATT01"];

const ATTACHMENT_LINE = /^\[attachment: ([\s\S]*?)(?: → ([\s\S]*)\]| — [\s\S]*|\])$/;

// A stored body as {kind, ...}: "text" (text, cid, reply, att), "edit", "del", "react"
// (target, text | emoji), or "plain" (text, att).
export function decodeBody(body) {
  const raw = text(body);
  if (raw.trimStart().startsWith("{")) {
    let value = null;
    try {
      value = JSON.parse(raw);
    } catch {
      value = null;
    }
    if (isObject(value) && value._m === 1 && typeof value.t === "string" && value.t !== "") {
      switch (value.t) {
        case "text": {
          const att = isObject(value.att) ? { name: text(value.att.filename), path: text(value.att.path), failed: false } : null;
          return { kind: "text", text: text(value.text), cid: blank(value.cid) ? null : value.cid, reply: blank(value.reply) ? null : value.reply, att };
        }
        case "edit":
          return { kind: "edit", target: text(value.target), text: text(value.text) };
        case "del":
          return { kind: "del", target: text(value.target) };
        case "react":
          return { kind: "react", target: text(value.target), emoji: text(value.emoji) };
        default:
          return { kind: "plain", text: raw, att: null };
      }
    }
  }
  const line = ATTACHMENT_LINE.exec(raw);
  if (line && raw.startsWith("[attachment: ")) {
    const failed = !raw.endsWith("]") || (line[2] === undefined && raw.includes(" — "));
    return { kind: "plain", text: "", att: { name: line[1], path: line[2] ?? "", failed } };
  }
  if (OUTGOING_ATTACHMENT_MARKS.some((mark) => raw.includes(mark))) {
    let name = "";
    try {
      const meta = JSON.parse(raw.slice(raw.indexOf("{")));
      name = isObject(meta) ? text(meta.filename) : "";
    } catch {
      name = "";
    }
    return { kind: "plain", text: "", att: { name, path: "", failed: false, outgoing: true } };
  }
  return { kind: "plain", text: raw, att: null };
}

const GROUPISH = /^(group|mls|channel):/;

// The key under which a row's edits and deletions count: its direction and its author ("self"
// for our own rows, the chat for incoming rows of a one-to-one chat); null when unknown.
export function senderKey(row, chatId) {
  const direction = row.direction === "out" ? "out" : "in";
  if (!blank(row.author)) return `${direction}:${row.author}`;
  if (direction === "out") return "out:self";
  if (!GROUPISH.test(text(chatId))) return `in:${chatId}`;
  return null;
}

// A voice message is a recording made in the program, named "voice-<hex>.<ext>" ("voice.<ext>"
// on a row that was refused before it was stored); any other audio file is a file under its name.
const TYPES = [
  [/^voice(-[0-9a-f]+)?\.(ogg|wav|opus|m4a|webm)$/i, "voice"],
  [/\.(png|jpe?g|gif|webp|heic|heif)$/i, "image"],
  [/\.(mp4|m4v|mov)$/i, "video"],
];
export const attachmentType = (name) => TYPES.find(([re]) => re.test(text(name)))?.[1] ?? "file";

// The displayed messages of `rows` (oldest first), one per distinct cid.
// `decode` gives a row's decoded body (the page decodes large lists ahead, in slices).
export function buildMessages(rows, chatId, { language = "ru", now = Date.now(), unnamed = "file", decode = (row) => decodeBody(row.body) } = {}) {
  const byCid = new Map();
  const order = [];
  const edits = new Map();
  const deletions = new Set();
  const reactions = new Map();
  const slot = (key, target) => `${key}\u0000${target}`;
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!row) continue;
    const body = decode(row);
    const key = senderKey(row, chatId);
    if (body.kind === "edit" || body.kind === "del") {
      if (key === null) continue;
      if (body.kind === "edit") edits.set(slot(key, body.target), body.text);
      else deletions.add(slot(key, body.target));
      continue;
    }
    if (body.kind === "react") {
      if (body.emoji === "") continue;
      const counts = reactions.get(body.target) ?? new Map();
      counts.set(body.emoji, (counts.get(body.emoji) ?? 0) + 1);
      reactions.set(body.target, counts);
      continue;
    }
    const cid = text(body.kind === "text" && body.cid ? body.cid : row.message_id);
    const existing = byCid.get(cid);
    if (existing) {
      if (existing.senderKey === key) {
        existing.id = row.message_id;
        existing.status = text(row.status);
        existing.reason = text(row.reason);
      }
      continue;
    }
    let att = body.att ? { ...body.att } : null;
    if (att && row.direction === "out" && !blank(row.att_path)) att.path = row.att_path;
    if (att && blank(att.name)) att.name = unnamed;
    const message = {
      id: row.message_id, cid, direction: row.direction === "out" ? "out" : "in", author: text(row.author),
      unconfirmedKey: row.author_key === "unconfirmed", status: text(row.status), reason: text(row.reason),
      time: timeOfDay(row.timestamp, language), stamp: stamp(row.timestamp, language, now), timestamp: row.timestamp,
      text: body.text, edited: false, reactions: [], reply: body.kind === "text" ? body.reply : null, replyText: null,
      type: att ? attachmentType(att.name) : "text", att, senderKey: key,
    };
    byCid.set(cid, message);
    order.push(message);
  }
  const messages = [];
  for (const m of order) {
    if (m.senderKey !== null && deletions.has(slot(m.senderKey, m.cid))) continue;
    const edit = m.senderKey !== null ? edits.get(slot(m.senderKey, m.cid)) : undefined;
    if (edit !== undefined) {
      m.text = edit;
      m.edited = true;
    }
    const counts = reactions.get(m.cid);
    if (counts) m.reactions = [...counts].map(([emoji, n]) => (n > 1 ? `${emoji} ${n}` : emoji));
    messages.push(m);
  }
  for (const m of messages) {
    if (m.reply && byCid.has(m.reply)) m.replyText = byCid.get(m.reply).text;
  }
  return messages;
}

// Delivery states: the proof each status carries and how it reads.
const DELIVERY = Object.freeze({
  LocalDraft: ["local-only", "none", "neutral", "ui.copy.messages.localDraft", "ui.copy.messages.notSentYet"],
  Sending: ["sending", "none", "neutral", "ui.copy.messages.sending", "ui.copy.messages.handingToTheNetwork"],
  Degraded: ["accepted-by-relay", "relay-acceptance", "neutral", "ui.copy.messages.sentNotRedundant", "ui.copy.messages.aRelayAcceptedItStorageRedundancy"],
  AcceptedByRelay: ["stored-by-quorum", "storage-quorum", "neutral", "notif.test.sent", "ui.copy.messages.storedByAQuorumOfRelays"],
  Acked: ["delivered", "device-delivery", "success", "ui.copy.messages.delivered", "ui.copy.messages.theDeviceConfirmedReceipt"],
  Failed: ["failed", "failure", "danger", "chats.sendFailedBubble", "ui.copy.messages.tapToRetry"],
  WaitingForNetwork: ["waiting", "none", "warning", "ui.copy.messages.waitingForNetwork", "ui.copy.messages.waitingForNetworkDetail"],
  Expired: ["expired", "expiry", "warning", "ui.copy.messages.expired", "ui.copy.messages.deliveryWindowElapsed"],
});

// The displayed messages with the line that tells a chat opened by a mailbox alone that the
// contact's key came and the chat is shown under its name now: placed at the time it came, and
// held back while older history that may come before it is still unloaded.
export function withKeyLine(messages, keySince, { hasMore = false, line = "" } = {}) {
  const at = toMillis(keySince);
  if (at === null || at === 0) return messages;
  const index = messages.findIndex((m) => (toMillis(m.timestamp) ?? 0) > at);
  if (index === 0 && hasMore) return messages;
  const notice = { cid: "key-arrived", notice: true, text: line, timestamp: keySince };
  return index < 0 ? [...messages, notice] : [...messages.slice(0, index), notice, ...messages.slice(index)];
}

// How a text on its way reads once the identity was restored on another computer: a contact
// who took the new key hears only that computer, so no relay's acceptance says it will arrive.
const ON_ITS_WAY = new Set(["Sending", "Degraded", "AcceptedByRelay"]);
const FROM_A_SUPERSEDED_COMPUTER = Object.freeze(
  ["may-not-arrive", "none", "warning", "ui.copy.messages.mayNotArrive", "ui.copy.messages.mayNotArriveIdentityElsewhere"]);

// {state, proof, tone, label, detail} of a message; null when it has no delivery state.
// `superseded`: the identity's bundle on the relays is another computer's now.
export function deliveryOf(message, { superseded = false } = {}) {
  const outgoing = message.direction !== "in";
  const row = !outgoing ? DELIVERY.Acked
    : superseded && ON_ITS_WAY.has(message.status) ? FROM_A_SUPERSEDED_COMPUTER : DELIVERY[message.status];
  if (!row) return null;
  const [state, proof, tone, label, detail] = row;
  return { state, proof, tone, label, detail };
}

const SEALED_FILE = /(^|[\\/])attachments[\\/][0-9a-f]{64}\.tavm$/;

// "sent", "ready" or "unavailable".
export function attachmentState(message) {
  const att = message.att;
  if (!att) return null;
  if (message.direction === "out") return blank(att.path) ? "sent" : "ready";
  return att.failed || blank(att.path) ? "unavailable" : "ready";
}

// The encryption mark's key: own, checked on this device, or not confirmed.
export function sealOf(message) {
  if (message.direction === "out") return "chats.att.seal.sender";
  if (attachmentState(message) === "ready" && SEALED_FILE.test(message.att.path)) return "chats.att.seal.verified";
  return "chats.att.seal.unverified";
}

export const CHECK_LABEL = Object.freeze({
  "chats.att.seal.sender": "chats.att.seal.sender",
  "chats.att.seal.verified": "chats.att.check.verified",
  "chats.att.seal.unverified": "chats.att.check.unverified",
});

export const previewable = (message) => ["image", "voice", "video"].includes(message.type);

// The kind label of an attachment: the kind and the mark, or the mark alone for a voice note.
export function kindLabel(message, t) {
  const seal = t(sealOf(message));
  return message.type === "voice" ? seal : `${t(`chats.att.kind.${message.type}`)} · ${seal}`;
}

// The consent state of a chat: pending (with the request and contact ids), blocked or accepted.
export function consentOf(chat) {
  if (chat?.trust_state === "PendingInbound") {
    return { state: "pending", requestId: chat.chat_id, contactId: chat.contact_id || chat.chat_id };
  }
  if (chat?.trust_state === "Blocked") return { state: "blocked" };
  return { state: "accepted" };
}

export const CONSENT_TEXT = Object.freeze({
  pending: ["chats.trust.PendingInbound", "ui.copy.messages.thisContactRequestedToMessageYou"],
  accepted: ["ui.copy.messages.accepted", "ui.copy.messages.youCanExchangeMessages"],
  blocked: ["chats.trust.Blocked", "ui.copy.messages.thisContactIsBlocked"],
});

const ROUTE_STATES = new Set(["direct", "building", "protected", "unavailable", "stale"]);
const ROUTE_TONES = Object.freeze({ protected: "success", unavailable: "danger", building: "warning", stale: "warning", direct: "neutral" });
const ROUTE_LABELS = Object.freeze({
  standard: "ui.app.standardRoute", "onion-only": "ui.app.onionOnly",
  direct: "ui.app.direct", building: "ui.app.building", protected: "ui.copy.shell.protected", stale: "ui.copy.shell.stale",
  unavailable: "ui.path.unavailable",
});

// The route chip of a room: main rooms route directly, Vazovo rooms over onion only.
export function routeChip(roomKind) {
  return roomKind === "ghost"
    ? { roomKind, policy: "onion-only", state: "building", detail: "ui.chats.verifiedOnionRouteWiringLandsWith" }
    : { roomKind: "main", policy: "standard", state: "direct", detail: null };
}

export function chipValid(chip) {
  if (!chip || !["main", "ghost"].includes(chip.roomKind)) return false;
  if (!["standard", "onion-only"].includes(chip.policy) || !ROUTE_STATES.has(chip.state)) return false;
  if (chip.policy === "onion-only" && chip.state === "direct") return false;
  return chip.roomKind !== "ghost" || chip.policy === "onion-only";
}

// {label, tone, detail} of a chip; an invalid one reads as the unavailable route.
export function chipText(chip, t) {
  if (!chipValid(chip)) return { label: t("chats.sendFail.noRoute.title"), tone: "danger", detail: "" };
  return { label: `${t(ROUTE_LABELS[chip.policy])} · ${t(ROUTE_LABELS[chip.state])}`, tone: ROUTE_TONES[chip.state], detail: chip.detail ? t(chip.detail) : "" };
}

// Header letters: the first characters of the first two words of letters or digits, skipping
// the word "DEMO".
export function headerLetters(name) {
  const words = text(name).split(/[^\p{L}\p{N}]+/u).filter((w) => w !== "" && w !== "DEMO");
  return words.slice(0, 2).map((w) => [...w][0].toUpperCase()).join("") || "·";
}

// A message's text for the earlier-statuses list: cut to 47 characters and "…" past 48.
export function shortText(message) {
  const value = message.att ? message.att.name : message.text;
  const chars = [...text(value)];
  return chars.length > 48 ? `${chars.slice(0, 47).join("")}…` : chars.join("");
}
