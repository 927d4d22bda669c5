// The frame's rules that do not touch the page: the room kind of an identity and what it may
// use, the sections and which of them show, the connection chip made of `swarm_status`, and
// the branches of the start check. DOM-free.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { coreText } from "../i18n/coreTexts.js";

export const FRAME_STATES = Object.freeze(["checking", "error", "onboarding", "launcher", "unlock", "ready"]);

// The text of a failure as the core gave it (the bridge rejects with the text; the adapter
// rejects with an Error outside the shell).
export const errorText = (error) =>
  error instanceof Error ? error.message : typeof error === "string" ? error : error == null ? "" : String(error);

// The same text as the page shows it: the core's own words in the interface's language.
export const shownError = (error) => coreText(errorText(error));

// What a password prompt shows when the core refuses the password: a profile whose database is
// damaged or missing, or one whose damaged file cannot tell a wrong password from damage, or a
// database or file the disk or another program's lock refused, is named so in the core's own
// words (a password typed again would not mend it); every other refusal reads as the prompt's
// wrong-password line under `wrongKey`.
export const NOT_THE_PASSWORD_MARKS = Object.freeze([
  "database damaged", "database is missing or empty", "wrong password or damaged file", "database error: ", "io error: ",
]);
export const passwordRefusal = (t, error, wrongKey) => {
  const text = errorText(error);
  return NOT_THE_PASSWORD_MARKS.some((mark) => text.includes(mark)) ? text : t(wrongKey);
};

export const roomKindOf = (accountKind) =>
  ["max", "v3", "ghost"].includes(String(accountKind ?? "").toLowerCase()) ? "ghost" : "main";

export const layoutOf = (platform) =>
  ["android", "ios"].includes(String(platform ?? "").trim().toLowerCase()) ? "phone" : "desktop";

const CAPABILITIES = Object.freeze({
  main: Object.freeze({
    messages: true, contacts: true, groups: true, calls: true, channels: true,
    wallet: true, tavid: true, relay: true, staking: true, routes: Object.freeze(["standard", "onion-only"]),
  }),
  ghost: Object.freeze({
    messages: true, contacts: true, groups: true, calls: false, channels: false,
    wallet: false, tavid: false, relay: false, staking: false, routes: Object.freeze(["onion-only"]),
  }),
});

export const capabilitiesOf = (roomKind) => CAPABILITIES[roomKind === "ghost" ? "ghost" : "main"];

const S = (id, group, capability, label) => Object.freeze({ id, group, capability, label });

// Label: a dictionary key, or {fixed} for a text that is not translated.
export const SECTIONS = Object.freeze([
  S("chats", "primary", null, "nav.chats"),
  S("contacts", "primary", null, "nav.contacts"),
  S("wallet", "primary", "wallet", "nav.wallet"),
  S("settings", "primary", null, "nav.settings"),
  S("groups", "secondary", null, "community.groups"),
  S("channels", "secondary", "channels", "community.channels"),
  S("calls", "secondary", "calls", "ui.calls.calls"),
  S("tavid", "secondary", "tavid", { fixed: "TAVID" }),
  S("relay", "secondary", "relay", "nav.relay"),
  S("path", "secondary", null, "nav.path"),
  S("devices", "secondary", null, "settingsTabs.devices"),
  S("backup", "secondary", null, "nav.backup"),
  S("notifications", "secondary", null, "nav.notifications"),
]);

export function visibleSections(roomKind) {
  const caps = capabilitiesOf(roomKind);
  return SECTIONS.filter((s) => s.capability === null || caps[s.capability] === true);
}

// The section to show after the room kind changed: the current one while it is offered.
export function sectionFor(current, roomKind) {
  return visibleSections(roomKind).some((s) => s.id === current) ? current : "chats";
}

// The label of a kind: the product names, which are not translated.
export const identityLabel = (roomKind) => (roomKind === "ghost" ? "Vazovo" : "Tavrin");

