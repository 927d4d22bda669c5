// The wallet section's rules that do not touch the page: amounts in atoms and coins, the
// ticker and name of a network, the transfer form's checks, the reason texts of an unknown
// private balance and of a wallet program that did not open, and the lines of the history
// check. DOM-free; `t` translates.

import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { decodeBech32, networkPrefix, recipientFault } from "./address.js";

export const ATOMS_PER_COIN = 100_000_000;
export const FEE_ATOMS = 1000;
export const DUST_ATOMS = 294;
export const HIDDEN_AMOUNT = "••••••";
const MAX_ATOMS = BigInt(Number.MAX_SAFE_INTEGER);
const AMOUNT = /^(\d+)(?:\.(\d+))?$/;

const lower = (v) => (typeof v === "string" ? v.toLowerCase() : "");

// "XTAV", or "tXTAV" on a test, development or regression network; no name counts as main.
export function tickerOf(network) {
  const n = lower(network);
  if (n === "" || n.includes("main")) return "XTAV";
  return ["test", "ttav", "dev", "reg"].some((w) => n.includes(w)) ? "tXTAV" : "XTAV";
}

export function networkName(network) {
  const n = lower(network);
  if (n.includes("closed")) return "Closedtest";
  if (n.includes("main")) return "Mainnet";
  if (n.includes("test")) return "Testnet";
  if (n.includes("dev") || n.includes("reg")) return "Devnet";
  return typeof network === "string" && network !== "" ? network : "—";
}

// The atoms of an amount typed in coins: the first "," is the decimal point, the fraction is
// cut to 8 digits; anything unreadable, empty or above 2^53 − 1 atoms reads as 0.
export function parseAmount(text) {
  const m = AMOUNT.exec(String(text ?? "").trim().replace(",", "."));
  if (!m) return 0;
  const atoms = BigInt(m[1]) * BigInt(ATOMS_PER_COIN) + BigInt((m[2] ?? "").slice(0, 8).padEnd(8, "0"));
  return atoms > MAX_ATOMS ? 0 : Number(atoms);
}

const SIGNS = new Map();
function signsOf(language) {
  if (!SIGNS.has(language)) {
    const parts = new Intl.NumberFormat(language === "en" ? "en-GB" : "ru-RU").formatToParts(-1.5);
    const part = (type, fallback) => parts.find((p) => p.type === type)?.value ?? fallback;
    SIGNS.set(language, { decimal: part("decimal", "."), minus: part("minusSign", "-") });
  }
  return SIGNS.get(language);
}

// Atoms as coins with `decimals` places (0 to 8), rounded down (towards minus infinity: a
// balance of 4.99999 shows as 4.9999, never as 5, which would be more than the wallet holds),
// in the signs of `language`; trailing zeros go unless `keepZeros`. "—" for a value that is
// not an integer.
export function formatAtoms(atoms, decimals, language, { keepZeros = false } = {}) {
  if (!Number.isInteger(atoms)) return "—";
  const { decimal, minus } = signsOf(language);
  const step = 10n ** BigInt(8 - decimals);
  const magnitude = BigInt(Math.abs(atoms));
  let units = magnitude / step;
  if (atoms < 0 && magnitude % step !== 0n) units += 1n;
  const scale = 10n ** BigInt(decimals);
  let fraction = decimals > 0 ? String(units % scale).padStart(decimals, "0") : "";
  if (!keepZeros) fraction = fraction.replace(/0+$/, "");
  const whole = String(units / scale) + (fraction ? decimal + fraction : "");
  return atoms < 0 && units > 0n ? minus + whole : whole;
}

// The words of a code, each capitalised and joined: "shielded-scan-unavailable" gives
// "ShieldedScanUnavailable".
export const codeWords = (code) =>
  String(code ?? "").split(/[^A-Za-z]+/).filter(Boolean).map((w) => w[0].toUpperCase() + w.slice(1)).join("");

// The dictionary text of `prefix` + the code's words, or the code itself when there is none.
export function codeText(prefix, code, t) {
  const words = codeWords(code);
  if (words) {
    const key = `${prefix}${words}`;
    const text = t(key);
    if (text !== key) return text;
  }
  return coreText(String(code ?? ""));
}

