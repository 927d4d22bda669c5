// The attachment preview cache of the open conversation: least recently used first out, at
// most 4 entries and 8 MiB, an image costing width × height × 4 plus twice its URL's length.
// Clearing it advances its generation, so that loads begun before are recognised and dropped.
// DOM-free.

export const PREVIEW_ENTRIES = 4;
export const PREVIEW_BYTES = 8 * 1024 * 1024;
export const PREVIEW_SIDE = 640;

export const previewCost = ({ url, width = 0, height = 0, image = false }) =>
  (image ? width * height * 4 : 0) + 2 * (typeof url === "string" ? url.length : 0);

// The size an image is scaled to: its longer side at most 640 px; null when it fits.
export function scaledSize(width, height, side = PREVIEW_SIDE) {
  const longer = Math.max(width, height);
  if (!(longer > side)) return null;
  const ratio = side / longer;
  return { width: Math.max(1, Math.round(width * ratio)), height: Math.max(1, Math.round(height * ratio)) };
}

export function createPreviewCache({ entries = PREVIEW_ENTRIES, bytes = PREVIEW_BYTES } = {}) {
  const map = new Map(); // key -> {value, cost}; insertion order is recency
  let used = 0;
  let generation = 0;
  return {
    generation: () => generation,
    get(key) {
      const entry = map.get(key);
      if (!entry) return undefined;
      map.delete(key);
      map.set(key, entry);
      return entry.value;
    },
    // Keeps `value` unless it alone is over the budget; the oldest entries make room.
    put(key, value, cost) {
      if (map.has(key)) {
        used -= map.get(key).cost;
        map.delete(key);
      }
      if (cost > bytes) return false;
      map.set(key, { value, cost });
      used += cost;
      for (const [old, entry] of map) {
        if (map.size <= entries && used <= bytes) break;
        map.delete(old);
        used -= entry.cost;
      }
      return true;
    },
    // Forgets one entry, so that the next load reads it anew.
    drop(key) {
      const entry = map.get(key);
      if (!entry) return;
      map.delete(key);
      used -= entry.cost;
    },
    keys: () => [...map.keys()],
    used: () => used,
    clear() {
      map.clear();
      used = 0;
      generation += 1;
    },
  };
}
