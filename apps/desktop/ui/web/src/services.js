// The page's single instances of the interface's foundation, wired to the window: the
// dictionaries and language, the theme, the backend adapter over the page bridge, the event
// store and its loops. Every screen imports them from here.
import coreEn from "./i18n/core-en.json";
import en from "./i18n/en.json";
import ru from "./i18n/ru.json";
import { createAdapter } from "./backend/adapter.js";
import { createCallEngine } from "./calls/engine.js";
import { previewText } from "./chats/listModel.js";
import { createPolling } from "./events/polling.js";
import { createEventStore } from "./events/store.js";
import { byteSize, dropCaches } from "./format.js";
import { createPerformanceStore } from "./frame/performance.js";
import { bindCoreTexts, createCoreTexts } from "./i18n/coreTexts.js";
import { createTranslator } from "./i18n/translate.js";
import { createThemeStore } from "./theme.js";

function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The page's storage for the interface choices: each one written is handed to the shell as well,
// which keeps it for the next start (the web view writes its storage to disk only a moment
// later, so a window closed right after a choice would lose it). What the shell kept is read
// first (window.__TAVRIN_KEPT__, put there before the page's scripts run): the web view's
// storage can lose even the value the shell wrote into it at the document's start, while it
// loads what the last run left on disk.
function choiceStorage(storage) {
  if (!storage) return null;
  const kept = new Map(Object.entries(window.__TAVRIN_KEPT__ ?? {}));
  return {
    getItem: (key) => (kept.has(key) ? kept.get(key) : storage.getItem(key)),
    setItem(key, value) {
      kept.set(key, String(value));
      window.__TAVRIN__?.remember?.(key, value).catch(() => {});
      storage.setItem(key, value);
    },
    removeItem(key) {
      kept.delete(key);
      storage.removeItem(key);
    },
  };
}

const storage = pageStorage();
const choices = choiceStorage(storage);
const root = document.documentElement;

export const i18n = createTranslator({ ru, en }, { storage: choices, root });
bindCoreTexts(createCoreTexts(coreEn), () => i18n.currentLanguage());
export const theme = createThemeStore({ storage: choices, root });
export const performanceStore = createPerformanceStore({ storage });
export const backend = createAdapter({
  bridge: () => window.__TAVRIN__,
  clipboard: navigator.clipboard ?? null,
  measure: (name) => performanceStore.measure(name),
});
export const events = createEventStore();
backend.subscribe((phase) => events.profileChanged(phase));

// The page's one call engine, over the web view's WebRTC when it has it.
export const calls = createCallEngine({
  backend,
  PeerConnection: typeof window.RTCPeerConnection === "function" ? window.RTCPeerConnection : null,
  media: navigator.mediaDevices ?? null,
});

export const polling = createPolling({
  adapter: backend,
  store: events,
  translate: i18n.translate,
  hasFocus: () => document.hasFocus(),
  preview: (chat) => previewText(chat, i18n.translate),
  onCall: (chatId, detail) => calls.receive(chatId, detail),
});

export const formatBytes = (size, plain = false) =>
  byteSize(size, (unit) => i18n.translate(`common.bytes.${unit}`), plain);

// A changed time zone shows once the page is visible or focused again.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") dropCaches();
});
window.addEventListener("focus", dropCaches);
