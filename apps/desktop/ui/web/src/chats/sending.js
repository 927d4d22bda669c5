// The composer's rules that do not touch the page: when the user may write and record, the
// outgoing text body and its client id, the attempt tracker behind resending, the one
// send-failure card for the open chat, and the send readiness that the relay health gives.
// DOM-free; cards and readiness carry dictionary keys with their values.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { chipValid } from "./messages.js";

// --- composing -------------------------------------------------------------------------------

export function routeAcceptable(chip) {
  if (!chipValid(chip)) return false;
  if (chip.roomKind === "main" && chip.policy === "standard" && (chip.state === "direct" || chip.state === "protected")) return true;
  return chip.policy === "onion-only" && chip.state === "protected";
}

export const mayCompose = ({ consent, chip, messagesAllowed, hold }) =>
  consent === "accepted" && routeAcceptable(chip) && messagesAllowed === true && !hold;

export const mayRecord = (facts) => mayCompose(facts) && facts.chip.roomKind === "main" && facts.chip.state === "direct";

export const clientId = (random = Math.random, now = Date.now) => `c${random().toString(36).slice(2)}${now().toString(36)}`;

export const textBody = (text, cid) => JSON.stringify({ _m: 1, t: "text", text, cid });

// --- resending -------------------------------------------------------------------------------

export const RESEND_KINDS = Object.freeze(["text", "file", "voice"]);

// The last attempt of the page, one at a time. `senders` maps a kind to the function that sends
// it again: text(chatId, text), file(chatId, path), voice(chatId, bytes, ext).
export function createAttemptTracker(now = Date.now) {
  let last = null;
  return {
    last: () => last,
    record(chatId, kind, payload) {
      if (!chatId) throw "попытка отправки без чата — повторять было бы некуда";
      if (!RESEND_KINDS.includes(kind)) throw `неизвестный вид отправки «${kind}»: повтор молча не сработал бы`;
      last = { chatId, kind, payload, at: now() };
      return last;
    },
    belongsTo: (chatId) => last !== null && last.chatId === chatId,
    async resend(chatId, senders) {
      if (last === null || last.chatId !== chatId) throw "повторять нечего: попытки отправки для этого чата не осталось";
      const send = senders[last.kind];
      if (typeof send !== "function") throw `нечем повторить отправку вида «${last.kind}»`;
      return send(last.chatId, last.payload);
    },
  };
}

// A stored outgoing row sent again under its own id: a file from its kept copy, a text from
// its journalled body.
export const resendRow = (backend, chatId, m) => (m.att ? backend.resendFile(chatId, m.id) : backend.retryMessage(chatId, m.id));

// The rows a contact's changed key held back: what the key-changed card sends once the key is
// taken, when the refused attempt was not made on this page (the chat left and opened again,
// the program started again, or a row's own Retry refused).
export const heldBackByKey = (messages) =>
  messages.filter((m) => m.direction === "out" && m.status === "Failed" && m.reason === "contact-not-trusted" && !String(m.id).startsWith("echo:"));

// --- the send-failure card -------------------------------------------------------------------

const WORKER_ROWS = Object.freeze({
  "attachment-too-large": ["tooLarge", "warning", "pick-smaller"],
  "relay-out-of-capacity": ["noRoom", "warning", "retry-later"],
  "relay-throttled": ["throttled", "warning", "retry-later"],
  "relay-unreachable": ["unreachable", "danger", "retry"],
  "contact-not-trusted": ["notTrusted", "danger", "none"],
  "route-unavailable": ["noRoute", "warning", "none"],
  "recipient-has-no-envelope-key": ["noEnvelopeKey", "warning", "retry-later"],
  "letter-queue-full": ["queueFull", "warning", "none"],
  "text-too-long": ["textTooLong", "warning", "none"],
  internal: ["internal", "danger", "retry"],
  // Only a row carries it: the program ended while a file it kept no copy of was on its way,
  // so the file is picked again.
  "send-interrupted": ["interrupted", "warning", "none"],
  // Only an MLS group row carries it: a commit moved the group on before every member took the
  // message, which no member could open any more.
  "group-changed": ["groupChanged", "warning", "none"],
  // The account dropped this computer: nothing goes out as the account from it again.
  "device-unlinked": ["deviceUnlinked", "warning", "none"],
});

// The title of the card for a worker's failure code: what a failed row names as its reason. A
// row refused because the contact's key changed says so, as the card does, not "not confirmed
// or blocked".
export const failureTitle = (code, trustState = "") => {
  if (code === "contact-not-trusted" && trustState === "IdentityChanged") return "ui.chats.keyChangedTitle";
  return WORKER_ROWS[code] ? `chats.sendFail.${WORKER_ROWS[code][0]}.title` : null;
};

// The file a refusal is about: named by the core at the end of its text, in «» ("…файл
// «notes.bin»"), else the name of the row whose retry was refused.
const refusedFile = (message, refusal) => ({ name: /«([^]*)»\s*$/.exec(message)?.[1] ?? refusal.file ?? "—" });

