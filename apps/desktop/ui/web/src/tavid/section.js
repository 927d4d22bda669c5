// The TavID section: a permanent name for the Tavrin identity in two on-chain steps, walked as
// start, quote, commit, wait (with the reveal readiness check), reveal and result, beside the
// wallet's side pane. A Vazovo identity gets the Tavrin-only notice.

import { onEnter } from "../lib/dom.js";
import { formatAtoms, networkName, tickerOf, txidOf } from "../wallet/model.js";
import { tavrinOnly, walletSidePane } from "../wallet/section.js";
import { createTavidFlow } from "./flow.js";
import { commitDelay, readinessText } from "./model.js";

export function createTavidSection({ h, mount, t, i18n, backend, events, roomKind = "main", identityLabel = "", navigate, network = "" }) {
  const element = h("div", { class: "tavid-section", "data-section": "tavid" });
  const flow = createTavidFlow({ backend, events, t, roomKind, navigate, onChange: () => render() });
  const s = flow.state;
  const ticker = tickerOf(network);

  const button = (action, label, onclick, cls = "ghost", disabled = false) =>
    h("button", { type: "button", class: cls, "data-action": action, disabled: disabled || null, onclick }, label);
  const fact = (label, value, role) => [h("dt", {}, label), h("dd", { "data-role": role }, value)];
  const errorLine = (role, text) => h("p", { class: "error-line", role: "alert", "data-role": role }, text);

  function startPage() {
    const pending = s.commit && !s.reveal;
    return [
      h("p", { class: "stage" }, t("ui.tavidPage.kicker", { name: identityLabel })),
      h("h2", {}, t("ui.tavidPage.headline")),
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.tavidPage.nameField")),
        h("input", {
          class: "field", type: "text", "data-role": "tavid-name", value: s.name, autocomplete: "off", spellcheck: "false", maxlength: 64,
          onkeydown: onEnter(flow.quote),
          oninput: (e) => {
            flow.editName(e.target.value);
            element.querySelector("[data-role=name-problem]")?.replaceChildren();
            const quoteButton = element.querySelector("[data-action=tavid-quote]");
            if (quoteButton) quoteButton.disabled = flow.quoteBlocked();
          },
        })),
      h("div", { "data-role": "name-problem" }, s.nameError && h("p", { class: "notice warn", role: "alert" },
        h("strong", {}, t("ui.tavid.nameUnavailableToRegister")), " ", s.nameError)),
      h("div", { class: "actions" },
        button("tavid-quote", t(s.quoting ? "tavid.quoting" : "ui.tavidPage.quoteBtn"), flow.quote, "primary", flow.quoteBlocked())),
      errorLine("tavid-start-error", s.startError),
      h("h3", {}, t("ui.tavidPage.sessionName")),
      pending
        ? h("div", { class: "notice", "data-role": "pending-commit" }, h("strong", {}, t("ui.tavid.commitBroadcast")), " ",
          t("ui.tavidPage.pendingBody", { name: `@${s.commit.name ?? s.quote?.name ?? ""}` }),
          h("div", { class: "actions" }, button("to-wait", t("ui.tavidPage.toWait"), () => flow.open("wait"))))
        : h("p", { class: "note", "data-role": "no-session-name" }, t("ui.tavidPage.noSessionName")),
      h("p", { class: "note" }, t("ui.tavidPage.flowNote")),
    ];
  }

  function quotePage() {
    const q = s.quote;
    return [
      h("h2", {}, t("ui.tavidPage.quoteTitle")),
      h("dl", { class: "facts", "data-role": "quote" },
        fact(t("ui.tavid.yourName"), `@${q.name}`, "quote-name"),
        fact(t("ui.tavidPage.price"), `${formatAtoms(q.price_atoms, 8, i18n.currentLanguage(), { keepZeros: true })} ${ticker}`, "quote-price"),
        fact(t("ui.tavidPage.fee"), t("ui.tavidPage.feeValue"), "quote-fee"),
        fact(t("ui.tavidPage.latestOwner"), t("ui.tavidPage.latestOwnerValue"), "quote-owner")),
      h("p", { class: "note", "data-role": "price-height" }, t("ui.tavidPage.priceAtHeight", { height: q.price_height ?? "—" })),
      h("div", { class: "actions" },
        button("to-commit", t("ui.tavidPage.toCommit"), () => flow.open("commit"), "primary", !flow.may("commit")),
        button("change-name", t("ui.tavidPage.changeName"), () => flow.open("start"))),
    ];
  }

  // The commit and reveal pages: facts, the password and the action.
  function spendPage(kind) {
    const commit = kind === "commit";
    const busy = commit ? s.committing : s.revealing;
    const fresh = s.fresh;
    return [
      h("h2", {}, t(commit ? "ui.tavid.commitNameSpend" : "ui.tavid.revealNameSpend")),
      h("dl", { class: "facts" },
        fact(t("ui.walletPage.identity"), identityLabel, "spend-identity"),
        fact(t("ui.relayPhone.network"), networkName(network), "spend-network")),
      h("p", { class: "lead" }, t(commit ? "ui.tavidPage.commitLead" : "ui.tavidPage.revealLead")),
      !commit && fresh && h("p", { class: "notice warn", "data-role": "reveal-pay" }, t("ui.tavidPage.revealPay", {
        amount: `${formatAtoms(fresh.price_atoms, 8, i18n.currentLanguage(), { keepZeros: true })} ${ticker}`, height: fresh.price_height ?? "—",
      })),
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.walletPage.vaultPassword")),
        h("input", {
          class: "field", type: "password", autocomplete: "off", "data-role": "tavid-password", value: s.password, disabled: busy || null,
          onkeydown: onEnter(commit ? flow.sendCommit : flow.sendReveal),
          oninput: (e) => {
            flow.editPassword(e.target.value);
            element.querySelector("[data-role=tavid-password-error]")?.replaceChildren();
          },
        })),
      errorLine("tavid-password-error", s.passwordError),
      h("p", { class: "note" }, t("ui.tavidPage.spendNote")),
      h("p", { class: "note" }, t("ui.tavidPage.bioSoonNote")),
      h("div", { class: "actions" },
        h("button", {
          type: "button", class: "primary", "data-action": commit ? "send-commit" : "send-reveal", disabled: busy || null, "aria-busy": busy ? "true" : null,
          onclick: commit ? flow.sendCommit : flow.sendReveal,
        }, t(commit ? (busy ? "tavid.committing" : "tavid.commitBtn") : busy ? "tavid.revealing" : "tavid.revealBtn")),
        button("tavid-cancel", t("common.cancel"), flow.back, "ghost", busy)),
      (commit ? s.commitError : s.revealError) && h("p", { class: "notice alarm", role: "alert", "data-role": "tavid-step-error" },
        h("strong", {}, t(commit ? "ui.tavid.commitFailed" : "ui.tavid.revealFailed")), " ", commit ? s.commitError : s.revealError),
    ];
  }

  function waitPage() {
    const r = s.readiness;
    const checking = r?.state === "checking";
    const label = checking ? t("ui.tavidPage.readyChecking") : r?.state === "immature" ? t("ui.tavidPage.readyLeft", { n: r.left }) : t("ui.tavidPage.toReveal");
    return [
      h("h2", {}, t("ui.tavidPage.waitTitle")),
      h("dl", { class: "facts" },
        fact(t("ui.tavid.commitBroadcast"), h("span", { class: "txid" }, txidOf(s.commit) || "—"), "commit-txid"),
        fact(t("ui.tavidPage.wait"), t("ui.tavidPage.waitValue", { n: commitDelay(s.commit) }), "commit-delay")),
      h("p", { class: "note" }, t("ui.tavidPage.waitNote")),
      h("p", { class: r?.state === "error" ? "notice alarm" : "note", role: "status", "data-role": "readiness", "data-state": r?.state ?? "" }, readinessText(r, t)),
      h("div", { class: "actions" }, button("check-readiness", label, flow.checkReadiness, "primary", checking || !flow.may("reveal"))),
    ];
  }

  function resultPage() {
    return [
      h("h2", {}, t("ui.tavid.nameRevealed")),
      h("dl", { class: "facts" },
        fact(t("ui.tavid.yourName"), `@${s.commit?.name ?? ""}`, "result-name"),
        fact(t("ui.tavid.source"), t("ui.tavid.revealedThisSession"), "result-source"),
        fact(t("ui.tavid.revealTx"), h("span", { class: "txid" }, txidOf(s.reveal) || "—"), "reveal-txid"),
        fact(t("ui.tavidPage.latestRecord"), t("ui.tavidPage.latestRecordValue"), "latest-record")),
      h("p", { class: "note" }, t("ui.tavidPage.transferNote")),
      h("div", { class: "actions" }, button("to-registration", t("ui.tavidPage.toRegistration"), () => flow.open("start"), "primary")),
    ];
  }

  function render() {
    if (!flow.allowed) {
      mount(element, tavrinOnly(h, t, "tavid", "ui.tavid.tavidIsTavrinOnly", "ui.tavid.vazovoHasNoWalletAndNo"));
      return;
    }
    const pages = { start: startPage, quote: quotePage, commit: () => spendPage("commit"), reveal: () => spendPage("reveal"), wait: waitPage, result: resultPage };
    mount(element,
      walletSidePane({ h, t, current: "tavid", navigate }),
      h("section", { class: "tavid-pane", "data-page": s.page },
        button("tavid-back", t("common.back"), flow.back, "ghost back", s.committing || s.revealing),
        (pages[s.page] ?? startPage)()));
  }

  const unlisten = i18n.subscribe(() => render());
  render();
  return {
    element,
    destroy() {
      flow.destroy();
      unlisten();
    },
  };
}
