// The local performance store: durations of a few interface actions measured on this device
// only, kept while the user has switched them on ("tavrin-local-performance" = "1" in page
// storage). At most six rows, one per label, the latest last. DOM-free.

export const PERFORMANCE_KEY = "tavrin-local-performance";
export const PERFORMANCE_LABELS = Object.freeze(["startup", "unlock", "open-chat", "switch-identity", "send-echo", "send-backend"]);
const MAX_ROWS = 6;

export function createPerformanceStore({ storage = null, now = () => performance.now() } = {}) {
  const read = () => {
    try {
      return storage?.getItem(PERFORMANCE_KEY) === "1";
    } catch {
      return false;
    }
  };
  let enabled = read();
  let rows = [];
  let epoch = 0;
  const listeners = new Set();
  const notify = () => listeners.forEach((l) => l(rows));

  return {
    enabled: () => enabled,
    rows: () => rows,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Switching on or off empties the rows and voids the measurements still running.
    setEnabled(on) {
      enabled = on === true;
      try {
        if (enabled) storage?.setItem(PERFORMANCE_KEY, "1");
        else storage?.removeItem(PERFORMANCE_KEY);
      } catch {
        // Without page storage the choice lasts for this page only.
      }
      rows = [];
      epoch += 1;
      notify();
    },
    // Starts a measurement (from `start`, default now) and answers the function that ends it.
    measure(label, start = now()) {
      if (!enabled || !PERFORMANCE_LABELS.includes(label)) return () => {};
      const mine = epoch;
      return () => {
        if (!enabled || mine !== epoch) return;
        rows = [...rows.filter((r) => r.label !== label), { label, ms: now() - start }].slice(-MAX_ROWS);
        notify();
      };
    },
  };
}

// The dictionary key of a label's text: "open-chat" → "ui.localPerformance.openChat".
export const performanceLabelKey = (label) =>
  `ui.localPerformance.${label.replace(/-([a-z])/g, (_, c) => c.toUpperCase())}`;
