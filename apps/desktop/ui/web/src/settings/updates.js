// The updates view's rules: the running version from `app_status`, whether it is a comparable
// release number, and the summary and notice of the version check. DOM-free.

import { pageErrorText } from "./model.js";

export const REQUIRED_SIGNATURES = 2;
export const REQUIRED_OPERATORS = 2;

// Exactly three dot-separated decimal parts without leading zeros ("0" itself is fine).
export const isComparableVersion = (version) => /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/.test(String(version ?? ""));

// The version check after an `app_status` answer at `at` (milliseconds, shown in the page's
// language as it is drawn): {phase, version, buildId, at, error}.
export function answeredCheck(status, at) {
  const pick = (v) => (typeof v === "string" && v.trim() !== "" ? v : "");
  const version = pick(status?.release_version) || pick(status?.version);
  return { phase: "answered", version, buildId: pick(status?.build_id), at, error: "" };
}

export const failedCheck = (previous, error, t) => ({ ...previous, phase: "error", error: pageErrorText(error, t, { locked: "ui.notif.unlockTheProfileToChangeThis" }) });

// The version as shown: unknown when missing, the pre-release note after one that cannot be compared.
export function versionText(version, t) {
  if (!version) return t("ui.updates.unknown");
  return isComparableVersion(version) ? version : `${version}${t("ui.updates.preReleaseStringNotAComparable")}`;
}

const verification = (t) => t("ui.updates.cannotVerify", { signatures: REQUIRED_SIGNATURES, operators: REQUIRED_OPERATORS });

// {title, notice} of the update summary for a check.
export function updateSummary(check, t) {
  if (check.phase === "checking") return { title: t("ui.updates.askingTheCore"), notice: t("ui.updates.askingTheCoreForTheRunning") };
  if (check.phase === "error") {
    const reason = check.error || t("ui.updates.unknownError");
    return { title: t("ui.updates.theCoreDidNotAnswer"), notice: `${t("ui.updates.theCoreDidNotAnswer")}: ${reason}. ${verification(t)}` };
  }
  return { title: t("ui.updates.thisBuildCannotVerifyAnUpdate"), notice: `${verification(t)} ${t("ui.updates.checkAgainAsksTheCoreFor")}` };
}