// [copy, tone, exact text | contained text, counts as contact-not-trusted, values of the text]
const REFUSALS = Object.freeze([
  ["fileUnreadable", "danger", { contains: "не удалось прочитать выбранный файл" }, false, refusedFile],
  // The retry of a failed file row whose file the program holds no copy of (one that could not
  // be read when it was sent, first of all): the file is to be picked again.
  ["fileUnreadable", "danger", { contains: "файла этого сообщения больше нет на устройстве" }, false, refusedFile],
  ["rotationPending", "warning", { exact: "identity-rotation-pending" }],
  ["personalRelayInviteExpired", "warning", { exact: "приглашение личного реле устарело — примите заново" }],
  ["profileLocked", "danger", { exact: "locked" }],
  ["keyNotAccepted", "danger", { contains: "новый ключ контакта не принят" }],
  ["notInApp", "warning", { exact: OUTSIDE_SHELL }],
  ["pathApp", "danger", { contains: "нельзя отправить внутренний файл приложения" }],
  ["pathSystem", "danger", { contains: "нельзя отправить системный файл" }],
  ["contactNotApproved", "danger", { contains: "Одобрите контакт" }, true],
  ["noMailbox", "warning", { contains: "у чата не задан mailbox получателя" }],
  ["noRelay", "warning", { contains: "не настроен relay" }],
  ["emptyRecording", "warning", { contains: "пустая запись" }],
  ["voiceTooLarge", "warning", { contains: "голосовое слишком большое" }],
  ["voiceNotStored", "danger", { contains: "не удалось сохранить запись" }],
]);

const UNITS = ["b", "kib", "mib", "gib"];