export const INITIAL_CHIP = Object.freeze({
  tone: "warn", text: "status.connecting", detail: "status.detail.connecting", values: {}, entry: false, checkpoint: null,
});

const CHIP_BY_STATE = Object.freeze({
  Connected: ["ok", "status.online", "status.detail.connected", true],
  UsingCachedRelayList: ["warn", "status.online", "status.detail.cached", false],
  UsingFallbackRelay: ["warn", "status.online", "status.detail.fallback", false],
  Degraded: ["warn", "status.partial", "status.detail.degraded", true],
  SyncingRelayList: ["warn", "status.connecting", "status.detail.syncing", false],
  RelayListExpired: ["bad", "status.offline", "status.detail.listExpired", false],
  RegistryUnavailable: ["bad", "status.offline", "status.detail.registryUnavailable", false],
  NoValidRelayList: ["bad", "status.offline", "status.detail.noList", false],
  RelayUnavailable: ["bad", "status.offline", "status.detail.relayUnavailable", false],
  NoChainRelaysYet: ["bad", "status.offline", "status.detail.noChainRelaysYet", false],
  RegistryListRefused: ["bad", "status.offline", "status.detail.registryListRefused", false],
});

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// The chip for an answer of `swarm_status`.
export function chipFromSwarm(answer) {
  const status = isObject(answer) ? answer : {};
  const checkpoint = isObject(status.checkpoint) ? status.checkpoint : null;
  const state = typeof status.state === "string" ? status.state : String(status.state ?? "");
  const entry = isObject(status.entry) && "height" in status.entry && "target" in status.entry ? status.entry : null;
  if (entry && state !== "Connected") {
    const height = Number(entry.height) || 0;
    const target = Number(entry.target) || 0;
    if (target <= 0) {
      return { tone: "warn", text: "status.connecting", detail: "status.detail.entryStarting", values: {}, entry: true, checkpoint };
    }
    const percent = Math.min(99, Math.floor((height * 100) / target));
    return {
      tone: "warn", text: "status.connecting", detail: "status.detail.entryWalking",
      values: { height, target, percent }, entry: true, checkpoint,
    };
  }
  const row = CHIP_BY_STATE[state];
  if (!row) {
    return { tone: "bad", text: "status.offline", detail: "status.detail.unknown", values: { state }, entry: false, checkpoint };
  }
  const [tone, text, detail, counts] = row;
  const values = counts ? { r: status.reachable, t: status.total } : {};
  return { tone, text, detail, values, entry: false, checkpoint };
}

// The chip after `swarm_status` failed; the checkpoint seen before stays.
export function chipFromFailure(error, previous) {
  return {
    tone: "bad", text: "status.offline",
    detail: errorText(error) === OUTSIDE_SHELL ? "status.detail.previewOffline" : "status.detail.checkFailed",
    values: {}, entry: false, checkpoint: previous?.checkpoint ?? null,
  };
}

// The start check: which state the page goes to. `adapter` has appStatus, listProfiles and
// unlock. Answers {state, platform, error} (error: a dictionary key for the error state).
export async function startCheck(adapter) {
  let status;
  try {
    status = await adapter.appStatus();
  } catch (error) {
    if (errorText(error) === OUTSIDE_SHELL) return { state: "onboarding", platform: "" };
    return { state: "error", platform: "", error: "ui.app.startupCheckFailed" };
  }
  const platform = status && status.platform != null ? String(status.platform) : "";
  if (!status || status.profile_exists !== true) return { state: "onboarding", platform };
  if (status.unlocked === true) return { state: "ready", platform };
  if (status.password_protected !== true) {
    try {
      await adapter.unlock(null);
      return { state: "ready", platform };
    } catch {
      // On to the choice of a profile, as for a protected one.
    }
  }
  try {
    const profiles = await adapter.listProfiles();
    if (Array.isArray(profiles) && profiles.length > 1) return { state: "launcher", platform };
  } catch {
    // A list that cannot be read leaves the single unlock screen.
  }
  return { state: "unlock", platform };
}
