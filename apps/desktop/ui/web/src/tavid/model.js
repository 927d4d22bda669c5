// The TavID section's rules that do not touch the page: the name check, which page may be
// entered with what the page holds, where back leads, and the reveal readiness from the
// payment history and the chain tip. DOM-free.

export const NAME_MAX = 32;
export const DEFAULT_COMMIT_DELAY = 6;
const ALLOWED = /^[a-z0-9_-]+$/;

// The key of what is wrong with a name as typed (nothing is lower-cased), or "" when it may be
// quoted; a blank name has no message.
export function nameProblem(name) {
  const text = String(name ?? "");
  if (text.trim() === "") return "";
  const length = Array.from(text).length;
  if (length === 1) return "ui.tavid.length1IsReservedAndCannot";
  if (length > NAME_MAX) return "ui.tavid.nameIsTooLongMax32";
  if (!ALLOWED.test(text)) return "ui.tavid.allowedAZ09";
  if (text === "tav" || text.startsWith("tavrin") || text.startsWith("xtav")) return "ui.tavid.nameIsReservedForTheProject";
  return "";
}

const positive = (v) => Number.isInteger(v) && v > 0;

export const commitDelay = (commit) => (positive(commit?.min_commit_delay) ? commit.min_commit_delay : DEFAULT_COMMIT_DELAY);

// Whether `page` may be entered: each needs its data, commit and reveal also the capability.
export function mayEnter(page, { allowed, quote, commit, reveal }) {
  switch (page) {
    case "start": return true;
    case "quote": return Boolean(quote);
    case "commit": return allowed && Boolean(quote) && !commit;
    case "wait": return Boolean(commit);
    case "reveal": return allowed && Boolean(commit) && !reveal;
    case "result": return Boolean(reveal);
    default: return false;
  }
}

// Back from each page; from the start page it leaves for the wallet section.
export const TAVID_BACK = Object.freeze({ quote: "start", commit: "quote", wait: "start", reveal: "wait", result: "start", start: "wallet" });

// The readiness of the reveal from the history rows, the chain tip (or null) and the commit:
// {state: "unconfirmed" | "no-tip" | "ready" | "immature", delay, commitHeight, tip, left}.
export function revealReadiness(rows, tip, commit) {
  const delay = commitDelay(commit);
  const row = Array.isArray(rows) ? rows.find((r) => r && r.txid === commit?.txid && positive(r.height)) : undefined;
  if (!row) return { state: "unconfirmed", delay };
  if (!Number.isInteger(tip)) return { state: "no-tip", delay, commitHeight: row.height };
  const depth = tip - row.height;
  if (depth >= delay) return { state: "ready", delay, commitHeight: row.height, tip };
  return { state: "immature", delay, commitHeight: row.height, tip, left: delay - depth };
}

// The readiness line of the wait page.
export function readinessText(readiness, t) {
  if (!readiness) return "";
  switch (readiness.state) {
    case "checking": return t("ui.tavidPage.readyChecking");
    case "unconfirmed": return t("ui.tavidPage.readyUnconfirmed", { n: readiness.delay });
    case "no-tip": return t("ui.tavidPage.readyNoTip", { error: "—" });
    case "immature": return t("ui.tavidPage.readyLeftNote", { commit: readiness.commitHeight, tip: readiness.tip, n: readiness.left });
    case "error": return readiness.error;
    default: return "";
  }
}
