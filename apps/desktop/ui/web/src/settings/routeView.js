// The route page: the route policy and state, the summary rows, the onion route's hops and the
// engine start, as the route section's page or as the connection page opened from a network
// chip (which also repeats the frame's network and send-readiness status).

import { errorText, shownError } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { hopRows, offersEngineStart, policyLabel, routePolicy, routeState, stateLabel, summaryRows, transportLabel, unavailableDetail } from "./route.js";

const hoursMinutes = (ms) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

// `form`: "route" or "connection". `status()` answers the frame's {network, readiness} and
// `refreshStatus()` asks the frame to refresh them; `back` (optional) returns to the page the
// route was opened from.
export function createRouteView({ h, mount, t, i18n, backend, roomKind, form, identityLabel, status, refreshStatus, openNetwork, back = null }) {
  const r = { load: "loading", route: null, engineRunning: false, options: null, transport: null, loadedAt: 0, notice: null, busy: false };
  const element = h("section", { class: "route-page", "data-role": "route-page", "data-form": form });
  let alive = true;

  async function load() {
    if (r.busy) return;
    r.busy = true;
    r.notice = null;
    r.load = "loading";
    render();
    try {
      r.route = await backend.onionRoute();
      const [engine, options, transport] = await Promise.all([
        backend.onionEngineStatus().then((v) => v === true, () => false),
        backend.transportOptions().catch(() => null),
        backend.activeTransport().catch(() => null),
      ]);
      Object.assign(r, { engineRunning: engine, options, transport, load: "ready", loadedAt: Date.now() });
    } catch (error) {
      const text = errorText(error);
      r.load = "error";
      r.notice = {
        label: t("chats.sendFail.noRoute.title"),
        detail: text === "outside-shell" ? t("ui.launcher.onlyAvailableInsideTheDesktopAndroid")
          : text === "locked" ? t("ui.path.unlockThisProfileToInspectThe") : coreText(text),
      };
    }
    r.busy = false;
    if (alive) render();
  }

  async function startEngine() {
    if (r.busy) return;
    r.busy = true;
    render();
    try {
      await backend.startOnionEngine();
      r.busy = false;
      await load();
    } catch (error) {
      r.busy = false;
      r.notice = { label: t("ui.path.onionEngineFailed"), detail: shownError(error) };
      if (alive) render();
    }
  }

  const facts = () => {
    const policy = routePolicy(r.route, roomKind);
    const state = routeState({ load: r.load, route: r.route, engineRunning: r.engineRunning, transport: r.transport, policy });
    return { policy, state };
  };

  const noticeLine = () => r.notice && h("p", { class: "notice alarm", role: "alert", "data-role": "route-notice" },
    h("strong", {}, r.notice.label), r.notice.detail ? ` ${r.notice.detail}` : "");
  const engineButton = (disabled) => h("button", {
    type: "button", class: "primary", "data-action": "start-engine", disabled: disabled || null, onclick: startEngine,
  }, t(form === "connection" ? "ui.settingsPage.pathStartEngine" : "ui.path.startOnionEngine"));
  const hops = () => hopRows(r.route?.hops, t);

  function routeForm() {
    const { policy, state } = facts();
    const rows = r.load === "ready" ? summaryRows(r, t, hoursMinutes) : [];
    const hopList = hops();
    return [
      h("h2", {}, t("ui.path.route")),
      h("p", { class: "lead" }, t("ui.path.howYourTrafficReachesTheNetwork")),
      h("dl", { class: "facts" },
        h("dt", {}, t("ui.path.routePolicy")), h("dd", { "data-role": "route-policy" }, t(policyLabel(policy))),
        h("dt", {}, t("path.actualPath")),
        h("dd", { "data-role": "route-state", "data-state": state }, t(stateLabel(state)),
          state === "unavailable" && h("small", { "data-role": "route-detail" },
            unavailableDetail({ policy, transport: r.transport, language: i18n.currentLanguage() }, t))),
        rows.map((row) => [h("dt", {}, row.label), h("dd", { "data-row": row.id }, row.value, row.detail && h("small", {}, row.detail))])),
      h("h3", {}, t("ui.path.hops")),
      hopList.length
        ? h("ol", { class: "hops", "data-role": "hops" }, hopList.map((hop) => h("li", {}, hop.label, hop.detail && h("small", {}, hop.detail))))
        : h("p", { class: "note", "data-role": "hops-empty" }, t("ui.path.noLiveRouteYet")),
      h("p", { class: "note" }, t(roomKind === "ghost" ? "ui.path.vazovoIsOnionOnlyTheDirect" : "ui.path.tavrinRoutesDirectlyByDefaultOnion")),
      roomKind === "ghost" && h("p", { class: "notice" }, h("strong", {}, t("ui.path.onionOnlyIdentity")), " ", t("ui.path.vazovoNeverUsesADirectRoute")),
      noticeLine(),
      h("div", { class: "actions" },
        offersEngineStart(r) && engineButton(r.busy),
        h("button", { type: "button", class: "ghost", "data-action": "route-recheck", disabled: r.busy || null, onclick: load }, t("ui.calls.reCheck"))),
    ];
  }

  function connectionForm() {
    const { policy, state } = facts();
    const { network, readiness } = status();
    const danger = readiness.notice === true;
    const readinessText = danger ? (network.tone === "bad" ? t(network.detail, network.values) : t(readiness.detail, readiness.values))
      : t("ui.settingsPage.pathNoDeliveryProof");
    const hopList = hops();
    const engineText = r.load !== "ready" ? "ui.settingsPage.pathNotChecked" : r.engineRunning ? "ui.settingsPage.pathEngineOn" : "ui.settingsPage.pathEngineOff";
    return [
      h("p", { class: "stage" }, t("ui.settingsPage.pathKicker", { name: identityLabel })),
      h("h2", {}, t("ui.settingsPage.pathTitle")),
      h("p", { class: `notice ${network.tone}`, "data-role": "connection-network" }, h("strong", {}, t(network.text)), " ", t(network.detail, network.values)),
      h("dl", { class: "facts" },
        h("dt", {}, t("ui.path.routePolicy")), h("dd", { "data-role": "route-policy" }, t(policyLabel(policy))),
        h("dt", {}, t("ui.settingsPage.pathShellRoute")), h("dd", { "data-role": "route-state", "data-state": state }, t(stateLabel(state))),
        h("dt", {}, t("ui.copy.messages.sending")), h("dd", { "data-role": "send-title" }, t(readiness.title, readiness.values))),
      h("p", { class: danger ? "notice alarm" : "note", "data-role": "send-text" }, readinessText, danger && readiness.fix && ` ${t(readiness.fix)}`),
      h("div", { class: "actions" },
        h("button", { type: "button", class: "ghost", "data-action": "network-settings", onclick: openNetwork }, t("ui.app.network.settings")),
        h("button", { type: "button", class: "ghost", "data-action": "route-refresh", disabled: r.busy || null, onclick: () => (refreshStatus(), load()) }, t("common.refresh"))),
      h("h3", {}, t("ui.settingsPage.pathDetails")),
      h("dl", { class: "facts" },
        h("dt", {}, t("ui.path.onionEngine")), h("dd", { "data-row": "engine" }, t(engineText)),
        h("dt", {}, t("ui.settingsPage.pathActualTransport")),
        h("dd", { "data-row": "transport" }, r.transport?.active === true ? transportLabel(r.transport.kind, t) : t("ui.settingsPage.pathNoVerifiedData")),
        h("dt", {}, t("ui.settingsPage.pathHops")),
        h("dd", { "data-row": "hops" }, hopList.length ? hopList.map((hop) => hop.label).join(" → ") : t("ui.settingsPage.pathNoLiveRoute"))),
      noticeLine(),
      h("div", { class: "actions" }, engineButton(r.busy || r.engineRunning)),
    ];
  }

  function render() {
    mount(element,
      back && h("button", { type: "button", class: "ghost back", "data-action": "route-back", onclick: back }, t("common.back")),
      form === "connection" ? connectionForm() : routeForm());
  }

  render();
  load();
  return { element, refresh: () => alive && render(), destroy: () => (alive = false) };
}
