// The route page's rules: the route policy, the route state (first match wins), the labels of
// transports, the hop rows and the summary. DOM-free; `t` translates, `language` is the
// interface language.

import { coreText } from "../i18n/coreTexts.js";

const TRANSPORT_LABELS = Object.freeze({ direct: "ui.path.directClearnet", obfs4: "ui.path.obfs4Bridge", bridge: "ui.path.bridgePt" });

export function transportLabel(kind, t) {
  if (kind === "vpn") return "VPN (WireGuard)";
  if (Object.hasOwn(TRANSPORT_LABELS, kind)) return t(TRANSPORT_LABELS[kind]);
  return typeof kind === "string" && kind !== "" ? kind : t("ui.path.unknown");
}

// "onion-only" when the route says so, or before any route is known in a Vazovo room.
export function routePolicy(route, roomKind) {
  if (route) return route.onion_mandatory === true ? "onion-only" : "standard";
  return roomKind === "ghost" ? "onion-only" : "standard";
}

export const policyLabel = (policy) => (policy === "onion-only" ? "ui.app.onionOnly" : "ui.app.standardRoute");

// The route state: "unavailable", "building", "protected" or "direct".
export function routeState({ load, route, engineRunning, transport, policy }) {
  if (load === "error") return "unavailable";
  if (load === "loading") return "building";
  if (route?.active === true) return "protected";
  if (policy === "onion-only") return engineRunning ? "building" : "unavailable";
  if (transport?.active === true) return "direct";
  return engineRunning ? "building" : "unavailable";
}

const STATE_LABELS = Object.freeze({
  unavailable: "ui.path.unavailable", building: "ui.app.building", protected: "ui.path.onionRouteActive", direct: "ui.app.direct",
});
export const stateLabel = (state) => STATE_LABELS[state];

// The detail under an unavailable route: the Vazovo text, else the transport's reason in the
// interface's language (the core writes it in Russian; a reason the English table does not know
// reads as the plain "network unreachable").
export function unavailableDetail({ policy, transport, language }, t) {
  if (policy === "onion-only") return t("ui.path.vazovoRoutesOnlyOverOnionStart");
  const reason = typeof transport?.reason === "string" ? transport.reason.trim() : "";
  const shown = coreText(reason);
  return reason && (language === "ru" || shown !== reason) ? shown : t("ui.path.networkUnreachableNow");
}

// One row per hop: {label, detail}.
export function hopRows(hops, t) {
  if (!Array.isArray(hops)) return [];
  return hops.map((hop, i) => {
    const label = typeof hop?.label === "string" && hop.label ? coreText(hop.label) : "";
    const host = typeof hop?.host === "string" && hop.host ? hop.host : "";
    const shown = label || host || `${t("ui.path.hop")} ${i + 1}`;
    return { label: shown, detail: host && host !== shown ? host : "" };
  });
}

const ladderOf = (options) => (Array.isArray(options?.ladder) ? options.ladder.map((step) => step?.kind) : []);

// The summary rows when ready: [{label, value, detail}].
export function summaryRows({ engineRunning, transport, options, loadedAt }, t, timeText) {
  const rows = [{ id: "engine", label: t("ui.path.onionEngine"), value: t(engineRunning ? "ui.path.running" : "ui.path.stopped"), detail: "" }];
  const active = transport?.active === true;
  const ladder = ladderOf(options);
  rows.push({
    id: "transport",
    label: t("ui.path.activeTransport"),
    value: active ? transportLabel(transport.kind, t) : t("ui.path.none"),
    detail: active
      ? ladder.length ? `${t("ui.path.fallbackLadder")}${ladder.map((k) => transportLabel(k, t)).join(" → ")}` : ""
      : typeof transport?.reason === "string" ? coreText(transport.reason) : "",
  });
  rows.push({ id: "checked", label: t("path.lastCheck"), value: loadedAt ? timeText(loadedAt) : t("path.never"), detail: "" });
  return rows;
}

// Whether the page offers to start the onion engine.
export const offersEngineStart = ({ load, engineRunning, route }) => load === "ready" && !engineRunning && route?.active !== true;
