// A small observable state: one plain object, replaced by patches, with listeners called after
// every change that alters a value. DOM-free.

export function createState(initial) {
  let current = Object.freeze({ ...initial });
  const listeners = new Set();
  return {
    get: () => current,
    // Shallow-merges `patch` (or what `patch(current)` answers); listeners hear only changes.
    set(patch) {
      const next = typeof patch === "function" ? patch(current) : patch;
      if (Object.keys(next).every((k) => Object.is(current[k], next[k]))) return false;
      current = Object.freeze({ ...current, ...next });
      for (const listener of [...listeners]) listener(current);
      return true;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
