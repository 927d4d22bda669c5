// The devices screen's rules that do not touch the page: device rows, the linking time, the
// sub-page title, the donor's answer to a new device and the sync state. DOM-free.

import { coreText } from "../i18n/coreTexts.js";

export function deviceRow(device, t) {
  // The core names a device it made itself in its own words ("Это устройство").
  const label = typeof device?.label === "string" && device.label.trim() !== "" ? coreText(device.label) : t("devices.device");
  const self = device?.is_self === true;
  return {
    id: String(device?.pubkey ?? ""), label, platform: typeof device?.platform === "string" ? device.platform : "",
    status: self ? "current" : "linked", removable: !self, self, addedAt: device?.added_at ?? null,
  };
}

// `added_at` in milliseconds: seconds, or milliseconds above 1,000,000,000,000; null when absent.
export function addedAtMs(addedAt) {
  const n = typeof addedAt === "number" ? addedAt : typeof addedAt === "string" && addedAt.trim() !== "" ? Number(addedAt) : NaN;
  if (!Number.isFinite(n) || n <= 0) return null;
  return n > 1_000_000_000_000 ? n : n * 1000;
}

// The linking time as year, short month, day, hours and minutes in `locale`.
export function linkedAtText(addedAt, locale) {
  const ms = addedAtMs(addedAt);
  if (ms === null) return "";
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(new Date(ms));
}

// The page form's date: two-digit day and month, four-digit year.
export function addedDateText(addedAt, locale) {
  const ms = addedAtMs(addedAt);
  if (ms === null) return "";
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "2-digit", day: "2-digit" }).format(new Date(ms));
}

// The title of the page form's sub-page, or null.
export function devicesSubTitle({ removal, selected, explain = false }, t) {
  if (removal) return t("ui.settingsPage.revokeTitle");
  if (selected) return selected.self ? t("devices.thisDeviceChip") : selected.label;
  return explain ? t("devices.pairTitle") : null;
}

// The donor's answer to a new device's offer as the core gives it: {sas, response}, or null when
// either text is missing.
export function donorAnswer(answer) {
  const sas = typeof answer?.sas === "string" ? answer.sas.trim() : "";
  const response = typeof answer?.response === "string" ? answer.response.trim() : "";
  return sas !== "" && response !== "" ? { sas, response } : null;
}

// The dictionary key of this device's sync state: known and a relay chosen, known without one,
// or unknown (no status).
export function syncStateKey(status) {
  if (!status) return "devices.syncStatusUnavailable";
  return status.enabled === true ? "devices.syncAvailable" : "devices.syncNeedsRelay";
}
