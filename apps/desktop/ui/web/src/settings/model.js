// The settings section's rules that do not touch the page: the hub's pages, the privacy
// switches and whether each may be changed, the error texts, the own profile's name and photo
// letter, the centred square of a photo and the hidden entry of the local measurements.
// DOM-free.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";

export const NAME_LIMIT = 64;
export const PHOTO_SIZE = 256;
export const PHOTO_QUALITY = 0.85;
export const HIDDEN_ENTRY_CLICKS = 7;
export const HIDDEN_ENTRY_GAP_MS = 1500;

const L = (page, label, hint, group = "general") => Object.freeze({ page, label, hint, group });

// The pages of the hub in their order; the hint of notifications and network depend on the room.
export const HUB_PAGES = Object.freeze([
  L("ownprofile", "ui.settingsList.ownProfile", "ui.settingsList.ownProfileHint"),
  L("privacy", "ui.settingsList.privacy", "ui.settingsList.privacyHint"),
  L("notifications", "ui.settingsList.notifications", "ui.settingsList.notificationsHintDesktop"),
  L("theme", "ui.settingsList.appearance", "ui.settingsList.appearanceHint"),
  L("language", "ui.settingsList.language", "ui.settingsList.languagesDesktop"),
  L("devices", "ui.settingsList.devices", "ui.settingsList.devicesHint", "application"),
  L("backup", "ui.settingsList.backups", "ui.settingsList.backupsHint", "application"),
  L("network", "ui.settingsList.network", "ui.prefs.connectionsToTheRelayGatewayAnd", "application"),
  L("updates", "ui.settingsList.updates", "ui.settingsList.updatesHint", "application"),
  L("device", "ui.settingsList.localData", "ui.settingsList.localDataHint", "application"),
]);

export const PAGES = Object.freeze(["hub", ...HUB_PAGES.map((p) => p.page), "path"]);

// The hint of a hub row: the Vazovo text for notifications, the chip's text for the network.
export function hubHint(row, { ghost = false, chipText = "" } = {}) {
  if (row.page === "notifications" && ghost) return { key: "ui.settingsList.notificationsHintVazovo" };
  if (row.page === "network" && chipText) return { text: chipText };
  return { key: row.hint };
}

// The page's words for a failure: outside the shell and "locked" have their own, an empty
// text reads "unknown error"; any other text is shown as the core gave it.
export function pageErrorText(error, t, { locked = "ui.calls.profileIsLocked", outside = "ui.channels.onlyAvailableInsideTheApp" } = {}) {
  const text = errorText(error);
  if (text === OUTSIDE_SHELL) return t(outside);
  if (text === "locked") return t(locked);
  return text === "" ? t("ui.calls.unknownError") : coreText(text);
}

const S = (key, label, rule, extra = {}) => Object.freeze({ key, label, rule, ...extra });

// The privacy page's switches in order. `rule`: "prefs" may change unless forced, "never" is
// shown but fixed, "token" is the page's own and always free.
export const PRIVACY_SWITCHES = Object.freeze([
  S("read_receipts", "ui.settingsPage.readReceipts", "prefs", { hint: "ui.settingsPage.readReceiptsHint" }),
  S("typing_indicators", "ui.settingsPage.typing", "prefs", { hint: "ui.settingsPage.typingHint" }),
  S("link_previews", "ui.settingsPage.linkPreviews", "prefs", { hint: "ui.settingsPage.linkPreviewsHint" }),
  S("calls_enabled", "ui.settingsPage.calls", "never", { hint: "ui.settingsPage.callsOff", ghostHint: "ui.prefs.disabledInVazovoByDesign" }),
  S("channels_enabled", "community.channels", "never", { hint: "ui.chats.channelSoonHint", soon: true }),
  S("multidevice_sync", "ui.settingsPage.deviceSync", "prefs", { hint: "ui.settingsPage.deviceSyncHint" }),
  S("app_lock", "prefs.security.appLock", "never", { hint: "ui.settingsPage.appLockSoon", soon: true, alwaysOff: true }),
  S("require_token", "prefs.network.requireToken", "token", { hint: "prefs.network.requireTokenHint", unknownHint: "prefs.network.requireTokenUnknownHint" }),
]);

// The switches as drawn: {key, label, on, unknown, disabled, hint, soon}. `prefs` is the answer
// of `privacy_prefs` (or null), `token` the page's own token state (true, false, or null while
// nothing was set from this window: no command reads back what the relays demand, so the switch
// is then drawn neither on nor off), `writing` the set of keys whose writes run.
export function privacySwitches(prefs, { ghost = false, token = null, writing = new Set() } = {}) {
  const effective = prefs && typeof prefs.effective === "object" && prefs.effective !== null ? prefs.effective : {};
  const forced = prefs?.forced === true;
  return PRIVACY_SWITCHES.map((s) => {
    const on = s.rule === "token" ? token === true : s.alwaysOff ? false : effective[s.key] === true;
    const unknown = s.rule === "token" && token !== true && token !== false;
    const fixedByForce = s.rule === "prefs" && forced;
    const disabled = s.rule === "never" || fixedByForce || (s.rule === "prefs" && !prefs) || writing.has(s.key);
    const hint = fixedByForce ? "ui.settingsPage.fixed" : ghost && s.ghostHint ? s.ghostHint : unknown && s.unknownHint ? s.unknownHint : s.hint;
    return { key: s.key, label: s.label, on, unknown, disabled, hint, soon: s.soon === true, token: s.rule === "token" };
  });
}

// Whether a change of the privacy switch `key` is sent at all.
export const privacyChangeAllowed = (prefs, key) =>
  prefs !== null && typeof prefs === "object" && prefs.forced !== true &&
  PRIVACY_SWITCHES.some((s) => s.key === key && s.rule === "prefs");

// At most 64 characters (code points, so a character outside the BMP is never split).
export const cutName = (name) => Array.from(String(name ?? "")).slice(0, NAME_LIMIT).join("");

// The letter standing in for a missing photo: the trimmed name's first character, else the
// identity label's, else "·", in upper case in the interface language.
export function photoLetter(name, label, language) {
  const source = String(name ?? "").trim() || String(label ?? "").trim();
  const first = Array.from(source)[0];
  return first ? first.toLocaleUpperCase(language) : "·";
}

// The largest centred square of a width × height image: {x, y, size} in source pixels.
export function centredSquare(width, height) {
  const size = Math.min(width, height);
  return { x: Math.floor((width - size) / 2), y: Math.floor((height - size) / 2), size };
}

// The text of a failed `set_profile`.
export function profileSaveError(error, t) {
  const text = errorText(error);
  if (text === "avatar-too-large") return t("ui.settingsList.ownProfileTooLarge");
  if (text === "avatar-not-image") return t("ui.settingsList.ownProfileUnreadable");
  return pageErrorText(error, t);
}

// The hidden entry of the local measurements: seven clicks, each less than 1.5 s after the one
// before, reveal it; a longer pause starts the count again. `click(at)` answers whether the
// entry is revealed now.
export function createHiddenEntry() {
  let count = 0;
  let last = null;
  let revealed = false;
  return {
    click(at) {
      count = last !== null && at - last < HIDDEN_ENTRY_GAP_MS ? count + 1 : 1;
      last = at;
      if (count >= HIDDEN_ENTRY_CLICKS) revealed = true;
      return revealed;
    },
    revealed: () => revealed,
  };
}