// A size with the units of `common.bytes`: "text-too-long" counts plain bytes, other codes
// divide by 1024 while they can, with one decimal and no trailing ".0".
export function cardSize(size, code, unit) {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) return null;
  if (code === "text-too-long") return `${size} ${unit("b")}`;
  let value = size;
  let index = 0;
  while (value >= 1024 && index < UNITS.length - 1) {
    value /= 1024;
    index += 1;
  }
  const number = index === 0 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${number} ${unit(UNITS[index])}`;
}

// The core's detail of a send that a relay refused as unauthorized: for a letter, a mailbox that
// takes first letters only with a first-contact token or an invitation.
const TOKEN_REFUSAL = "Relay(Unauthorized)";

function workerCard(fail, unit) {
  const code = typeof fail.code === "string" ? fail.code : "";
  const row = WORKER_ROWS[code];
  if (!row) {
    return {
      source: "worker", code, tone: "danger", action: "retry", title: { key: "chats.sendFail.unknown.title" },
      text: { key: "chats.sendFail.unknown.lead", suffix: `: ${code || "—"}${fail.detail ? ` — ${coreText(fail.detail)}` : ""}` }, at: fail.at,
    };
  }
  const [slot, tone, action] = row;
  const size = cardSize(fail.size, code, unit);
  const limit = cardSize(fail.limit, code, unit);
  const bare = code === "attachment-too-large" && (size === null || limit === null);
  const card = {
    source: "worker", code, tone, action, title: { key: `chats.sendFail.${slot}.title` },
    text: { key: `chats.sendFail.${slot}.${bare ? "descriptionBare" : "description"}`, values: { size, limit } }, at: fail.at,
  };
  const detail = typeof fail.detail === "string" ? fail.detail.trim() : "";
  // A relay that refused the letter for want of a first-contact token or an invitation: the
  // recipient's mailbox demands one from strangers. No Retry helps until the recipient writes
  // first, so the card says what does.
  if (code === "internal" && detail === TOKEN_REFUSAL) {
    return { ...card, tone: "warning", title: { key: "chats.sendFail.tokenRequired.title" }, text: { key: "chats.sendFail.tokenRequired.description" } };
  }
  // "internal" covers many causes; the core's own words for this one go on a second line.
  return code === "internal" && detail !== "" ? { ...card, detail: coreText(detail) } : card;
}

// The core's refusal of a text longer than one envelope: {size, limit} in bytes, or null.
const TEXT_TOO_LONG = /^text-too-long size=(\d+) limit=(\d+)$/;
export function textTooLong(error) {
  const found = TEXT_TOO_LONG.exec(errorText(error));
  return found ? { size: Number(found[1]), limit: Number(found[2]) } : null;
}

export function refusalCard(refusal, unit = (u) => u) {
  const message = errorText(refusal.error);
  const tooLong = textTooLong(message);
  if (tooLong) {
    const values = { size: cardSize(tooLong.size, "text-too-long", unit), limit: cardSize(tooLong.limit, "text-too-long", unit) };
    return {
      source: "refusal", code: "text-too-long", tone: "warning", action: "none", title: { key: "chats.sendFail.textTooLong.title" },
      text: { key: "chats.sendFail.textTooLong.description", values }, at: refusal.at,
    };
  }
  const row = REFUSALS.find(([, , match]) => (match.exact !== undefined ? message === match.exact : message.includes(match.contains)));
  if (!row) {
    return {
      source: "refusal", code: "unclassified", tone: "danger", action: "none", title: { key: "chats.sendFail.unclassified.title" },
      text: { key: "chats.sendFail.unclassified.lead", suffix: `: ${coreText(message) || "—"}` }, at: refusal.at,
    };
  }
  const [copy, tone, , untrusted, values] = row;
  const text = { key: `chats.refusal.${copy}.description` };
  return {
    source: "refusal", code: untrusted ? "contact-not-trusted" : copy, tone, action: "none",
    title: { key: `chats.refusal.${copy}.title` }, text: values ? { ...text, values: values(message, refusal) } : text, at: refusal.at,
  };
}

// The card of the open chat, or null. `workerFail` {chatId, code, detail, size, limit, at},
// `refusal` {chatId, error, at, file: the name of the row whose retry was refused, if any};
// `attemptHere` says whether the last attempt was in this chat.
export function selectCard({ chatId, workerFail, refusal, dismissedAt = 0, trustState, attemptHere, waiting = [], dismissedWaiting = new Set(), unit }) {
  const worker = workerFail && workerFail.chatId === chatId && workerFail.at > dismissedAt ? workerCard(workerFail, unit) : null;
  const refused = refusal && refusal.chatId === chatId && refusal.at > dismissedAt ? refusalCard(refusal, unit) : null;
  let card = worker && refused ? (refused.at >= worker.at ? refused : worker) : worker ?? refused;
  if (card) {
    if (card.code === "contact-not-trusted" && trustState === "IdentityChanged") {
      return { ...card, tone: "warning", action: "retry", acceptKey: true, title: { key: "ui.chats.keyChangedTitle" }, text: { key: "ui.chats.keyChangedDescription" } };
    }
    if (card.code === "contact-not-trusted" && (trustState === "Unverified" || trustState === "Verified")) {
      card = { ...card, tone: "warning", action: "retry", title: { key: "chats.sendFail.internal.title" }, text: { key: "chats.sendFail.internal.description" } };
    }
    if ((card.action === "retry" || card.action === "retry-later") && !attemptHere) card = { ...card, action: "none" };
    return card;
  }
  const open = waiting.filter((id) => !dismissedWaiting.has(id));
  if (open.length === 0) return null;
  return {
    source: "waiting", code: "waiting-for-peer-key", tone: "neutral", action: "none", waitingIds: waiting,
    title: { key: "chats.sendFail.waitingForPeerKey.title" }, text: { key: "chats.sendFail.waitingForPeerKey.description" },
  };
}

export const ACTION_LABELS = Object.freeze({
  "pick-smaller": "ui.copy.messages.pickASmallerFile",
  "retry-later": "ui.copy.messages.tryAgain",
  retry: "ui.copy.messages.retryNow",
});

// The dismissal mark after dismissing `card`.
export const dismissMark = (mark, workerFail, refusal) => Math.max(mark, workerFail?.at ?? 0, refusal?.at ?? 0);

// --- send readiness --------------------------------------------------------------------------

const R = (title, detail, fix, maySend, notice) => ({ title, detail, fix, maySend, notice });
const BLOCKED = Object.freeze({
  swarm: ["send.detail.swarmEmpty", "send.fix.refreshList"],
  "no-relay": ["send.detail.noRelay", "send.fix.recordRelay"],
  "list-unavailable": ["send.detail.listUnavailable", "send.fix.refreshList"],
});

// The send case of a `relay_health` outcome: {answer} or {error}; nothing before the first.
export function sendReadiness(outcome, { entry = false } = {}) {
  if (!outcome) return R("send.unchecked", "send.detail.checking", null, false, false);
  if ("error" in outcome) {
    return R("send.unchecked", errorText(outcome.error) === OUTSIDE_SHELL ? "send.detail.previewOffline" : "send.detail.checkFailed", null, false, false);
  }
  const health = outcome.answer ?? {};
  const path = health.send_path;
  if (typeof path !== "string" || typeof health.send_ready !== "boolean") return R("send.unchecked", "send.detail.checkFailed", null, false, false);
  if (path === "locked") return R("send.unchecked", "send.detail.locked", null, false, false);
  if (!health.send_ready) {
    if (path === "no-relay" && entry) return R("status.connecting", "status.detail.entryStarting", null, false, false);
    const blocked = BLOCKED[path];
    if (blocked) return R("send.blocked", blocked[0], blocked[1], false, true);
    return { ...R("send.blocked", "send.detail.blockedUnexplained", null, false, true), values: { path } };
  }
  if (path === "swarm") return R("send.swarm", "send.detail.swarm", null, true, false);
  if (path === "self-host") return R("send.selfHost", "send.detail.selfHost", null, true, false);
  return { ...R("send.unknown", "send.detail.unknown", null, false, true), values: { path } };
}

// The frame's send hold: empty while the composer may be used.
export function sendHold(readiness, t, network = null) {
  if (readiness.notice) {
    const text = `${t(readiness.title, readiness.values)} · ${t(readiness.detail, readiness.values)}`;
    return readiness.fix ? `${text} ${t(readiness.fix)}` : text;
  }
  if (network && network.entry && !readiness.maySend) return `${t(network.text)} · ${t(network.detail, network.values)}`;
  return "";
}