// The transaction id of a spend's answer: the text itself, or its `txid`.
export const txidOf = (answer) => (typeof answer === "string" ? answer : typeof answer?.txid === "string" ? answer.txid : "");

export const isPasswordError = (text) => /парол|password/i.test(String(text ?? ""));

const RECIPIENT_FAULTS = Object.freeze({
  unreadable: "ui.wallet.addressDoesNotRead", network: "ui.wallet.addressOfAnotherNetwork", kind: "ui.wallet.addressNotP2wpkh",
});

// Why a transfer cannot pay `to` (trimmed, not blank) from the wallet whose own address is
// `ownAddress`: {key, values} of the words, or null. A contact code is named as one.
function recipientRefusal(to, ownAddress) {
  if (to.toLowerCase().startsWith("tavi1")) return { key: "ui.wallet.thisIsAContactCodeTavi1", values: {} };
  const prefix = networkPrefix(ownAddress);
  const fault = recipientFault(to, prefix);
  if (!fault) return null;
  return { key: RECIPIENT_FAULTS[fault], values: { prefix: prefix || decodeBech32(to)?.hrp || "" } };
}

// The checks of the transfer form: {recipient, recipientError, recipientValues, amountError,
// atoms} (errors are keys or "", recipientValues fill the recipient's). The recipient must be a
// P2WPKH address of the network of the wallet's own address `ownAddress`, as the core requires.
export function checkTransfer({ recipient, amountText, balance, ownAddress }) {
  const to = String(recipient ?? "").trim();
  const refusal = to === "" ? null : recipientRefusal(to, ownAddress);
  const recipientError = refusal?.key ?? "";
  const recipientValues = refusal?.values ?? {};
  const atoms = parseAmount(amountText);
  let amountError = "";
  if (String(amountText ?? "").trim() !== "") {
    if (atoms <= 0) amountError = "ui.wallet.enterAnAmountAbove0";
    else if (atoms < DUST_ATOMS) amountError = "ui.wallet.belowDust";
    else if (Number.isInteger(balance) && atoms + FEE_ATOMS > balance) amountError = "ui.wallet.notEnoughForAmountFee";
  }
  return { recipient: to, recipientError, recipientValues, amountError, atoms };
}

export const reviewAllowed = (check, active) =>
  active === true && check.recipient !== "" && check.recipientError === "" && check.atoms > 0 && check.amountError === "";

// Where back leads from a page of the section (the chats section from the overview).
export const WALLET_BACK = Object.freeze({
  review: "send", confirm: "review", result: "overview", send: "overview", receive: "overview", history: "overview", overview: "chats",
});

// {reasons}: each refusal as its text and its count in parentheses, joined by ", ".
export function refusalList(refusals, t) {
  if (!Array.isArray(refusals)) return "";
  return refusals.map((r) => {
    const reason = typeof r?.reason === "string" ? r.reason : "";
    const letters = reason.replace(/[^A-Za-z]/g, "");
    const key = `ui.wallet.historyRefusal${letters}`;
    const text = letters && t(key) !== key ? t(key) : reason || "?";
    return `${text} (${r?.count ?? 0})`;
  }).join(", ");
}

const count = (v) => (Number.isInteger(v) ? v : 0);

// The audit line of the history page from `payment_history_audit` (or its failure text).
export function auditLine(audit, failure, t) {
  if (failure) return failure;
  if (!audit) return "";
  if (audit.measured !== true) {
    const reason = typeof audit.unmeasured_reason === "string" && audit.unmeasured_reason !== "" ? audit.unmeasured_reason : "—";
    return t("ui.wallet.historyNotJudged", { reason });
  }
  const returned = count(audit.returned);
  if (count(audit.refused_count) > 0 || (Array.isArray(audit.refusals) && audit.refusals.length > 0)) {
    return t("ui.wallet.historyRefusedRows", { returned, refused: count(audit.refused_count), reasons: refusalList(audit.refusals, t) });
  }
  const ours = t("ui.wallet.historyAllRowsOurs", { returned });
  return count(audit.unverified) > 0 ? `${ours} ${t("ui.wallet.historyUnverified", { n: audit.unverified })}` : ours;
}

