// The frame's notices of registration confirmations and key-bundle publication failures, as
// {tone, title, text, fix, action} made from the event store's records. DOM-free.

import { coreText } from "../i18n/coreTexts.js";

const trimmed = (v) => (typeof v === "string" ? v.trim() : v === null || v === undefined ? "" : String(v).trim());
const SINGLE_IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*(\([^()]*\)|\{[^{}]*\})?$/;

// The reason of a publication failure: null when blank, {words} when the detail is human words,
// else {key} of its class by the first match.
export function publishReason(detail) {
  const text = trimmed(detail);
  if (text === "") return null;
  if (!SINGLE_IDENTIFIER.test(text)) return { words: text };
  if (text.includes("Unauthorized")) return { key: "ui.publish.reasonUnauthorized", cls: "unauthorized" };
  if (text.includes("ProxyRequired")) return { key: "ui.publish.reasonProxy", cls: "proxy" };
  if (text.includes("QuotaExceeded") || text.includes("RateLimited")) return { key: "ui.publish.reasonBusy", cls: "busy" };
  if (text.includes("RelayUnavailable") || /Server\(\d+\)/.test(text)) return { key: "ui.publish.reasonUnavailable", cls: "unavailable" };
  return { key: "ui.publish.reasonUnknown", cls: "unknown" };
}

// Whether the stored publication failure says that the relays keep the bundle of another
// computer where this identity was restored from its phrase, in place of this one's.
export function identitySuperseded(failure) {
  return Boolean(failure) && failure.source !== "unreadable-letter" && trimmed(failure.code) === "superseded";
}

export function publishNotice(failure, t) {
  if (!failure) return null;
  const reason = publishReason(failure.detail);
  const letter = failure.source === "unreadable-letter";
  const code = trimmed(failure.code);
  const superseded = identitySuperseded(failure);
  const text = reason
    ? t("ui.publish.bundleNotPublishedWhy", { words: reason.words !== undefined ? coreText(reason.words) : t(reason.key) })
    : t("ui.publish.bundleNotPublishedNoWhy");
  const fix = letter ? "ui.publish.unreadableLetterFix"
    : superseded ? "ui.publish.bundleSupersededFix"
      : code === "owner-refused" || reason?.cls === "unauthorized" ? "ui.publish.bundleNotPublishedFixRefused"
        : "ui.publish.bundleNotPublishedFix";
  // The identity living on elsewhere is said first, before the key bundle it shows in.
  const title = letter ? "ui.publish.unreadableLetterTitle"
    : superseded ? "ui.publish.bundleSupersededTitle" : "ui.publish.bundleNotPublishedTitle";
  return { tone: "danger", title: t(title), text, fix: t(fix), action: null };
}

// The registration notice of a stored confirmation; the action is "confirm-again" or "dismiss".
export function registrationNotice(confirm, t) {
  if (!confirm) return null;
  const words = coreText(trimmed(confirm.detail));
  const txid = String(confirm.txid ?? "").slice(0, 12);
  switch (confirm.state) {
    case "awaiting":
      return {
        tone: "neutral", title: t("ui.regConfirm.awaitingTitle"), action: null,
        text: t("ui.regConfirm.awaitingDetail", { txid, secs: confirm.retryInSecs ?? 0, attempt: confirm.attempt ?? 0, max: confirm.maxAttempts ?? 0 }),
      };
    case "gave-up":
      return {
        tone: "warning", title: t("ui.regConfirm.gaveUpTitle"), action: "confirm-again",
        text: t("ui.regConfirm.gaveUpDetail", { txid, attempts: confirm.attempts ?? 0, words }).trim(),
      };
    case "confirmed":
      return { tone: "success", title: t("ui.regConfirm.confirmedTitle"), text: t("ui.regConfirm.confirmedDetail", { words }), action: "dismiss" };
    default:
      return {
        tone: "danger", title: t("ui.regConfirm.refusedTitle"), action: "dismiss",
        text: words ? t("ui.regConfirm.refusedWhy", { words }) : t("ui.regConfirm.refusedNoWhy"),
      };
  }
}
