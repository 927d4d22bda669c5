// Folding of the messaging worker's polled events into the records the screens watch. Pure
// functions; `at` is the page clock in milliseconds when the event was handled.

const HEX64 = /^[0-9a-fA-F]{64}$/;
const text = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const trimmed = (v) => text(v).trim();

export function sendFailure(event, at) {
  return { chatId: event.chat_id, detail: event.detail, code: event.code, size: event.size, limit: event.limit, at };
}

export function paymentHistory(event, at) {
  if (event.ok === false) {
    return { ok: false, error: text(event.detail), rows: [], refused: 0, refusals: [], malformed: false, tip: null, at };
  }
  let parsed = null;
  try {
    parsed = JSON.parse(event.detail);
  } catch {
    parsed = null;
  }
  const usable = parsed !== null && typeof parsed === "object" && Array.isArray(parsed.rows) && Array.isArray(parsed.refusals);
  if (!usable) return { ok: true, error: "", rows: [], refused: 0, refusals: [], malformed: true, tip: null, at };
  const refused = typeof parsed.refused === "number" ? parsed.refused : 0;
  // The gateway's chain height as the page was read, when it told it.
  const tip = Number.isInteger(parsed.tip) && parsed.tip > 0 ? parsed.tip : null;
  return { ok: true, error: "", rows: parsed.rows, refused, refusals: parsed.refusals, malformed: false, tip, at };
}

export function relayStake(event, at) {
  const op = event.chat_id === "stake" || event.chat_id === "dereg" ? event.chat_id : "";
  const words = trimmed(event.detail);
  const code = trimmed(event.code);
  if (event.ok === false) return { op, outcome: "refused", txid: "", words, code, at };
  if (HEX64.test(text(event.detail)) && text(event.code) === "") {
    return { op, outcome: "accepted", txid: text(event.detail), words: "", code: "", at };
  }
  return { op, outcome: "unclear", txid: "", words, code, at };
}

export function publishSource(event) {
  const source = trimmed(event.chat_id);
  return source === "request-channel" || source === "unreadable-letter" ? source : "bundle";
}

// The stored publish failure after `event`.
export function publishFailure(stored, event, at) {
  const source = publishSource(event);
  if (event.ok !== false) return stored && stored.source === source ? null : stored;
  return { ok: false, detail: event.detail, code: event.code, source, at };
}

// The end of a mirror sync between the account's devices: the records it took up, or why it
// did not run.
export function multideviceSync(event, at) {
  if (event.ok === true) return { ok: true, count: typeof event.count === "number" ? event.count : 0, detail: "", at };
  return { ok: false, count: 0, detail: trimmed(event.detail), at };
}

export function registrationConfirm(event, at) {
  const wait = event.wait && typeof event.wait === "object" ? event.wait : null;
  const base = { txid: "", detail: event.detail, at };
  if (event.code === "awaiting-block") {
    return {
      ...base, state: "awaiting", code: "awaiting-block", txid: text(wait?.txid),
      attempt: wait?.attempt ?? 0, maxAttempts: wait?.max_attempts ?? 0, retryInSecs: wait?.retry_in_secs ?? 0,
    };
  }
  if (event.code === "confirm-gave-up") {
    return { ...base, state: "gave-up", code: "confirm-gave-up", txid: text(wait?.txid), attempts: wait?.attempt ?? 0 };
  }
  if (event.ok === true && text(event.code) === "") return { ...base, state: "confirmed", code: "" };
  return { ...base, state: "refused", code: text(event.code) };
}

// The rows of an arrived-rows event, as the history shows them; null when the event brings none
// that can be shown (the core could not read them, or the detail is no list of rows).
export function arrivedRows(event) {
  if (event.ok !== true) return null;
  let rows = null;
  try {
    rows = JSON.parse(event.detail);
  } catch {
    return null;
  }
  if (!Array.isArray(rows)) return null;
  return rows.every((row) => row !== null && typeof row === "object" && typeof row.message_id === "string") ? rows : null;
}

// Whether the chats learn from an event all it changed of their histories when the arrived rows
// beside it are shown: rows that came, and the ends of the syncs that report their rows. A mirror
// sync or a channel's sync that took something up stores rows it does not name; a failure or any
// other event may have changed rows too.
export function toldByArrivedRows(event) {
  if (event.kind === "rows") return arrivedRows(event) !== null;
  if (event.kind !== "sync" || event.ok !== true) return false;
  const unnamed = event.chat_id === "multidevice" || String(event.chat_id).startsWith("channel:");
  return !unnamed || !(Number(event.count) > 0);
}
