// The TavID section's state and its moves: quote, commit, the wait with its readiness check,
// reveal and result. Everything lives in the page: leaving the section forgets an unrevealed
// commit (the core keeps its own ticket). DOM-free: `now` and `sleep` are the page clock and
// its timer, `events.get().payHistory` the latest payment-history event.

import { coreText } from "../i18n/coreTexts.js";
import { pageErrorText } from "../settings/model.js";
import { isPasswordError } from "../wallet/model.js";
import { mayEnter, nameProblem, revealReadiness, TAVID_BACK } from "./model.js";

// A quote the page can use: a record with an integer price (its name, else the one asked for);
// anything else is refused with no words of its own, so the page never offers an unpriced name.
function usableQuote(answer, asked) {
  if (!answer || typeof answer !== "object" || !Number.isInteger(answer.price_atoms)) throw "";
  return { ...answer, name: typeof answer.name === "string" && answer.name ? answer.name : asked };
}

export const HISTORY_LOOK_MS = 250;
export const HISTORY_WAIT_MS = 20000;

export function createTavidFlow({
  backend, events, t, roomKind = "main", navigate = () => {}, onChange = () => {}, now = Date.now,
  sleep = (ms) => new Promise((r) => setTimeout(r, ms)),
}) {
  const s = {
    page: "start", name: "", quote: null, commit: null, fresh: null, reveal: null, readiness: null, password: "",
    quoting: false, committing: false, revealing: false, nameError: "", startError: "", commitError: "", revealError: "", passwordError: "",
  };
  const allowed = roomKind === "main";
  let alive = true;
  const changed = () => alive && onChange(s);
  const errorOf = (error) => pageErrorText(error, t, { outside: "ui.calls.availableOnlyInsideTheApp" });
  const sending = () => s.committing || s.revealing;
  const may = (page) => mayEnter(page, { allowed, quote: s.quote, commit: s.commit, reveal: s.reveal });

  function open(page) {
    if (sending() || !may(page)) return false;
    s.page = page;
    s.password = s.passwordError = "";
    changed();
    return true;
  }

  function back() {
    if (sending()) return;
    const to = TAVID_BACK[s.page] ?? "start";
    if (to === "wallet") return navigate("wallet");
    s.page = to;
    s.password = s.passwordError = "";
    changed();
  }

  // Typing the name drops a quote whose name it no longer is, until a commit holds it.
  function editName(value) {
    s.name = value;
    s.nameError = "";
    if (s.quote && !s.commit && value !== s.quote.name) s.quote = null;
  }

  const quoteBlocked = () => !allowed || s.quoting || String(s.name).trim() === "" || (s.commit !== null && s.reveal === null);

  async function quote() {
    if (quoteBlocked()) return;
    const problem = nameProblem(s.name);
    if (problem) {
      s.quote = null;
      s.nameError = t(problem);
      return changed();
    }
    Object.assign(s, { quote: null, commit: null, reveal: null, fresh: null, readiness: null, startError: "", nameError: "", quoting: true });
    changed();
    try {
      s.quote = usableQuote(await backend.tavidQuoteName(s.name), s.name);
      s.quoting = false;
      open("quote");
    } catch (error) {
      s.quoting = false;
      s.startError = errorOf(error);
      changed();
    }
  }

  // Runs one spend; its password is cleared whatever happens, a password error stays under the
  // field and any other goes to the step's error line.
  async function spend(busy, errorKey, run) {
    if (sending()) return;
    const password = s.password;
    s.password = s.passwordError = s[errorKey] = "";
    s[busy] = true;
    changed();
    try {
      await run(password === "" ? null : password);
    } catch (error) {
      const text = errorOf(error);
      if (isPasswordError(text)) s.passwordError = text;
      else s[errorKey] = text;
    }
    s[busy] = false;
    changed();
  }

  function sendCommit() {
    if (!s.quote) {
      s.commitError = t("ui.tavid.quoteTheNameFirst");
      return changed();
    }
    return spend("committing", "commitError", async (password) => {
      const ticket = await backend.tavidCommitName(s.quote.name, password);
      if (typeof ticket?.commitment_hex !== "string" || ticket.commitment_hex === "") throw "";
      s.commit = { ...ticket, name: typeof ticket.name === "string" && ticket.name ? ticket.name : s.quote.name };
      s.page = "wait";
    });
  }

  function sendReveal() {
    if (!s.commit) {
      s.revealError = t("ui.tavid.commitFirst");
      return changed();
    }
    if (!s.fresh) {
      s.revealError = t("ui.tavidPage.readyNoTip", { error: "—" });
      return changed();
    }
    return spend("revealing", "revealError", async (password) => {
      s.reveal = await backend.tavidRevealName(s.commit.commitment_hex, password, s.fresh.price_atoms);
      s.page = "result";
    });
  }

  // The wait page's check: a fresh payment-history event, then a fresh quote for the tip.
  async function checkReadiness() {
    if (s.readiness?.state === "checking" || !may("reveal")) return;
    s.readiness = { state: "checking" };
    changed();
    const fail = (key, error) => {
      s.readiness = { state: "error", error: t(key, { error: error || "—" }) };
      changed();
    };
    const asked = now();
    try {
      await backend.requestPaymentHistory();
    } catch (error) {
      return fail("ui.tavidPage.readyNoHistory", errorOf(error));
    }
    let history = null;
    for (let waited = 0; alive; waited += HISTORY_LOOK_MS) {
      const latest = events.get().payHistory;
      if (latest && latest.at > asked) {
        history = latest;
        break;
      }
      if (waited >= HISTORY_WAIT_MS) break;
      await sleep(HISTORY_LOOK_MS);
    }
    if (!alive) return;
    if (!history || history.ok === false) return fail("ui.tavidPage.readyNoHistory", coreText(history?.error));
    let tip = null;
    try {
      s.fresh = usableQuote(await backend.tavidQuoteName(s.commit?.name ?? s.quote?.name), s.commit?.name ?? "");
      tip = Number.isInteger(s.fresh?.tip_height) ? s.fresh.tip_height : null;
    } catch (error) {
      return fail("ui.tavidPage.readyNoTip", errorOf(error));
    }
    s.readiness = revealReadiness(history.rows, tip, s.commit);
    if (s.readiness.state === "ready") open("reveal");
    else changed();
  }

  return {
    state: s,
    allowed,
    may,
    open,
    back,
    editName,
    quoteBlocked,
    quote,
    sendCommit,
    sendReveal,
    checkReadiness,
    editPassword(value) {
      s.password = value;
      s.passwordError = "";
    },
    destroy: () => (alive = false),
  };
}
