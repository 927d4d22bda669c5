// The backend adapter: the one way the screens reach the core. One method per command (see
// methods.js, which the build writes from the command list), the native dialogs, page events,
// copying secrets with expiry, and the bookkeeping of calls that change the open profile: their
// listeners, the revision counter and the notification-content flag that the privacy
// preferences decide. DOM-free: the page hands in its bridge, clipboard and performance
// measurement.

import { argumentBuilder } from "./method_arguments.js";
import { METHODS } from "./methods.js";

export const OUTSIDE_SHELL = "outside-shell";
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const allowsContent = (result) => isObject(result) && isObject(result.effective) && result.effective.notif_content === true;

// `bridge()` answers the page bridge (or nothing outside the shell); `clipboard` has
// writeText(text); `measure(name)` starts a measurement and answers the function that ends it.
export function createAdapter({ bridge = () => undefined, clipboard = null, measure = null } = {}) {
  const listeners = new Set();
  let contentAllowed = false;
  let revision = 0;
  let inFlight = 0;
  let writes = Promise.resolve();

  function call(command, args = {}) {
    const b = bridge();
    if (!b || typeof b.invoke !== "function") return Promise.reject(new Error(OUTSIDE_SHELL));
    if (command === "unlock" && measure) {
      const end = measure("unlock");
      return b.invoke(command, args).finally(end);
    }
    return b.invoke(command, args);
  }

  function announce(phase) {
    for (const listener of [...listeners]) {
      try {
        listener(phase);
      } catch (error) {
        console.error("profile-change listener failed:", error);
      }
    }
  }

  async function changing(command, args, quiet = false) {
    contentAllowed = false;
    revision += 1;
    if (!quiet) announce("start");
    const mine = revision;
    inFlight += 1;
    let ok = false;
    let outcome;
    try {
      outcome = await call(command, args);
      ok = true;
    } catch (error) {
      outcome = error;
    }
    inFlight -= 1;
    const untouched = revision === mine;
    contentAllowed = false;
    revision += 1;
    if (!quiet) {
      announce(ok ? "done" : "failed");
    } else if (untouched && inFlight === 0) {
      contentAllowed = ok && allowsContent(outcome);
    }
    if (!ok) throw outcome;
    return outcome;
  }

  async function privacyPrefs() {
    revision += 1;
    const mine = revision;
    const busyAtStart = inFlight > 0;
    try {
      const prefs = await call("privacy_prefs", {});
      if (!busyAtStart && inFlight === 0 && revision === mine) contentAllowed = allowsContent(prefs);
      return prefs;
    } catch (error) {
      if (revision === mine) {
        contentAllowed = false;
        revision += 1;
      }
      throw error;
    }
  }

  // Each write starts once the one before it has finished, successfully or not.
  function queued(task) {
    const run = writes.then(task, task);
    writes = run.catch(() => {});
    return run;
  }

  const writePrefs = (prefs) => changing("set_privacy_prefs", { prefs }, true);

  const adapter = {
    call,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    notificationContentAllowed: () => contentAllowed,
    revision: () => revision,
    // Clears the notification-content flag (the event loops stopped).
    dropNotificationContent() {
      contentAllowed = false;
      revision += 1;
    },
    privacyPrefs,
    setPrivacyPrefs: (prefs) => queued(() => writePrefs(prefs)),
    updatePrivacyPref: (key, value) =>
      queued(async () => {
        const current = await privacyPrefs();
        if (!isObject(current) || !isObject(current.user)) throw "privacy-prefs-unreadable";
        return writePrefs({ ...current.user, [key]: value });
      }),
    listen(event, handler) {
      const b = bridge();
      if (!b || typeof b.listen !== "function") return undefined;
      return b.listen(event, handler);
    },
    async openDialog(options) {
      const answer = await dialog("open", options);
      if (Array.isArray(answer)) return typeof answer[0] === "string" ? answer[0] : null;
      return typeof answer === "string" ? answer : null;
    },
    async saveDialog(options) {
      const answer = await dialog("save", options);
      return typeof answer === "string" ? answer : null;
    },
    async copyWithExpiry(text) {
      if (!text) return false;
      await clipboard.writeText(text);
      call("expire_copied_clipboard", { copied: text }).catch(() => {});
      return true;
    },
  };

  async function dialog(mode, options) {
    const open = bridge()?.dialog?.[mode];
    if (typeof open !== "function") return null;
    try {
      return await open(options);
    } catch {
      return null;
    }
  }

  for (const { method, command, args, changing: changes } of METHODS) {
    if (Object.hasOwn(adapter, method)) continue;
    const build = argumentBuilder(args);
    adapter[method] = changes
      ? (...params) => changing(command, build(params))
      : (...params) => call(command, build(params));
  }
  return Object.freeze(adapter);
}
