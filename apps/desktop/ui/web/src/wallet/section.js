// The wallet section: the side pane of the wallet pages and the Tavrin features (shared with the
// TavID and relay sections), the overview with its balances, payouts and wallet program, the
// receive page, the history check and the three-step transfer with its result. A Vazovo
// identity gets the Tavrin-only notice. The fields keep their nodes while typing: only the
// lines that depend on them are redrawn.

import { coreText } from "../i18n/coreTexts.js";
import { onEnter } from "../lib/dom.js";
import { qrElement } from "../lib/qr.js";
import { createWalletFlow } from "./flow.js";
import {
  auditLine, DUST_ATOMS, FEE_ATOMS, formatAtoms, HIDDEN_AMOUNT, networkName, payHistoryLines, payHistoryRows, privateBalance, reviewAllowed, tickerOf,
  transferState, transferStateText, txidOf,
} from "./model.js";
import "./wallet.css";

const SIDE_PAGES = Object.freeze([
  ["overview", "ui.walletPage.myWallet"], ["send", "ui.walletPage.sendTitle"], ["receive", "ui.walletPage.receiveTitle"],
  ["history", "ui.relayPhone.relayPayouts"],
]);

const FORM_PAGES = new Set(["send", "confirm"]);

// The side pane of the wallet, TavID and relay sections. `current` is the wallet page shown, or
// the section id ("tavid", "relay") of the other two.
export function walletSidePane({ h, t, current, openPage, navigate }) {
  const link = (id, label, onclick) => h("button", {
    type: "button", class: `nav${current === id ? " current" : ""}`, "data-side": id, "aria-current": current === id ? "page" : null, onclick,
  }, label);
  return h("nav", { class: "wallet-side", "aria-label": t("ui.relayPhone.walletSections"), "data-role": "wallet-side" },
    h("h1", {}, t("nav.wallet")),
    h("div", { class: "group" }, SIDE_PAGES.map(([id, label]) => link(id, t(label), () => (openPage ? openPage(id) : navigate("wallet", id))))),
    h("div", { class: "group" }, h("h2", {}, t("ui.relayPhone.tavrinFeatures")),
      link("tavid", "TAVID", () => navigate("tavid")), link("relay", t("ui.relay.relayStaking"), () => navigate("relay"))));
}

// The notice of a section that only a Tavrin identity has.
export const tavrinOnly = (h, t, section, title, body) =>
  h("section", { class: "card placeholder", "data-section": section, "data-role": "tavrin-only" }, h("h2", {}, t(title)), h("p", { class: "lead" }, t(body)));