// The event line: a failed request first, then the latest `pay_history` event.
export function payHistoryLines(requestError, event, t) {
  const lines = [];
  if (requestError) lines.push(t("ui.wallet.payHistoryNotAsked", { error: requestError }));
  if (!event) return lines;
  if (event.ok === false) lines.push(t("ui.wallet.payHistoryFailed", { error: event.error || "—" }));
  else if (event.malformed) lines.push(t("ui.wallet.payHistoryMalformed"));
  else if (event.refused > 0 || event.refusals.length > 0) {
    lines.push(t("ui.wallet.payHistoryRefusedRows", { rows: event.rows.length, refused: event.refused, reasons: refusalList(event.refusals, t) }));
  } else lines.push(t("ui.wallet.payHistoryClean", { rows: event.rows.length }));
  return lines;
}

// The rows of a payment-history event as the history page lists them: each payment, received,
// sent, or a claim of a TavID name (its commit or reveal, as the core names it), its amount with its sign and
// whether a block holds it, with the confirmations up to the gateway's height when it told it,
// as the gateway says (the rows are checked for shape and ownership, not proven); rows without a
// txid or an integer amount are left out.
export function payHistoryRows(event, t, language, ticker) {
  if (!event || event.ok === false || event.malformed || !Array.isArray(event.rows)) return [];
  const tip = Number.isInteger(event.tip) ? event.tip : null;
  const state = (height) => {
    if (!Number.isInteger(height) || height <= 0) return t("ui.wallet.payRowWaiting");
    if (tip === null || tip < height) return t("ui.wallet.payRowInBlock", { height });
    return t("ui.wallet.payRowConfirmed", { height, n: tip - height + 1 });
  };
  return event.rows.filter((row) => typeof row?.txid === "string" && row.txid !== "" && Number.isInteger(row?.value)).map((row) => ({
    txid: row.txid,
    kind: typeof row.name === "string" && row.name !== "" ? t("ui.wallet.payRowNameClaim", { name: row.name })
      : t(row.value > 0 ? "ui.wallet.received" : "ui.wallet.payRowSent"),
    amount: `${row.value > 0 ? "+" : ""}${formatAtoms(row.value, 8, language)} ${ticker}`,
    state: state(row.height),
  }));
}

// Where a sent transfer stands by the payment-history event (the gateway's word, as the
// history page shows it): "confirmed" with the block's height once a block holds it,
// "waiting" while the history lists it without one, "unknown" when no history newer than
// `since` (the page clock at the send) lists it.
export function transferState(event, txid, since) {
  const unknown = { state: "unknown", height: 0 };
  if (!txid || !event || event.ok === false || event.malformed || !(event.at >= since) || !Array.isArray(event.rows)) return unknown;
  const row = event.rows.find((r) => typeof r?.txid === "string" && r.txid.toLowerCase() === txid.toLowerCase());
  if (!row) return unknown;
  return Number.isInteger(row.height) && row.height > 0 ? { state: "confirmed", height: row.height } : { state: "waiting", height: 0 };
}

// The result page's confirmation line of a transfer's state.
export function transferStateText(state, t) {
  if (state.state === "confirmed") return t("ui.walletPage.confirmedInBlock", { height: state.height });
  if (state.state === "waiting") return t("ui.wallet.payRowWaiting");
  return t("ui.walletPage.notReceived");
}

// The private balance row: its amount with the key base, or why it is not known.
export function privateBalance(overview, t, language) {
  const atoms = overview?.private_balance_sat;
  if (Number.isInteger(atoms)) {
    const base = typeof overview.key_base === "string" && overview.key_base !== "" ? overview.key_base : "payment-seed";
    return { known: true, amount: formatAtoms(atoms, 4, language), detail: t("ui.wallet.oneKeyBase", { base }) };
  }
  return { known: false, detail: codeText("ui.wallet.privateReason", overview?.private_balance_reason, t) };
}

// What the "open the wallet" button reports.
export const walletOpened = (path, t) => t("ui.wallet.walletOpenedAt", { path: String(path ?? "") });
export const walletOpenFailed = (error, t) => codeText("ui.wallet.walletOpenReason", errorText(error), t);
