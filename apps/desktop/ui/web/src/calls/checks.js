// The calls page's rules that do not touch the page: its phase from the engine and the last
// policy read, the text of the unavailable state, the pre-call checks and the permission
// labels. DOM-free; `t(key, values)` is the translation function.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v) => (typeof v === "string" ? v : "");

// The text of a failed policy read.
export function policyError(error, t) {
  const message = errorText(error);
  if (message === OUTSIDE_SHELL) return t("ui.calls.availableOnlyInsideTheApp");
  if (message === "locked") return t("ui.calls.profileIsLocked");
  return coreText(message) || t("ui.calls.unknownError");
}

// The text of an engine status ({key}, {text} or {duration}).
export const statusText = (status, t) => (status?.key ? t(status.key) : text(status?.text) || text(status?.duration));

// `read`: {policy, error, ice} of the last check (policy and ice null until read or failed).
export function pagePhase(engine, read) {
  if (engine.phase === "incoming" || engine.phase === "active" || engine.phase === "outgoing") return engine.phase;
  if (engine.phase === "blocked" || !engine.available || read.error !== "" || (read.policy && read.policy.enabled !== true)) return "unavailable";
  return "preflight";
}

// Why calls are unavailable: the engine's status, the web view, the read error or the reason.
export function unavailableText(engine, read, t) {
  if (engine.phase === "blocked") return statusText(engine.status, t) || t("ui.calls.callBlocked");
  if (!engine.available) return t("ui.calls.callingIsNotAvailableRightNow");
  if (read.error !== "") return read.error;
  return text(read.policy?.reason).trim() || t("ui.calls.callsAreBlockedRightNow");
}

const TURN_WITH_URLS = (ice) => (Array.isArray(ice?.turn) ? ice.turn : []).some((e) => isObject(e) && text(e.urls).trim() !== "");

// The pre-call checks: [{id, state: "ok" | "blocked" | "note", detail}].
export function preflightChecks(read, t) {
  const checks = [];
  if (read.policy || read.error !== "") {
    const ok = read.error === "" && read.policy?.enabled === true;
    checks.push({
      id: "policy", label: t("ui.calls.callPolicy"), state: ok ? "ok" : "blocked",
      detail: ok ? t("ui.calls.callsAreAllowedForThisIdentity") : read.error || text(read.policy?.reason).trim() || t("ui.calls.callsAreBlocked"),
    });
  }
  if (isObject(read.ice)) {
    const relayOnly = read.ice.force_relay === true && TURN_WITH_URLS(read.ice);
    checks.push({
      id: "relay", label: t("ui.calls.relayOnlyMedia"), state: relayOnly ? "ok" : "note",
      detail: t(relayOnly ? "ui.calls.mediaFlowsOnlyThroughTurnThe" : "ui.calls.offADirectCallRevealsYour"),
    });
  }
  return checks;
}

export const CHECK_LABELS = Object.freeze({ ok: "ui.calls.ok", blocked: "ui.calls.blocked", note: "ui.calls.note" });

// A permission query's state as the page names it.
export const permissionOf = (state) => (state === "granted" || state === "denied" ? state : "prompt");
export const PERMISSION_LABELS = Object.freeze({ granted: "ui.calls.allowed", denied: "ui.calls.blocked2", prompt: "ui.calls.askedOnCall" });

export const PHASE_LABELS = Object.freeze({
  preflight: "onb.mode.holdReady", incoming: "ui.calls.incoming", active: "ui.calls.onCall", outgoing: "ui.calls.connecting",
  unavailable: "ui.calls.unavailable",
});
