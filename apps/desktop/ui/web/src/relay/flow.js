// The relay section's state and its moves: the relay status, the setup guide with the binding
// and the service key, the stake estimate, sending the stake or the deregistration, and the
// rewards. DOM-free: the section draws `state` after every `onChange`.

import { errorText } from "../frame/model.js";
import { pageErrorText } from "../settings/model.js";
import { isPasswordError } from "../wallet/model.js";
import { clampStep, deregAllowed, QUOTE_FROM_STEP, RELAY_BACK, SETUP_STEPS, shortRelayId, stakeAllowed, stakeUnknownText } from "./model.js";

export const RELAY_PAGES = Object.freeze(["overview", "setup", "quote", "auth", "result", "operation", "rewards", "epochs", "exit", "unbond"]);

export function createRelayFlow({ backend, events, t, roomKind = "main", navigate = () => {}, onChange = () => {} }) {
  const s = {
    page: "overview", step: 1, load: "loading", error: "", status: null,
    estimate: null, estimateError: "", estimateBusy: false,
    income: null, incomeError: "", incomeRead: false,
    serviceKey: null, serviceKeyRead: false, serviceKeyError: "", serviceKeyBusy: false, serviceAddress: "",
    bindCode: "", bindError: "", bindBusy: false, bindNotice: "",
    password: "", passwordError: "", sending: false, notice: null,
    // What the auth or exit page sends: set when the page opens, dropped by a refusal that is
    // not about the password, so a refused spend is sent again only from a freshly opened page.
    action: null,
  };
  const allowed = roomKind === "main";
  let alive = true;
  const changed = (reason = "") => alive && onChange(s, reason);
  const errorOf = (error) => pageErrorText(error, t);

  async function load() {
    if (!allowed) return;
    s.load = "loading";
    changed();
    try {
      s.status = await backend.myRelayStatus();
      s.load = "ready";
      s.error = "";
    } catch (error) {
      s.load = "error";
      s.error = errorOf(error);
    }
    changed();
  }

  async function reread(reason = "") {
    try {
      s.status = await backend.myRelayStatus();
      changed(reason);
    } catch {
      // The status shown stays; the next tick tries again.
    }
  }

  // Each tick of the event store re-reads the status while it is loaded.
  const tick = () => (allowed && s.load === "ready" ? reread("tick") : undefined);

  async function fetchEstimate() {
    if (s.estimateBusy) return;
    s.estimateBusy = true;
    s.estimateError = "";
    changed();
    try {
      s.estimate = await backend.relayStakePrepare();
    } catch (error) {
      s.estimate = null;
      s.estimateError = stakeUnknownText(errorText(error), t) ?? errorOf(error);
    }
    s.estimateBusy = false;
    changed();
  }

  async function fetchServiceKey() {
    if (s.serviceKeyRead) return;
    s.serviceKeyRead = true;
    try {
      s.serviceKey = await backend.relayServiceKey();
    } catch (error) {
      s.serviceKeyError = errorOf(error);
    }
    changed();
  }

  async function readIncome() {
    if (s.incomeRead) return;
    s.incomeRead = true;
    try {
      s.income = await backend.walletIncome(null);
    } catch (error) {
      s.incomeError = errorOf(error);
    }
    changed();
  }

  const busy = () => s.sending || s.bindBusy;

  function open(page) {
    if (busy() || !RELAY_PAGES.includes(page)) return false;
    if (page === "auth" && !stakeAllowed(s.estimate)) return false;
    if (page === "exit" && !deregAllowed(s.status)) return false;
    const action = page === "auth" ? "stake" : page === "exit" ? "dereg" : null;
    Object.assign(s, { page, action, notice: null, password: "", passwordError: "", bindError: "", bindNotice: "" });
    changed();
    if (page === "quote") fetchEstimate();
    if (page === "rewards") readIncome();
    if (page === "setup") enterStep(s.step);
    return true;
  }

  function enterStep(n) {
    if (n >= QUOTE_FROM_STEP && !s.estimate && !s.estimateError) fetchEstimate();
    if (n === SETUP_STEPS) fetchServiceKey();
  }

  function goStep(n) {
    if (busy()) return;
    s.step = clampStep(n);
    s.bindError = "";
    changed();
    enterStep(s.step);
  }

  function back() {
    if (busy()) return;
    const to = RELAY_BACK[s.page] ?? "overview";
    if (to === "wallet") return navigate("wallet");
    open(to);
  }

  async function bind() {
    if (s.bindBusy) return;
    const code = s.bindCode.trim();
    if (code === "") {
      s.bindError = t("ui.relay.enterTheTavrinRelayBindingCode");
      return changed();
    }
    s.bindBusy = true;
    s.bindError = s.bindNotice = "";
    changed();
    try {
      const answer = await backend.relayBindCode(code);
      s.bindNotice = t("ui.relay.boundTo", { id: shortRelayId(answer?.relay_id ?? answer) });
      s.bindCode = "";
      s.bindBusy = false;
      await reread();
    } catch (error) {
      s.bindBusy = false;
      s.bindError = errorOf(error);
    }
    changed();
  }

  async function bindServiceAddress() {
    const address = s.serviceAddress.trim();
    if (s.serviceKeyBusy || address === "") return;
    s.serviceKeyBusy = true;
    s.serviceKeyError = "";
    changed();
    try {
      s.serviceKey = await backend.relayServiceAddressBind(address);
      s.serviceAddress = "";
    } catch (error) {
      s.serviceKeyError = errorOf(error);
    }
    s.serviceKeyBusy = false;
    changed();
  }

  // The auth page sends the stake, the exit page the deregistration, while its action is pending.
  function sendable() {
    if (s.sending) return false;
    if (s.action === "stake") return s.page === "auth" && stakeAllowed(s.estimate);
    return s.action === "dereg" && s.page === "exit" && deregAllowed(s.status);
  }

  async function send() {
    if (!sendable()) return;
    const stake = s.action === "stake";
    const password = s.password;
    Object.assign(s, { sending: true, password: "", passwordError: "", notice: null });
    events.clearRelayStake();
    changed();
    try {
      await (stake ? backend.relayStakeSend(password === "" ? null : password) : backend.relayDeregSend(password === "" ? null : password));
      const notice = {
        tone: "success", text: t(stake ? "ui.relay.stakeDispatchedConfirmationIsOnChain" : "ui.relay.deregisterDispatchedUnbondingStartsOnceIt"),
      };
      s.sending = false;
      s.estimate = null;
      open(stake ? "result" : "unbond");
      s.notice = notice;
      changed();
      await reread();
    } catch (error) {
      const text = errorOf(error);
      s.sending = false;
      if (isPasswordError(text)) s.passwordError = text;
      else Object.assign(s, { notice: { tone: "danger", text }, action: null });
      changed();
    }
  }

  return {
    state: s,
    allowed,
    load,
    tick,
    open,
    back,
    goStep,
    bind,
    bindServiceAddress,
    send,
    sendable,
    fetchEstimate,
    edit(field, value) {
      if (!["bindCode", "serviceAddress", "password"].includes(field)) return;
      s[field] = value;
      if (field === "bindCode") s.bindError = "";
      if (field === "password") s.passwordError = "";
    },
    destroy: () => (alive = false),
  };
}
