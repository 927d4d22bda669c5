// The wallet section's state and its moves: loading the overview, the address and the income,
// the three-step transfer, the history check and the wallet program. DOM-free: the section
// draws `state` after every `onChange`; tests drive it over a stubbed backend.

import { pageErrorText } from "../settings/model.js";
import {
  checkTransfer, FEE_ATOMS, isPasswordError, reviewAllowed, transferState, txidOf, WALLET_BACK, walletOpened, walletOpenFailed,
} from "./model.js";

export const WALLET_PAGES = Object.freeze(["overview", "send", "review", "confirm", "result", "receive", "history"]);
const INCOME_LIMIT = 20;
const AUDIT_LIMIT = 200;
// A history asked for that never answered (the worker busy or stopped) is asked for again.
const HISTORY_ANSWER_MS = 15_000;

const emptyForm = () => ({ recipient: "", amountText: "", note: "", password: "" });

// `navigate(section)` leaves the section (back from the overview); `onChange(state, reason)`
// hears every change, with the reason "tick" for a re-read after an event. `now` is the page
// clock of the event store.
export function createWalletFlow({ backend, t, roomKind = "main", navigate = () => {}, onChange = () => {}, now = () => Date.now() }) {
  const s = {
    roomKind, page: "overview", load: "loading", error: "", overview: null, qr: "", income: null, incomeError: "",
    ...emptyForm(), reviewed: false, formError: "", sendError: "", passwordError: "", sending: false, result: null, sentAt: 0,
    audit: null, auditError: "", auditBusy: false, historyRequestError: "", hidden: false, opened: "", openBusy: false,
  };
  let historyAskedAt = null;
  let alive = true;
  const changed = (reason = "") => alive && onChange(s, reason);
  const active = () => s.roomKind === "main" && s.load === "ready";
  const balance = () => (Number.isInteger(s.overview?.balance_sat) ? s.overview.balance_sat : null);
  const errorOf = (error) => pageErrorText(error, t);

  async function readExtras() {
    const [qr, income] = await Promise.all([
      backend.paymentAddress().then((a) => (typeof a?.qr_svg === "string" ? a.qr_svg : ""), () => ""),
      backend.walletIncome(INCOME_LIMIT).then((value) => ({ value }), (error) => ({ error: errorOf(error) })),
    ]);
    s.qr = qr;
    s.income = income.value ?? null;
    s.incomeError = income.error ?? "";
  }

  async function load() {
    if (s.roomKind !== "main") {
      Object.assign(s, { page: "overview", load: "ready", overview: null, qr: "", income: null, ...emptyForm(), reviewed: false, result: null });
      return changed();
    }
    s.load = "loading";
    s.error = "";
    changed();
    try {
      s.overview = await backend.walletOverview();
    } catch (error) {
      s.load = "error";
      s.error = errorOf(error);
      return changed();
    }
    await readExtras();
    s.load = "ready";
    changed();
  }

  // Asks the worker for the payment history, whose answer comes as an event.
  function askHistory() {
    historyAskedAt = now();
    return backend.requestPaymentHistory().then(() => (s.historyRequestError = ""), (error) => (s.historyRequestError = errorOf(error)));
  }

  // While the result page shows a transfer no block holds yet, every tick asks for the history
  // again once the last question was answered (by `history`, the latest payment-history
  // event), so that the page follows the chain until the transfer is confirmed.
  function followTransfer(history) {
    if (s.page !== "result" || !s.result) return;
    if (transferState(history, txidOf(s.result), s.sentAt).state === "confirmed") return;
    const answered = historyAskedAt === null || (history && history.at >= historyAskedAt) || now() - historyAskedAt >= HISTORY_ANSWER_MS;
    if (answered) askHistory();
  }

  // A tick of the event store re-reads the overview and the income, keeping them on failure,
  // and follows a transfer the result page shows.
  async function tick(history = null) {
    if (!active()) return;
    followTransfer(history);
    const [overview, income] = await Promise.all([backend.walletOverview().catch(() => null), backend.walletIncome(INCOME_LIMIT).catch(() => null)]);
    if (overview) s.overview = overview;
    if (income) Object.assign(s, { income, incomeError: "" });
    changed("tick");
  }

  // The recipient is checked against the network of the wallet's own receive address.
  const check = () => checkTransfer({ recipient: s.recipient, amountText: s.amountText, balance: balance(), ownAddress: s.overview?.receive_address });

  // Typing in the form; a changed recipient or amount withdraws the review.
  function edit(field, value) {
    if (!["recipient", "amountText", "note", "password"].includes(field)) return;
    s[field] = value;
    if (field === "recipient" || field === "amountText") {
      s.reviewed = false;
      s.formError = s.sendError = "";
    }
    if (field === "password") s.passwordError = "";
  }

  function open(page) {
    if (s.sending || !WALLET_PAGES.includes(page)) return false;
    if ((page === "review" || page === "confirm") && !s.reviewed) return false;
    if (page === "result" && !s.result) return false;
    s.page = page;
    if (page === "history") readHistory();
    changed();
    return true;
  }

  function review() {
    const c = check();
    if (!reviewAllowed(c, active())) {
      s.formError = c.recipientError || c.amountError ? "" : t("ui.walletPage.fillTheForm");
      return changed();
    }
    // A refusal belongs to the transfer it answered, not to the one reviewed now.
    s.reviewed = true;
    s.formError = s.sendError = "";
    open("review");
  }

  async function send() {
    if (s.sending || !s.reviewed || s.page !== "confirm") return;
    const c = check();
    if (!reviewAllowed(c, active())) return;
    s.sending = true;
    s.sendError = s.passwordError = "";
    changed();
    const password = s.password;
    s.password = "";
    try {
      s.result = await backend.walletSend(c.recipient, c.atoms, FEE_ATOMS, password === "" ? null : password);
      Object.assign(s, emptyForm(), { reviewed: false, sending: false, page: "result", sentAt: now() });
      historyAskedAt = null;
      changed();
      followTransfer(null);
      await load();
    } catch (error) {
      const text = errorOf(error);
      s.sending = false;
      if (isPasswordError(text)) s.passwordError = text;
      else s.sendError = text;
      changed();
    }
  }

  function back() {
    if (s.sending) return;
    const to = WALLET_BACK[s.page] ?? "overview";
    if (to === "chats") return navigate("chats");
    if (s.page === "confirm") s.password = s.passwordError = s.sendError = "";
    s.page = to;
    changed();
  }

  async function readHistory() {
    askHistory().then(changed);
    if (s.auditBusy) return;
    s.auditBusy = true;
    try {
      s.audit = await backend.paymentHistoryAudit(AUDIT_LIMIT);
      s.auditError = "";
    } catch (error) {
      s.auditError = errorOf(error);
    }
    s.auditBusy = false;
    changed();
  }

  async function refresh() {
    await backend.requestPaymentBalance().catch(() => {});
    await load();
  }

  async function openWallet() {
    if (s.openBusy) return;
    s.openBusy = true;
    changed();
    try {
      s.opened = walletOpened(await backend.openWalletApp(), t);
    } catch (error) {
      s.opened = walletOpenFailed(error, t);
    }
    s.openBusy = false;
    changed();
  }

  return {
    state: s,
    check,
    load,
    tick,
    edit,
    open,
    review,
    send,
    back,
    refresh,
    openWallet,
    toggleHidden: () => ((s.hidden = !s.hidden), changed()),
    setRoomKind(kind) {
      s.roomKind = kind;
      return load();
    },
    destroy: () => (alive = false),
  };
}
