// The network settings page's rules that do not touch the page: its error texts, the LAN
// registry fields and where they came from, the last relay-list sync, the key-pin lines of relay
// and gateway, the relays the core knows and the outcome of a sync. DOM-free; `t` translates.

import { chipFromSwarm, errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { pageErrorText } from "./model.js";

const text = (v) => (typeof v === "string" ? v : "");
const letters = (v) => text(v).replace(/[^A-Za-z]/g, "");
const blank = (v) => text(v).trim() === "";

// The page's words for a failure: a gateway without a pinned key and an empty refusal have
// their own.
// The core's refusal of a relay address that does not parse, shown in the page's language.
const RELAY_ADDRESS_UNPARSABLE = "адрес релея не разбирается как адрес";

export function networkError(error, t) {
  const message = errorText(error);
  if (message.includes("SpkiPinMissing")) return t("ui.netset.gatewayPin.spkiPinMissingError");
  if (message === RELAY_ADDRESS_UNPARSABLE) return t("ui.netset.relayAddressNotValid");
  if (message === "") return t("ui.netset.theCoreRefusedWithoutAReason");
  return pageErrorText(error, t);
}

// The dictionary text of `prefix` + the letters of `value`, or the value itself.
function lettersText(prefix, value, t) {
  const l = letters(value);
  const key = `${prefix}${l}`;
  return l && t(key) !== key ? t(key) : coreText(text(value));
}

export const syncOutcomeText = (outcome, t) => lettersText("ui.netset.syncOutcome", outcome, t);
export const isGoodOutcome = (outcome) => outcome === "Updated" || outcome === "UpToDate";
export const isStale = (state) => state === "RelayListExpired" || state === "NoValidRelayList";

const LAN_FIELDS = Object.freeze(["registry_url", "root_pubkey_hex", "network", "ca_path"]);
const lanFields = (answer) => Object.fromEntries(LAN_FIELDS.map((k) => [k, text(answer?.[k])]));

// The LAN fields from the stored configuration, else the build's suggestion, else empty, with
// their source ("profile", "build" or "none"); a failed read counts as no answer.
export function lanFieldsFrom(stored, suggested) {
  if (!blank(stored?.registry_url)) return { fields: lanFields(stored), source: "profile" };
  if (!blank(suggested?.registry_url)) return { fields: lanFields(suggested), source: "build" };
  return { fields: lanFields(null), source: "none" };
}

export function chainNote(answer, t) {
  const canon = coreText(text(answer?.canon));
  const synonym = coreText(text(answer?.synonym));
  return canon && synonym ? t("ui.netset.chainCanonNote", { canon, synonym }) : "";
}

export function ageText(seconds, t) {
  if (seconds < 60) return t("ui.netset.ageNow");
  if (seconds < 3600) return t("ui.netset.ageMinutes", { n: Math.floor(seconds / 60) });
  if (seconds < 86400) return t("ui.netset.ageHours", { n: Math.floor(seconds / 3600) });
  return t("ui.netset.ageDays", { n: Math.floor(seconds / 86400) });
}

// "{when}, {age} ago — {reason}", or "{when}, just now — {reason}" within the first minute (an
// age of "just now" takes no "ago").
function syncLine(when, seconds, reason, t) {
  if (seconds < 60) return t("ui.netset.lastSyncLineNow", { when, reason });
  return t("ui.netset.lastSyncLine", { when, age: ageText(seconds, t), reason });
}

// The last sync block of `lan_status` at `nowSec`: {refused, line, swarm, refusal, stale}; `when`
// writes Unix seconds as the local date and time.
export function lastSyncView(status, nowSec, t, when) {
  const at = status?.last_sync_at;
  const line = Number.isInteger(at)
    ? `${t("ui.netset.lastSync")}: ${syncLine(when(at), Math.max(0, nowSec - at), syncOutcomeText(status.last_sync, t), t)}`
    : t("ui.netset.lastSyncNever");
  const source = text(status?.source);
  const refusal = text(status?.registry_refusal);
  return {
    refused: status?.bootstrap_refused === true,
    line,
    swarm: source && source !== "None" ? t("ui.netset.swarmSourceLine", { source: lettersText("ui.netset.swarmSource", source, t) }) : "",
    refusal: refusal ? t("ui.netset.registryListRefusalLine", { refusal: lettersText("ui.netset.registryListRefusal", refusal, t) }) : "",
    stale: isStale(status?.state) ? chipFromSwarm({ state: status.state }).detail : "",
  };
}

// What a finished sync says, from its outcome and the `lan_status` read after it.
export function syncResult(outcome, status, t) {
  if (isGoodOutcome(outcome)) {
    return { ok: true, text: t("ui.netset.relayListVerified", { reachable: status?.reachable ?? "—", total: status?.total ?? "—", epoch: status?.epoch ?? "—" }) };
  }
  return { ok: false, text: t("ui.netset.syncRefused", { reason: syncOutcomeText(outcome, t) }) };
}

const RELAY_PINS = Object.freeze({ PinMismatch: ["mismatch", "danger"], PinUnproven: ["unproven", "danger"], NoPin: ["noPin", "warning"], NotHttps: ["notHttps", "warning"] });

// The relay's key-pin line from `relay_health`: {tone, title, text}.
export function relayPinLine(health, t) {
  const url = text(health?.url);
  let state;
  let tone;
  const pin = health?.tls_pin;
  if (pin !== undefined && pin !== null && pin !== "") [state, tone] = RELAY_PINS[pin] ?? ["unknown", "warning"];
  else if (url && health?.online === true) [state, tone] = ["online", "success"];
  else if (url) [state, tone] = ["noAnswer", "neutral"];
  else [state, tone] = ["unset", "neutral"];
  return { state, tone, title: t("ui.netset.relayPin.title"), text: t(`ui.netset.relayPin.${state}`, { name: text(pin), url }) };
}

const camel = (v) => text(v).replace(/-([a-z])/g, (_, c) => c.toUpperCase());

// The gateway's key-pin line from `gateway_pin`: {tone, title, text}.
export function gatewayPinLine(pin, t) {
  const refusal = text(pin?.refusal);
  const source = text(pin?.source);
  const base = text(pin?.base);
  let state;
  let tone = "neutral";
  if (refusal) [state, tone] = refusal === "SpkiPinMissing" ? ["spkiPinMissing", "warning"] : refusal === "InsecureTransport" ? ["insecure", "warning"] : ["unknown", "warning"];
  else if (source === "unset" || base === "") state = "unset";
  else if (text(pin?.spki_sha256)) [state, tone] = ["pinned", "success"];
  else if (source === "loopback" || source === "onion") state = source;
  else [state, tone] = ["unknown", "warning"];
  const sourceKey = `ui.netset.gatewayPin.source.${camel(source)}`;
  return {
    state, tone, title: t("ui.netset.gatewayPin.title"),
    text: t(`ui.netset.gatewayPin.${state}`, {
      url: base, fingerprint: text(pin?.spki_sha256), source: source && t(sourceKey) !== sourceKey ? t(sourceKey) : source, name: refusal || source,
    }),
  };
}

// A relay's status as the chain gateway names it, in the page's words: "ACTIVE" in any case is
// an active relay, as the roster reads it (nothing around it); any other name is a relay not
// active, with the gateway's own word beside it, since the gateway may name states this build
// does not know.
export function relayStatusText(status, t) {
  const name = text(status);
  if (name.trim() === "") return "";
  if (name.toLowerCase() === "active") return t("ui.netset.relayActive");
  return t("ui.netset.relayNotActive", { status: name });
}

// The entries of `network_relays` as {text, detail}: the core answers the chain's list
// ({height, relays: [{relay_id, status, …}]}), one entry a relay by its id and status; a list
// of entries is taken as it is, and another single object counts as a list of one.
export function relayEntries(answer, t) {
  const list = Array.isArray(answer) ? answer : Array.isArray(answer?.relays) ? answer.relays
    : answer && typeof answer === "object" ? [answer] : [];
  return list.map((e) => {
    if (typeof e === "string") return { text: e, detail: "" };
    const shown = text(e?.text) || text(e?.url) || text(e?.relay_url) || text(e?.relay_id) || JSON.stringify(e);
    return { text: shown, detail: e && typeof e === "object" ? relayStatusText(e.status, t) : "" };
  });
}

// Whether the gateway fields differ from what was last loaded.
export const gatewayChanged = (typed, loaded) => typed.url.trim() !== text(loaded?.url).trim() || typed.backup.trim() !== text(loaded?.backup).trim();
