// The relay section: the owner's relay linked to the Tavrin identity, the thirteen-step setup
// guide with the binding and the service key, the stake estimate, staking and deregistering
// with the vault password, the rewards and the epochs, beside the wallet's side pane. The relay
// runs on a server; this page only talks to the core and shows the stake events it reports.

import { onEnter } from "../lib/dom.js";
import { qrElement } from "../lib/qr.js";
import { networkName } from "../wallet/model.js";
import { tavrinOnly, walletSidePane } from "../wallet/section.js";
import { createRelayFlow } from "./flow.js";
import {
  deregAllowed, deregistering, epochBoundary, relayFacts, SETUP_STEPS, shortAddress, shortRelayId, stakeAllowed, stakeEventNotice, stepKeys, xtav,
} from "./model.js";

const TONE_CLASS = Object.freeze({ danger: "notice alarm", warning: "notice warn", success: "notice tone-success", neutral: "notice" });
const CAUSE_ACTIONS = Object.freeze({ bind: "ui.relayPhone.bindSubmit", gateway: "ui.app.network.settings", "top-up": "ui.walletPage.topUp", retry: "common.retry" });
const FIELD_PAGES = new Set(["setup", "auth", "exit"]);

export function createRelaySection({ h, mount, t, i18n, backend, events, roomKind = "main", identityLabel = "", navigate, network = "" }) {
  const element = h("div", { class: "relay-section", "data-section": "relay" });
  const flow = createRelayFlow({
    backend, events, t, roomKind, navigate,
    // A re-read after an event leaves the pages with fields alone.
    onChange: (_, reason) => (reason === "tick" && FIELD_PAGES.has(s.page) ? null : render()),
  });
  const s = flow.state;
  const lang = () => i18n.currentLanguage();
  const coins = (atoms) => xtav(atoms, lang());
  let lastTick = events.get().tick;

  const button = (action, label, onclick, cls = "ghost", disabled = false) =>
    h("button", { type: "button", class: cls, "data-action": action, disabled: disabled || null, onclick }, label);
  const fact = (label, value, role) => [h("dt", {}, label), h("dd", { "data-role": role }, value)];
  const errorLine = (role, text) => h("p", { class: "error-line", role: "alert", "data-role": role }, text);
  const noticeLine = () => s.notice && h("p", { class: TONE_CLASS[s.notice.tone], role: s.notice.tone === "danger" ? "alert" : "status", "data-role": "relay-notice" }, s.notice.text);
  const input = (role, value, field, extra = {}) => h("input", {
    class: "field", type: "text", "data-role": role, value, autocomplete: "off", spellcheck: "false",
    oninput: (e) => {
      flow.edit(field, e.target.value);
      extra.after?.(e.target.value);
    },
    ...extra.attrs,
  });
  const row = (action, title, hint, onclick, disabled = false) => h("button", {
    type: "button", class: "hub-row", "data-action": action, disabled: disabled || null, onclick,
  }, h("span", { class: "row-text" }, h("strong", {}, title), hint && h("small", {}, hint)));

  function causeAction(cause) {
    if (!cause?.action) return null;
    const go = {
      bind: () => (flow.open("setup"), flow.goStep(6)),
      gateway: () => navigate("settings", "network"),
      "top-up": () => navigate("wallet", "receive"),
      // Sending again starts from the operation's own page.
      retry: () => flow.open(events.get().relayStake?.op === "dereg" ? "exit" : "quote"),
    }[cause.action];
    return button(`cause-${cause.action}`, t(CAUSE_ACTIONS[cause.action]), go);
  }

  function stakeEventLine() {
    const n = stakeEventNotice(events.get().relayStake, t);
    if (!n) return null;
    return h("div", { class: TONE_CLASS[n.tone], role: n.tone === "danger" ? "alert" : "status", "data-role": "stake-event", "data-tone": n.tone },
      h("p", { "data-role": "stake-event-text" }, n.text),
      n.cause && h("p", { class: TONE_CLASS[n.cause.tone], "data-role": "stake-cause", "data-tone": n.cause.tone }, n.cause.text),
      causeAction(n.cause));
  }

  function overviewPage() {
    const f = relayFacts(s.status, t);
    const underway = deregistering(s.status);
    return [
      h("h2", {}, t("ui.relay.relayStaking")),
      h("dl", { class: "facts", "data-role": "relay-facts" },
        fact(t("ui.relay.relayEndpoint"), f.transport, "relay-transport"),
        fact(t("ui.relayPhone.chainRecord"), f.chain, "relay-chain"),
        fact(t("ui.relayPhone.reward"), t("ui.relayPhone.notProven"), "relay-reward")),
      f.note && h("p", { class: "note", "data-role": "relay-note" }, f.note),
      noticeLine(),
      stakeEventLine(),
      h("div", { class: "rows" },
        row("to-setup", t("ui.relayPhone.setUp"), t("ui.relay.wizardSteps"), () => flow.open("setup")),
        row("to-operation", t("ui.relay.operation"), t("ui.relayPhone.operationHint"), () => flow.open("operation")),
        row("to-rewards", t("ui.relayPhone.rewardsTitle"), t("ui.relayPhone.rewardsHint"), () => flow.open("rewards")),
        underway ? row("to-exit", t("ui.relayPhone.deregUnderway"), t("ui.relayPhone.deregUnderwayHint"), () => flow.open("unbond"))
          : row("to-exit", t("ui.relayPhone.deregRow"), t("ui.relayPhone.deregHint"), () => flow.open("exit"), !deregAllowed(s.status))),
    ];
  }

  // The estimate's figures, as the guide's last steps and the quote page show them.
  function estimateFacts(full) {
    if (s.estimateBusy && !s.estimate) return h("p", { class: "note", role: "status", "data-role": "estimate-loading" }, t("relay.preparing"));
    if (!s.estimate) {
      return h("p", { class: "notice warn", "data-role": "estimate-error" },
        t("ui.relay.stakeQuoteUnavailable"), " ", s.estimateError || t("ui.relay.theGatewayDoesNotExposeThe"));
    }
    const e = s.estimate;
    const delay = Number.isInteger(e.unlock_delay) ? t("ui.relay.blocksN", { n: e.unlock_delay }) : t("ui.relay.notReported");
    return h("dl", { class: "facts", "data-role": "estimate" },
      fact(t("ui.relayPhone.minStake"), coins(e.min_stake_sat), "min-stake"),
      full && fact(t("ui.relay.spendableBalance"), coins(e.balance_sat), "spendable"),
      fact(t("ui.relayPhone.fee"), coins(e.fee_est_sat), "fee-est"),
      full && fact(t("ui.relayPhone.fundingGap"), e.enough === true ? t("ui.relay.enoughForStakeFee") : coins(e.missing_sat), "funding-gap"),
      fact(t("ui.relayPhone.unlockDelay"), delay, "unlock-delay"),
      full && fact(t("ui.relayPhone.payoutAddress"), h("span", { class: "address", title: String(e.payout_address ?? "") }, shortAddress(e.payout_address) || "—"), "payout-address"));
  }

  function boundaryCard() {
    const b = epochBoundary(s.estimate);
    return b && h("div", { class: "notice warn", "data-role": "epoch-boundary" },
      h("strong", {}, t("ui.relayPhone.epochBoundaryWaitT")), h("p", {}, t("ui.relayPhone.epochBoundaryWait", b)));
  }

  function bindingStep() {
    const bound = s.status?.bound;
    return [
      bound && h("dl", { class: "facts", "data-role": "bound-relay" },
        fact(t("ui.relay.boundRelayId"), shortRelayId(bound.relay_id), "bound-id"),
        fact(t("ui.relay.endpoint"), String(bound.endpoint ?? "—"), "bound-endpoint")),
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.relayPhone.bindField")),
        input("bind-code", s.bindCode, "bindCode", {
          after: () => element.querySelector("[data-role=bind-error]")?.replaceChildren(), attrs: { onkeydown: onEnter(flow.bind) },
        })),
      h("div", { class: "actions" }, button("bind", t(s.bindBusy ? "relay.binding" : "ui.relayPhone.bindSubmit"), flow.bind, "primary", s.bindBusy)),
      errorLine("bind-error", s.bindError),
      h("p", { class: "note", role: "status", "data-role": "bind-notice" }, s.bindNotice),
    ];
  }

  function serviceKeyStep() {
    const key = s.serviceKey;
    const qr = typeof key?.qr_svg === "string" && key.qr_svg ? qrElement(key.qr_svg) : null;
    const submit = () => flow.bindServiceAddress();
    return h("section", { class: "card", "data-role": "service-key" },
      h("h3", {}, t("ui.relayPhone.serviceKeyT")),
      h("p", { class: "lead" }, t("ui.relayPhone.serviceKeyLead")),
      key && key.address && [
        h("dl", { class: "facts" },
          fact(t("ui.relayPhone.serviceKeyAddress"), h("span", { class: "address" }, String(key.address)), "service-address"),
          fact(t("ui.relayPhone.serviceKeyHash"), shortAddress(key.key_hash), "service-hash")),
        qr && h("div", { class: "qr", "data-role": "service-qr" }, qr),
        h("p", { class: "notice warn" }, t("ui.relayPhone.serviceKeyTopUp")),
      ],
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.relayPhone.serviceKeyField")),
        input("service-address-field", s.serviceAddress, "serviceAddress", {
          after: (v) => {
            const b = element.querySelector("[data-action=bind-service-key]");
            if (b) b.disabled = s.serviceKeyBusy || v.trim() === "";
          },
        })),
      h("div", { class: "actions" }, button("bind-service-key", t("ui.relayPhone.serviceKeySubmit"), submit, "primary", s.serviceKeyBusy || s.serviceAddress.trim() === "")),
      errorLine("service-key-error", s.serviceKeyError));
  }

  function setupPage() {
    const n = s.step;
    const keys = stepKeys(n);
    return [
      h("h2", {}, t("ui.relayPhone.setupTitle")),
      h("p", { class: "note", "data-role": "step-of" }, t("ui.relayPhone.stepOf", { n, total: SETUP_STEPS })),
      h("progress", { class: "setup", max: SETUP_STEPS, value: n, "data-role": "step-progress" }),
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.relayPhone.goToStep")),
        h("select", { class: "field", "data-role": "go-to-step", onchange: (e) => flow.goStep(Number(e.target.value)) },
          Array.from({ length: SETUP_STEPS }, (_, i) => h("option", { value: i + 1, selected: i + 1 === n || null }, `${i + 1}. ${t(stepKeys(i + 1).title)}`)))),
      h("section", { class: "card", "data-role": "setup-step", "data-step": n },
        h("h3", {}, t(keys.title)), h("p", {}, t(keys.body)),
        n === 6 && bindingStep(),
        n >= 11 && [estimateFacts(false), boundaryCard()],
        n === SETUP_STEPS && serviceKeyStep()),
      h("div", { class: "actions" },
        n > 1 && button("step-back", t("common.back"), () => flow.goStep(n - 1)),
        n < SETUP_STEPS && button("step-next", t("ui.relayPhone.next"), () => flow.goStep(n + 1), "primary"),
        n === SETUP_STEPS && button("show-quote", t("ui.relayPhone.showQuote"), () => flow.open("quote"), "primary")),
    ];
  }

  function quotePage() {
    const e = s.estimate;
    return [
      h("h2", {}, t("ui.relayPhone.quoteTitle")),
      estimateFacts(true),
      e?.already_staked === true && h("p", { class: "notice warn", "data-role": "already-staked" },
        h("strong", {}, t("ui.relay.alreadyStaked")), " ", t("ui.relay.aRelayIsAlreadyActiveWith")),
      boundaryCard(),
      h("p", { class: "note" }, t("ui.relayPhone.quoteNote")),
      e && e.enough !== true && h("p", { class: "notice warn", "data-role": "short-top-up" }, t("ui.relay.shortTopUp", { amount: coins(e.missing_sat) })),
      h("div", { class: "actions" }, button("to-auth", t("ui.relayPhone.toAuth"), () => flow.open("auth"), "primary", !stakeAllowed(e))),
    ];
  }

  function spendPage(stake) {
    return [
      h("h2", {}, t(stake ? "ui.relayPhone.authTitle" : "ui.relayPhone.exitTitle")),
      h("p", { class: "lead" }, t(stake ? "ui.relayPhone.authLead" : "ui.relayPhone.exitLead")),
      h("dl", { class: "facts" },
        fact(t("ui.relayPhone.identity"), identityLabel, "spend-identity"),
        fact(t("ui.relayPhone.network"), networkName(network), "spend-network"),
        stake && s.estimate && fact(t("ui.relay.stakeAmount"), coins(s.estimate.min_stake_sat), "stake-amount")),
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.settingsPage.vaultPassword")),
        h("input", {
          class: "field", type: "password", autocomplete: "off", "data-role": "relay-password", value: s.password, disabled: s.sending || null,
          onkeydown: onEnter(flow.send),
          oninput: (e) => {
            flow.edit("password", e.target.value);
            element.querySelector("[data-role=relay-password-error]")?.replaceChildren();
          },
        }),
        h("small", {}, t("ui.relay.leaveBlankOnlyIfThisProfile"))),
      errorLine("relay-password-error", s.passwordError),
      h("p", { class: "note" }, t("relay.spendNote")),
      h("p", { class: "note" }, t("ui.walletPage.bioSoonNote")),
      noticeLine(),
      h("div", { class: "actions" },
        h("button", {
          type: "button", class: stake ? "primary" : "danger", "data-action": stake ? "send-stake" : "send-dereg", "aria-busy": s.sending ? "true" : null,
          disabled: !flow.sendable() || null, onclick: flow.send,
        }, t(s.sending ? "tavid.pwSubmitting" : stake ? "relay.stakeBtn" : "ui.relayPhone.deregSubmit")),
        button("relay-cancel", t("common.cancel"), flow.back, "ghost", s.sending)),
    ];
  }

  const chainValue = (v) => (Number.isInteger(v) ? String(v) : t("ui.relayPhone.fromChain"));

  function resultPage() {
    return [
      h("h2", {}, t("ui.relayPhone.resultTitle")),
      noticeLine(),
      h("p", { class: "lead" }, t("ui.relayPhone.resultLead")),
      h("dl", { class: "facts" },
        fact(t("ui.relayPhone.chainRecord"), String(s.status?.on_chain?.status ?? "") || t("ui.relayPhone.pendingCheck"), "result-chain"),
        fact(t("ui.relayPhone.reward"), t("ui.relayPhone.rewardNotProven"), "result-reward")),
      h("div", { class: "actions" }, button("back-to-relay", t("ui.relayPhone.backToRelay"), () => flow.open("overview"), "primary")),
    ];
  }

  function operationPage() {
    const bound = s.status?.bound;
    const chain = s.status?.on_chain;
    return [
      h("h2", {}, t("ui.relayPhone.operationTitle")),
      h("dl", { class: "facts" },
        fact(t("ui.relay.relayId"), bound ? shortRelayId(bound.relay_id) : t("ui.relayPhone.notLinked"), "operation-id"),
        fact(t("ui.relay.endpoint"), bound?.endpoint ? String(bound.endpoint) : t("ui.relayPhone.notLinked"), "operation-endpoint"),
        fact(t("ui.relay.liveness"), t("ui.relayPhone.notByScreen"), "operation-liveness"),
        chain?.status && fact(t("ui.relay.registryStatus"), String(chain.status), "operation-status"),
        Number.isInteger(chain?.register_height) && fact(t("ui.relay.registeredAtHeight"), String(chain.register_height), "operation-height")),
      h("p", { class: "note" }, t("ui.relayPhone.operationNote")),
    ];
  }

  function rewardsPage() {
    const i = s.income;
    const estimate = Number.isInteger(i?.estimate) ? coins(i.estimate) : t("ui.relay.notEnoughData");
    return [
      h("h2", {}, t("ui.relayPhone.rewardsTitle")),
      s.incomeError ? h("p", { class: "notice warn", "data-role": "income-error" }, t("ui.relay.incomeUnavailable"), " ", s.incomeError)
        : h("dl", { class: "facts", "data-role": "income" },
          fact(t("ui.relayPhone.paidOut"), i ? coins(i.total_paid_sat) : t("common.loading"), "paid-out"),
          fact(t("ui.relayPhone.epochEstimate"), estimate, "epoch-estimate"),
          fact(t("ui.relayPhone.reward"), t("ui.relayPhone.notByOwnership"), "reward-eligibility")),
      h("div", { class: "rows" }, row("to-epochs", t("ui.relayPhone.epochPayouts"), "", () => flow.open("epochs"))),
    ];
  }

  function epochsPage() {
    const list = Array.isArray(s.income?.epochs_summary) ? s.income.epochs_summary : [];
    return [
      h("h2", {}, t("ui.relayPhone.epochPayouts")),
      list.length === 0
        ? h("p", { class: "note", "data-role": "epochs-empty" }, h("strong", {}, t("ui.relay.noPayoutsYet")), " ", t("ui.relay.thisRelayHasNotBeenPaid"))
        : h("ul", { class: "rows", "data-role": "epochs" }, list.map((e) => h("li", {},
          h("strong", {}, t("ui.relayPhone.epochN", { n: e?.epoch_index ?? "—" })),
          h("small", {}, t("ui.relayPhone.epochShare", { mine: coins(e?.my_sat), total: coins(e?.total_sat), count: e?.relay_count ?? "—" }))))),
    ];
  }

  function unbondPage() {
    const chain = s.status?.on_chain ?? {};
    return [
      h("h2", {}, t("ui.relayPhone.unbondTitle")),
      noticeLine(),
      h("dl", { class: "facts" },
        fact(t("ui.relayPhone.registryState"), chain.status ? String(chain.status) : t("ui.relayPhone.fromChain"), "unbond-state"),
        fact(t("ui.relay.deregisterUnbond"), chainValue(chain.deregister_height), "unbond-dereg-height"),
        fact(t("ui.relay.unlockDelay"), chainValue(chain.unlock_height), "unbond-unlock-height")),
    ];
  }

  function pane() {
    if (s.load === "loading" && !s.status) return h("p", { class: "note", role: "status", "data-role": "relay-loading" }, t("ui.relay.readingRelayStatus"));
    if (s.load === "error") {
      return h("div", { class: "notice alarm", role: "alert", "data-role": "relay-load-error" },
        h("strong", {}, t("ui.relay.couldNotLoadRelayStatus")), " ", h("span", { "data-role": "relay-error" }, s.error),
        h("div", { class: "actions" }, button("relay-retry", t("common.retry"), flow.load, "primary")));
    }
    const pages = {
      overview: overviewPage, setup: setupPage, quote: quotePage, auth: () => spendPage(true), exit: () => spendPage(false), result: resultPage,
      operation: operationPage, rewards: rewardsPage, epochs: epochsPage, unbond: unbondPage,
    };
    return [
      button("relay-back", t("common.back"), flow.back, "ghost back", s.sending || s.bindBusy),
      (pages[s.page] ?? overviewPage)(),
    ];
  }

  function render() {
    if (!flow.allowed) {
      mount(element, tavrinOnly(h, t, "relay", "ui.relay.relayIsTavrinOnly", "ui.relay.vazovoDoesNotRunRelaysBy"));
      return;
    }
    mount(element, walletSidePane({ h, t, current: "relay", navigate }), h("section", { class: "relay-pane", "data-page": s.page }, pane()));
  }

  const unsubscribe = events.subscribe((state) => {
    if (state.tick !== lastTick) {
      lastTick = state.tick;
      flow.tick();
    }
    if (s.page === "overview") render();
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
