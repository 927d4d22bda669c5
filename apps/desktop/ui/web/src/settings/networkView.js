// The network settings page of the settings section: relay address and proxy, the gateways
// (Tavrin rooms only), one Save for both with a queued relay change followed to its end, the LAN
// registry with its sync, the last relay-list sync, the key pins of relay and gateway, the
// relays the core knows, the personal-relay invitation and the link to the route page.

import { enterSubmits } from "../lib/dom.js";
import { createNetworkFlow } from "./networkFlow.js";
import { gatewayPinLine, lastSyncView, relayEntries, relayPinLine } from "./network.js";

const TONES = Object.freeze({ danger: "notice alarm", warning: "notice warn", success: "note", neutral: "note" });
const PLACEHOLDERS = Object.freeze({
  relay: "https://relay.example.org", gateway: "https://gateway.example.org", backup: "https://gateway-backup.example.org", socks5: "socks5h://127.0.0.1:9050",
  registry: "https://registry.example.org", root: "64 hex", network: "testnet", ca: "/etc/ssl/certs/registry-ca.pem",
});

export function createNetworkView({ h, mount, t, i18n, backend, roomKind = "main", network = "", openRoute }) {
  const element = h("section", { class: "network-page", "data-role": "network-page" });
  const flow = createNetworkFlow({ backend, t, roomKind, network, onChange: () => render() });
  const s = flow.state;
  const ghost = flow.ghost;

  const when = (sec) => new Date(sec * 1000).toLocaleString(i18n.currentLanguage() === "en" ? "en-GB" : "ru-RU");
  const button = (action, label, onclick, cls = "ghost", disabled = false) =>
    h("button", { type: "button", class: cls, "data-action": action, disabled: disabled || null, onclick }, label);
  const statusLine = (role, value) => h("p", { class: "note", role: "status", "data-role": role }, value);
  const errorLine = (role, value) => h("p", { class: "error-line", role: "alert", "data-role": role }, value);

  // A text field whose typing updates the flow and clears the saved mark of its part in place.
  const field = (part, key, role, label, value, placeholder, disabled = false) => h("label", { class: "field-row" },
    h("span", { class: "label" }, label),
    h("input", {
      class: "field", type: "text", "data-role": role, value, placeholder, autocomplete: "off", spellcheck: "false", disabled: disabled || null,
      oninput: (e) => {
        flow.edit(part, key, e.target.value);
        if (part === "relay") element.querySelector("[data-role=relay-saved]")?.replaceChildren();
        if (part === "relay" && key === "url") element.querySelector("[data-role=relay-move-warning]")?.replaceWith(moveWarning());
        if (part === "gateway") element.querySelector("[data-role=gateway-saved]")?.replaceChildren();
        if (part === "invite") {
          const accept = element.querySelector("[data-action=invite-accept]");
          if (accept) accept.disabled = s.invite.busy || e.target.value.trim() === "";
        }
      },
    }));
  const toggle = (key, role, label, hint, on) => h("label", { class: `switch-row${ghost ? " fixed" : ""}` },
    h("input", {
      type: "checkbox", role: "switch", "data-role": role, checked: on, disabled: ghost || s.save.busy || null,
      onchange: (e) => (flow.edit("relay", key, e.target.checked), element.querySelector("[data-role=relay-saved]")?.replaceChildren()),
    }),
    h("span", { class: "row-text" }, h("strong", {}, t(label)), h("small", {}, t(ghost ? "ui.settingsPage.fixed" : hint))));

  const pinLine = (line, role) => line.tone === "danger" || line.tone === "warning"
    ? h("p", { class: TONES[line.tone], role: line.tone === "danger" ? "alert" : "note", "data-role": role, "data-tone": line.tone, "data-state": line.state },
      h("strong", {}, line.title), " ", line.text)
    : h("p", { class: "note", "data-role": role, "data-tone": line.tone, "data-state": line.state }, `${line.title}: ${line.text}`);

  // Shown before a changed relay address is saved, where some contacts cannot be told of it.
  function moveWarning() {
    const untold = flow.untoldOfMove();
    return h("p", { class: untold ? "notice warn" : "", role: untold ? "alert" : null, "data-role": "relay-move-warning", hidden: untold ? null : true },
      untold ? t("ui.netset.relayMoveUntold", { n: untold }) : "");
  }

  function basics() {
    const busy = s.save.busy;
    // Enter in one of its fields saves, as the Save button does.
    return h("section", { class: "card", "data-role": "network-basics", onkeydown: enterSubmits("[data-action=network-save]") },
      h("h3", {}, t("ui.settingsPage.networkBasics")),
      field("relay", "url", "relay-url", t("ui.settingsPage.networkRelay"), s.relay.url, PLACEHOLDERS.relay, busy),
      moveWarning(),
      !ghost && [
        field("gateway", "url", "gateway-url", t("ui.settingsPage.networkGateway"), s.gateway.url, PLACEHOLDERS.gateway, busy),
        field("gateway", "backup", "gateway-backup", t("ui.settingsPage.networkGatewayBackup"), s.gateway.backup, PLACEHOLDERS.backup, busy),
      ],
      ghost && h("p", { class: "note", "data-role": "gateway-ghost" }, h("strong", {}, t("ui.netset.gatewayGhostTitle")), " ", t("ui.netset.gatewayGhostDetail")),
      h("h4", {}, t("ui.settingsPage.networkOnionSocks")),
      toggle("onionOnly", "onion-only", "ui.settingsPage.networkOnionOnly", "ui.settingsPage.networkOnionOnlyHint", s.relay.onionOnly),
      toggle("useProxy", "use-socks", "ui.settingsPage.networkUseSocks", "ui.settingsPage.networkUseSocksHint", s.relay.useProxy),
      field("relay", "socks5", "socks5-url", t("ui.settingsPage.networkSocksUrl"), s.relay.socks5, PLACEHOLDERS.socks5, busy),
      h("p", { class: "note" }, t("ui.settingsPage.networkSavedWithBasics")),
      s.save.pending && h("p", { class: "notice warn", role: "status", "data-role": "relay-pending" }, t("ui.settingsPage.networkRelayPending")),
      statusLine("relay-saved", s.save.relaySaved ? t("ui.settingsPage.networkRelaySaved") : ""),
      errorLine("relay-error", s.save.relayError),
      statusLine("gateway-saved", s.save.gatewaySaved ? t("ui.settingsPage.networkGatewaySaved") : ""),
      errorLine("gateway-error", s.save.gatewayError),
      s.save.partial && h("p", { class: "notice warn", role: "alert", "data-role": "save-partial" }, t("ui.settingsPage.networkPartial")),
      h("div", { class: "actions" },
        h("button", { type: "button", class: "primary", "data-action": "network-save", disabled: busy || null, "aria-busy": busy ? "true" : null, onclick: flow.save },
          t(busy ? "common.saving" : "common.save"))),
      pinLine(relayPinLine(s.health, t), "relay-pin"),
      !ghost && pinLine(gatewayPinLine(s.settings?.gateway_pin, t), "gateway-pin"));
  }

  function registry() {
    const f = s.lan.fields;
    const busy = s.lan.busy || s.sync.busy;
    const last = s.lastSync;
    const view = last.status ? lastSyncView(last.status, Math.floor(Date.now() / 1000), t, when) : null;
    return h("section", { class: "card", "data-role": "network-lan" },
      h("h3", {}, t("ui.settingsPage.networkLan")),
      h("p", { class: "note" }, t("ui.netset.forAClosedLanDeploymentThe")),
      s.lan.source === "build" && h("p", { class: "notice", "data-role": "lan-suggested" },
        h("strong", {}, t("ui.netset.suggestedTitle")), " ", t("ui.netset.theseValuesAreThisBuildsSuggestion")),
      field("lan", "registry_url", "lan-registry-url", t("ui.netset.registryUrl"), f.registry_url, t("ui.settingsPage.networkNotSet"), busy),
      field("lan", "network", "lan-network", t("ui.netset.chainIdOfTheSignedList"), f.network, t("ui.settingsPage.networkNotSet"), busy),
      field("lan", "root_pubkey_hex", "lan-root", t("ui.settingsPage.networkLanRoot"), f.root_pubkey_hex, t("ui.settingsPage.networkNotSet"), busy),
      field("lan", "ca_path", "lan-ca", t("ui.settingsPage.networkLanCa"), f.ca_path, t("ui.settingsPage.networkNotSet"), busy),
      s.lan.note && h("p", { class: "note", "data-role": "chain-note" }, s.lan.note),
      s.lan.needsPassword && h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.settingsPage.vaultPassword")),
        h("input", {
          class: "field", type: "password", autocomplete: "off", "data-role": "lan-password", disabled: busy || null,
          oninput: (e) => flow.edit("lan", "password", e.target.value),
        })),
      h("div", { class: "actions" },
        button("lan-sync", t("ui.settingsPage.networkSync"), flow.saveRegistry, "primary", busy),
        s.sync.busy && h("span", { class: "chip warn", role: "status", "data-role": "syncing" }, t("ui.netset.syncingTheRelayList"))),
      errorLine("lan-error", s.lan.error),
      s.sync.result && h("p", { class: s.sync.result.ok ? "note" : "notice warn", role: "status", "data-role": "sync-result" }, s.sync.result.text),
      last.loaded && h("div", { "data-role": "last-sync" },
        last.error ? h("p", { class: "note", "data-role": "last-sync-line" }, `${t("ui.netset.lastSync")}: ${last.error}`) : view && [
          view.refused && h("div", { class: "notice alarm", role: "alert", "data-role": "bootstrap-refused" },
            h("strong", {}, t("ui.netset.bootstrapRefusedTitle")), h("p", {}, t("ui.netset.bootstrapRefusedText"))),
          h("p", { class: "note", "data-role": "last-sync-line" }, view.line),
          view.swarm && h("p", { class: "note", "data-role": "swarm-source" }, view.swarm),
          view.refusal && h("p", { class: "note", "data-role": "registry-refusal" }, view.refusal),
          view.stale && h("div", { class: "notice alarm", role: "alert", "data-role": "last-sync-stale" },
            h("strong", {}, t("ui.netset.lastSyncStale")), " ", t(view.stale)),
        ]));
  }

  function relays() {
    const r = s.relays;
    const entries = r.list === null ? null : relayEntries(r.list, t);
    return h("section", { class: "card", "data-role": "network-relays" },
      h("h3", {}, t("ui.netset.relaysTheAppKnows")),
      h("p", { class: "note" }, t("ui.netset.readStraightFromTheCoreNothing")),
      h("div", { class: "actions" }, button("show-relays", t("ui.settingsPage.networkRelays"), flow.showRelays, "ghost", r.busy)),
      r.error && h("p", { class: "note", "data-role": "relays-error" }, r.error),
      entries && (entries.length === 0
        ? h("p", { class: "note", "data-role": "relays-empty" }, t("ui.netset.theCoreReturnedNoRelays"))
        : h("ul", { class: "rows", "data-role": "relays" }, entries.map((e) => h("li", {}, e.text, e.detail && h("small", {}, e.detail))))));
  }

  function invite() {
    const i = s.invite;
    return h("section", { class: "card", "data-role": "network-invite" },
      h("h3", {}, t("ui.netset.inviteTitle")),
      s.settings?.personal_relay_invite_needs_renewal === true && h("p", { class: "notice warn", "data-role": "invite-expired" }, t("ui.netset.inviteExpired")),
      h("p", { class: "note" }, t("ui.netset.inviteHelp")),
      h("label", { class: "field-row" }, h("span", { class: "label" }, t("ui.netset.inviteLabel")),
        h("textarea", {
          class: "field", rows: 3, "data-role": "invite-text", disabled: i.busy || null,
          oninput: (e) => {
            flow.edit("invite", "text", e.target.value);
            const accept = element.querySelector("[data-action=invite-accept]");
            if (accept) accept.disabled = i.busy || e.target.value.trim() === "";
          },
        }, i.text)),
      h("div", { class: "actions" }, button("invite-accept", t("ui.netset.inviteAccept"), flow.acceptInvite, "primary", i.busy || i.text.trim() === "")),
      i.result && h("p", { class: i.result.ok ? "note" : "notice warn", role: "status", "data-role": "invite-result" }, i.result.text));
  }

  function render() {
    if (s.load === "loading" && !s.settings) {
      mount(element, h("h2", {}, t("ui.settingsList.network")), statusLine("network-loading", t("ui.netset.readingTheNetworkSettingsFromThe")));
      return;
    }
    if (s.load === "error") {
      mount(element, h("h2", {}, t("ui.settingsList.network")),
        h("p", { class: "notice alarm", role: "alert", "data-role": "network-load-error" }, `${t("ui.netset.couldNotReadTheNetworkSettings")}: ${s.error}`),
        button("network-retry", t("common.retry"), flow.load, "primary"));
      return;
    }
    mount(element,
      h("h2", {}, t("ui.settingsList.network")),
      h("p", { class: "lead" }, t("ui.netset.screenDescription")),
      basics(),
      registry(),
      h("section", { class: "card", "data-role": "network-path" },
        h("button", { type: "button", class: "hub-row", "data-action": "open-route", onclick: openRoute },
          h("span", { class: "row-text" }, h("strong", {}, t("ui.settingsPage.networkPath")), h("small", {}, t("ui.settingsPage.networkPathHint"))))),
      relays(),
      invite());
  }

  render();
  flow.load();
  return { element, destroy: flow.destroy };
}
