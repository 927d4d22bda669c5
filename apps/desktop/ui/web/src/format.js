// Formatting of times and byte sizes by language. Times are Unix seconds, or milliseconds when
// the number is above 10^12. The Intl formatters are cached per language; dropCaches() empties
// the caches (the page calls it when it becomes visible or gains the focus, so a changed time
// zone is picked up). DOM-free.

const LOCALES = { ru: "ru-RU", en: "en-GB" };
const MS_THRESHOLD = 1_000_000_000_000;
const DAY_MS = 86_400_000;

const caches = new Map();

export function dropCaches() {
  caches.clear();
}

function formatter(language, kind, options) {
  const locale = LOCALES[language] ?? LOCALES.ru;
  const key = `${locale}|${kind}`;
  let f = caches.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    caches.set(key, f);
  }
  return f;
}

// Milliseconds of a time in seconds or milliseconds; null for a missing or invalid time.
export function toMillis(time) {
  if (typeof time !== "number" || !Number.isFinite(time) || time < 0) return null;
  return time > MS_THRESHOLD ? time : time * 1000;
}

const startOfDay = (ms) => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};
const calendarDaysBack = (ms, now) => Math.round((startOfDay(now) - startOfDay(ms)) / DAY_MS);

export function timeOfDay(time, language) {
  const ms = toMillis(time);
  if (ms === null) return "";
  return formatter(language, "time", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(ms);
}

// The time of day to the second: an answer asked for again within the same minute still reads
// as a new one.
export function clockTime(time, language) {
  const ms = toMillis(time);
  if (ms === null) return "";
  return formatter(language, "clock", { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" }).format(ms);
}

export function stamp(time, language, now = Date.now()) {
  const ms = toMillis(time);
  if (ms === null) return "";
  if (calendarDaysBack(ms, now) === 0) return timeOfDay(time, language);
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  const options = { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
  if (!sameYear) options.year = "numeric";
  return formatter(language, sameYear ? "stamp" : "stampYear", options).format(ms);
}

// {kind: "today", time} | {kind: "yesterday"} | {kind: "weekday", text} | {kind: "date", text}
// | {kind: "none"}
export function dayLabel(time, language, now = Date.now()) {
  const ms = toMillis(time);
  if (ms === null) return { kind: "none" };
  const back = calendarDaysBack(ms, now);
  if (back <= 0) return { kind: "today", time: timeOfDay(time, language) };
  if (back === 1) return { kind: "yesterday" };
  if (back <= 6) return { kind: "weekday", text: formatter(language, "weekday", { weekday: "short" }).format(ms) };
  return { kind: "date", text: formatter(language, "day", { day: "numeric", month: "short" }).format(ms) };
}

const UNITS = ["b", "kib", "mib", "gib"];

// "1.5 KiB" for 1536 in English; `unit(name)` gives the text of common.bytes.<name>. With
// `plain`, the byte count itself with the unit of bytes. Nothing for a negative or non-numeric
// size.
export function byteSize(size, unit, plain = false) {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) return "";
  if (plain) return `${size} ${unit("b")}`;
  let value = size;
  let index = 0;
  while (value >= 1024 && index < UNITS.length - 1) {
    value /= 1024;
    index += 1;
  }
  return `${index === 0 ? value : value.toFixed(1)} ${unit(UNITS[index])}`;
}