export function createWalletSection({ h, mount, t, i18n, backend, events, roomKind = "main", identityLabel = "", navigate, entry = "", onEntryConsumed = () => {} }) {
  const element = h("div", { class: "wallet-section", "data-section": "wallet" });
  // A re-read after an event leaves the form pages' fields alone.
  const flow = createWalletFlow({ backend, t, roomKind, navigate, onChange: (_, reason) => (reason === "tick" && FORM_PAGES.has(s.page) ? null : render()) });
  const s = flow.state;
  const lang = () => i18n.currentLanguage();
  const ticker = () => tickerOf(s.overview?.network);
  const coins = (atoms, decimals = 4, keepZeros = false) => formatAtoms(atoms, decimals, lang(), { keepZeros });
  let lastTick = events.get().tick;
  let pendingEntry = ["send", "receive", "history"].includes(entry) ? entry : "";

  const field = (role, label, value, onInput, extra = {}) => h("label", { class: "field-row" },
    h("span", { class: "label" }, label),
    h("input", { class: "field", type: "text", "data-role": role, value, disabled: s.sending || null, oninput: (e) => onInput(e.target.value), ...extra }));
  const errorLine = (role, text) => h("p", { class: "error-line", role: "alert", "data-role": role }, text);
  const fact = (label, value, role) => [h("dt", {}, label), h("dd", { "data-role": role }, value)];
  const button = (action, label, onclick, cls = "ghost", disabled = false) =>
    h("button", { type: "button", class: cls, "data-action": action, disabled: disabled || null, onclick }, label);

  // --- overview ------------------------------------------------------------------------------

  function overviewPage() {
    const o = s.overview ?? {};
    const known = Number.isInteger(o.balance_sat);
    const amount = s.hidden ? HIDDEN_AMOUNT : known ? `${coins(o.balance_sat)} ${ticker()}` : "";
    const privateRow = privateBalance(o, t, lang());
    const payouts = Array.isArray(s.income?.recent_payouts) ? s.income.recent_payouts.slice(0, 3) : [];
    return [
      known ? balanceCard(amount, o) : unavailableCard(o),
      h("dl", { class: "facts", "data-role": "balance-rows" },
        fact(t("ui.wallet.transparentBalanceOn", { network: networkName(o.network) }), known ? amount : t("ui.wallet.balanceNotRead"), "transparent-balance"),
        fact(t("ui.wallet.privateBalance"), privateRow.known ? h("span", {}, s.hidden ? HIDDEN_AMOUNT : `${privateRow.amount} ${ticker()}`, h("small", {}, privateRow.detail))
          : h("span", {}, t("ui.wallet.privateBalanceIsInTheWallet"), h("small", { "data-role": "private-reason" }, privateRow.detail)), "private-balance")),
      !privateRow.known && h("div", { class: "actions" },
        button("open-wallet-app", t("ui.wallet.openTheWallet"), flow.openWallet, "ghost", s.openBusy),
        h("p", { class: "note", role: "status", "data-role": "wallet-opened" }, s.opened)),
      h("h3", {}, t("ui.relayPhone.relayPayouts")),
      payoutRows(payouts),
      h("div", { class: "rows" },
        button("to-tavid", t("ui.walletPage.tavidRow"), () => navigate("tavid"), "hub-row"),
        button("to-relay", t("ui.walletPage.relayRow"), () => navigate("relay"), "hub-row")),
    ];
  }

  function balanceCard(amount, o) {
    return h("section", { class: "card balance", "data-role": "balance-card" },
      h("p", { class: "stage" }, t("ui.walletPage.available")),
      h("p", { class: "amount", "data-role": "balance" }, amount),
      h("p", { class: "note", "data-role": "network" }, networkName(o.network)),
      h("div", { class: "actions" },
        button("toggle-balance", t(s.hidden ? "ui.walletPage.showBalance" : "ui.walletPage.hideBalance"), flow.toggleHidden),
        button("open-send", t("ui.walletPage.sendTitle"), () => flow.open("send"), "primary"),
        button("open-receive", t("ui.walletPage.receiveTitle"), () => flow.open("receive")),
        button("refresh-balance", t("ui.walletPage.refreshBalance"), flow.refresh, "ghost", s.load === "loading")));
  }

  // A balance the core could not read (no gateway answered, as on a new profile whose network
  // is still out of reach): the unavailable state, with the core's reason below it, instead of
  // an amount. Sending and receiving stay offered.
  function unavailableCard(o) {
    const reason = coreText(typeof o.balance_error === "string" ? o.balance_error.trim() : "");
    return h("section", { class: "card balance unavailable", "data-role": "balance-card" },
      h("h2", { "data-role": "balance-unavailable" }, t("ui.walletPage.unavailableTitle")),
      h("p", { class: "lead" }, t("ui.walletPage.unavailableLead")),
      reason && h("p", { class: "note reason", "data-role": "balance-error" }, reason),
      h("p", { class: "note", "data-role": "network" }, networkName(o.network)),
      h("div", { class: "actions" },
        button("refresh-balance", t("common.retry"), flow.refresh, "primary", s.load === "loading"),
        button("wallet-network", t("ui.walletPage.networkSettings"), () => navigate("settings", "network")),
        button("open-send", t("ui.walletPage.sendTitle"), () => flow.open("send")),
        button("open-receive", t("ui.walletPage.receiveTitle"), () => flow.open("receive"))));
  }

  // Payouts that could not be read are not shown as none.
  function payoutRows(payouts) {
    if (!s.income && s.incomeError) return h("p", { class: "notice warn", "data-role": "payouts-error" }, t("ui.relay.incomeUnavailable"), " ", s.incomeError);
    if (payouts.length === 0) return h("p", { class: "note", "data-role": "payouts-empty" }, t("ui.wallet.noWalletActivityYet"));
    return h("ul", { class: "rows", "data-role": "payouts" }, payouts.map((p) => h("li", { class: "payout" },
      h("strong", {}, t("ui.wallet.relayReward")),
      h("small", {}, t("ui.walletPage.epochBlock", { epoch: p?.epoch_index ?? "—", height: p?.height ?? "—" })),
      h("span", { class: "amount" }, `+${coins(p?.amount_sat, 4, true)} ${ticker()}`),
      h("small", {}, t("ui.wallet.received")))));
  }

  // --- transfer ------------------------------------------------------------------------------

  function steps(current) {
    return h("ol", { class: "steps", "data-role": "steps" }, [["send", "ui.walletPage.stepTransfer"], ["review", "ui.walletPage.stepReview"], ["confirm", "ui.walletPage.stepConfirm"]]
      .map(([page, key]) => h("li", { class: current === page ? "current" : "", "aria-current": current === page ? "step" : null }, t(key))));
  }

  // The lines under the form that follow the fields.
  function checks() {
    const c = flow.check();
    return h("div", { "data-role": "form-checks" },
      errorLine("recipient-error", c.recipientError ? t(c.recipientError, c.recipientValues) : ""),
      errorLine("amount-error", c.amountError ? t(c.amountError, { dust: DUST_ATOMS }) : ""),
      errorLine("form-error", s.formError));
  }

  function redrawChecks() {
    element.querySelector("[data-role=form-checks]")?.replaceWith(checks());
  }

  function sendPage() {
    const o = s.overview ?? {};
    const available = Number.isInteger(o.balance_sat)
      ? t("ui.walletPage.availableOn", { amount: coins(o.balance_sat), ticker: ticker(), network: networkName(o.network) })
      : t("ui.wallet.balanceNotRead");
    return [
      steps("send"),
      h("h2", {}, t("ui.walletPage.sendTitle")),
      field("recipient", t("ui.walletPage.recipientAddress"), s.recipient, (v) => (flow.edit("recipient", v), redrawChecks()), { autocomplete: "off", spellcheck: "false" }),
      field("amount", t("ui.walletPage.amountIn", { ticker: ticker() }), s.amountText, (v) => (flow.edit("amountText", v), redrawChecks()), { inputmode: "decimal" }),
      h("p", { class: "note", "data-role": "available" }, available),
      h("dl", { class: "facts" }, fact(t("ui.wallet.networkFee"), `${coins(FEE_ATOMS, 8)} ${ticker()}`, "fee")),
      field("note", `${t("ui.walletPage.memo")} · ${t("ui.walletPage.optional")}`, s.note, (v) => flow.edit("note", v)),
      h("p", { class: "note" }, t("ui.wallet.keptOnThisDeviceNotBroadcast")),
      checks(),
      errorLine("send-error", s.sendError),
      h("div", { class: "actions" }, button("review", t("ui.walletPage.reviewTransfer"), flow.review, "primary")),
    ];
  }

  function reviewPage() {
    const c = flow.check();
    const network = networkName(s.overview?.network);
    return [
      steps("review"),
      h("h2", {}, t("ui.walletPage.checkTitle")),
      h("dl", { class: "facts", "data-role": "review" },
        fact(t("ui.wallet.recipient"), c.recipient, "review-recipient"),
        fact(t("ui.wallet.amountTav"), `${coins(c.atoms, 8, true)} ${ticker()}`, "review-amount"),
        fact(t("ui.wallet.networkFee"), `${coins(FEE_ATOMS, 8, true)} ${ticker()}`, "review-fee"),
        fact(t("ui.wallet.total"), `${coins(c.atoms + FEE_ATOMS, 8, true)} ${ticker()}`, "review-total"),
        fact(t("ui.relayPhone.network"), network, "review-network")),
      h("p", { class: "lead" }, t("ui.walletPage.checkBody")),
      h("p", { class: "notice warn" }, h("strong", {}, t("ui.wallet.irreversible")), " ", t("ui.wallet.onceBroadcastTheTransferCannotBe")),
      h("div", { class: "actions" },
        button("to-confirm", t("ui.walletPage.toConfirm"), () => flow.open("confirm"), "primary", !reviewAllowed(c, true)),
        button("edit", t("ui.walletPage.edit"), () => flow.open("send"))),
    ];
  }

  function confirmPage() {
    return [
      steps("confirm"),
      h("h2", {}, t("ui.walletPage.confirmTitle")),
      h("p", { class: "lead" }, t("ui.walletPage.confirmLead")),
      h("dl", { class: "facts" },
        fact(t("ui.walletPage.identity"), identityLabel, "confirm-identity"),
        fact(t("ui.relayPhone.network"), networkName(s.overview?.network), "confirm-network")),
      passwordField("wallet-password", "ui.walletPage.vaultPassword", s.password, (v) => flow.edit("password", v), s.sending),
      errorLine("password-error", s.passwordError),
      h("p", { class: "note" }, t("ui.walletPage.spendNote")),
      h("p", { class: "note" }, t("ui.walletPage.bioSoonNote")),
      errorLine("send-error", s.sendError),
      h("div", { class: "actions" },
        h("button", { type: "button", class: "primary", "data-action": "send-transfer", disabled: s.sending || null, "aria-busy": s.sending ? "true" : null, onclick: flow.send },
          t(s.sending ? "ui.wallet.sending" : "ui.walletPage.sendNow")),
        button("cancel-transfer", t("common.cancel"), flow.back, "ghost", s.sending)),
    ];
  }

  const passwordField = (role, label, value, onInput, busy) => h("label", { class: "field-row" },
    h("span", { class: "label" }, t(label)),
    h("input", {
      class: "field", type: "password", autocomplete: "off", "data-role": role, value, disabled: busy || null, oninput: (e) => onInput(e.target.value),
      onkeydown: onEnter(flow.send),
    }));

  function resultPage() {
    return [
      h("h2", {}, t("ui.walletPage.resultTitle")),
      h("p", { class: "lead" }, t("ui.walletPage.resultLead")),
      h("dl", { class: "facts" },
        fact(t("ui.walletPage.txId"), txidOf(s.result) || "—", "result-txid"),
        fact(t("ui.walletPage.confirmations"), transferStateText(transferState(events.get().payHistory, txidOf(s.result), s.sentAt), t), "result-confirmations")),
      h("div", { class: "actions" }, button("back-to-wallet", t("ui.walletPage.backToWallet"), () => flow.open("overview"), "primary")),
    ];
  }

  // --- receive and history -------------------------------------------------------------------

  function receivePage() {
    const address = typeof s.overview?.receive_address === "string" ? s.overview.receive_address : "";
    const qr = s.qr ? qrElement(s.qr) : null;
    const copy = async () => {
      let notice;
      try {
        notice = (await backend.copyWithExpiry(address)) ? t("common.copied") : t("ui.contacts.nothingToCopy");
      } catch {
        notice = t("ui.contacts.theClipboardIsNotAvailableSelect");
      }
      const line = element.querySelector("[data-role=copy-notice]");
      if (line) line.textContent = notice;
    };
    return [
      h("p", { class: "stage" }, t("ui.walletPage.receiveKicker", { network: networkName(s.overview?.network) })),
      h("h2", {}, t("ui.walletPage.topUp")),
      h("div", { class: "qr", "data-role": "receive-qr" }, qr ?? h("p", { class: "note" }, t("ui.walletPage.qrMissing"))),
      h("p", { class: "address", "data-role": "receive-address" }, address || t("ui.walletPage.noAddress")),
      h("div", { class: "actions" }, button("copy-address", t("ui.wallet.copyAddress"), copy, "ghost", !address)),
      h("p", { class: "note", role: "status", "data-role": "copy-notice" }),
      h("p", { class: "notice" }, h("strong", {}, t("ui.walletPage.usePaymentAddress")), " ", t("ui.walletPage.usePaymentBody", { ticker: ticker() })),
    ];
  }

  function historyPage() {
    const all = Array.isArray(s.income?.recent_payouts) ? s.income.recent_payouts : [];
    return [
      h("p", { class: "stage" }, t("ui.walletPage.historyKicker")),
      h("h2", {}, t("ui.walletPage.historyTitle")),
      h("p", { class: "lead" }, t("ui.walletPage.historyLead")),
      payoutRows(all),
      h("p", { class: "note", "data-role": "audit-line" }, s.auditBusy && !s.audit ? t("common.loading") : auditLine(s.audit, s.auditError, t)),
      payHistoryLines(s.historyRequestError, events.get().payHistory, t).map((line) => h("p", { class: "note", "data-role": "pay-history-line" }, line)),
      h("ul", { class: "rows", "data-role": "pay-history-rows" }, payHistoryRows(events.get().payHistory, t, lang(), ticker()).map((row) => h("li", { class: "payout", "data-role": "pay-history-row" },
        h("strong", { "data-role": "pay-row-kind" }, row.kind),
        h("span", { class: "amount" }, s.hidden ? HIDDEN_AMOUNT : row.amount),
        h("small", { "data-role": "pay-row-state" }, row.state),
        h("small", { class: "txid" }, `${row.txid.slice(0, 12)}…`)))),
    ];
  }

  // --- frame ---------------------------------------------------------------------------------

  function page() {
    if (roomKind !== "main") return tavrinOnly(h, t, "wallet", "ui.wallet.theWalletIsTavrinOnly", "ui.wallet.vazovoHasNoWalletByDesign");
    if (s.load === "loading" && !s.overview) return h("p", { class: "note", role: "status", "data-role": "wallet-loading" }, t("ui.wallet.loadingWallet"));
    if (s.load === "error") {
      return h("section", { class: "card", "data-role": "wallet-unavailable" },
        h("h2", {}, t("ui.walletPage.unavailableTitle")), h("p", { class: "lead" }, t("ui.walletPage.unavailableLead")),
        h("p", { class: "notice alarm", role: "alert", "data-role": "wallet-error" }, s.error),
        h("div", { class: "actions" },
          button("wallet-retry", t("common.retry"), flow.load, "primary"),
          button("wallet-network", t("ui.walletPage.networkSettings"), () => navigate("settings", "network"))));
    }
    const pages = { overview: overviewPage, send: sendPage, review: reviewPage, confirm: confirmPage, result: resultPage, receive: receivePage, history: historyPage };
    return [
      s.page !== "overview" && button("wallet-back", t("common.back"), flow.back, "ghost back", s.sending),
      (pages[s.page] ?? overviewPage)(),
    ];
  }

  function render() {
    if (pendingEntry && s.load === "ready") {
      const wanted = pendingEntry;
      pendingEntry = "";
      flow.open(wanted);
      onEntryConsumed(wanted);
      return;
    }
    mount(element,
      roomKind === "main" && walletSidePane({ h, t, current: s.page, openPage: (id) => flow.open(id), navigate }),
      h("section", { class: "wallet-pane", "data-page": roomKind === "main" ? s.page : "ghost" }, page()));
  }

  const unsubscribe = events.subscribe((state) => {
    if (state.tick !== lastTick) {
      lastTick = state.tick;
      flow.tick(state.payHistory);
    } else if (s.page === "history" || s.page === "result") render();
  });
  const unlisten = i18n.subscribe(() => render());
  render();
  flow.load();
  return {
    element,
    destroy() {
      flow.destroy();
      unsubscribe();
      unlisten();
    },
  };
}
