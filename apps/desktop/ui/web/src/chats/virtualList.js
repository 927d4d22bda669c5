// A virtual list: only the rows around the visible part are in the document (`overscan` extra
// rows each side), each row measured once drawn and estimated until then. It can stick to the
// newest row while the user is near the bottom, keeps the visible rows in place when rows are
// added above them, and reports when the user scrolls near the top.

const NEAR_PX = 80;

export function createVirtualList({ h, estimate, keyOf, renderRow, overscan = 4, stickToBottom = false, onNearTop = null, label = null, role = "list" }) {
  let items = [];
  let offsets = new Float64Array(1);
  const heights = new Map();
  const drawn = new Map(); // key -> {item, element}
  let frame = null;
  const rows = h("div", { class: "vlist-rows", role });
  const spacer = h("div", { class: "vlist-spacer" }, rows);
  const viewport = h("div", { class: "vlist", "aria-label": label }, spacer);

  const heightOf = (item) => heights.get(keyOf(item)) ?? estimate;

  function layout() {
    offsets = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i += 1) offsets[i + 1] = offsets[i] + heightOf(items[i]);
    spacer.style.height = `${offsets[items.length]}px`;
  }

  // The index of the row that holds the pixel `y`.
  function indexAt(y) {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return Math.min(lo, Math.max(0, items.length - 1));
  }

  const nearBottom = () => viewport.scrollHeight - viewport.scrollTop - viewport.clientHeight <= NEAR_PX;

  function draw() {
    frame = null;
    const view = viewport.clientHeight || estimate * 10;
    const first = Math.max(0, indexAt(viewport.scrollTop) - overscan);
    const last = items.length === 0 ? -1 : Math.min(items.length - 1, indexAt(viewport.scrollTop + view) + overscan);
    const keep = new Set();
    const elements = [];
    for (let i = first; i <= last; i += 1) {
      const item = items[i];
      const key = keyOf(item);
      keep.add(key);
      let entry = drawn.get(key);
      if (!entry || entry.item !== item) {
        entry = { item, element: renderRow(item, i) };
        drawn.set(key, entry);
      }
      elements.push(entry.element);
    }
    for (const key of [...drawn.keys()]) if (!keep.has(key)) drawn.delete(key);
    rows.style.transform = `translateY(${offsets[first] ?? 0}px)`;
    rows.replaceChildren(...elements);
    // Measure what was drawn; a changed height lays the list out again.
    let changed = false;
    for (let i = first; i <= last; i += 1) {
      const key = keyOf(items[i]);
      const measured = drawn.get(key)?.element.offsetHeight;
      if (measured > 0 && heights.get(key) !== measured) {
        heights.set(key, measured);
        changed = true;
      }
    }
    if (changed) {
      // Rows measured above the first visible one move it unless the scroll follows: keep that
      // row where it was (or the bottom while stuck there).
      const atBottom = stickToBottom && stuck;
      const anchor = indexAt(viewport.scrollTop);
      const delta = viewport.scrollTop - offsets[anchor];
      layout();
      rows.style.transform = `translateY(${offsets[first] ?? 0}px)`;
      if (atBottom) viewport.scrollTop = viewport.scrollHeight;
      else if (items.length > 0) viewport.scrollTop = offsets[anchor] + delta;
    }
    if (viewport.isConnected && viewport.clientHeight > 0) lastTop = viewport.scrollTop;
  }

  let stuck = stickToBottom;
  let lastTop = 0;
  viewport.addEventListener("scroll", () => {
    if (!viewport.isConnected || viewport.clientHeight === 0) return;
    lastTop = viewport.scrollTop;
    stuck = nearBottom();
    if (onNearTop && viewport.scrollTop <= NEAR_PX && items.length > 0) onNearTop();
    if (frame === null) frame = requestAnimationFrame(draw);
  });
  return {
    element: viewport,
    // Replaces the rows; the first visible row stays where it was, or the list stays at the
    // bottom while it was there. `atBottom` starts a fresh list at the newest row.
    setItems(next, { atBottom = false } = {}) {
      const wasStuck = stickToBottom && (atBottom || stuck || items.length === 0);
      let anchor = null;
      if (!wasStuck && items.length > 0) {
        const i = indexAt(viewport.scrollTop);
        anchor = { key: keyOf(items[i]), delta: viewport.scrollTop - offsets[i] };
      }
      items = Array.isArray(next) ? next : [];
      layout();
      if (wasStuck) {
        viewport.scrollTop = viewport.scrollHeight;
        stuck = true;
      } else if (anchor) {
        const i = items.findIndex((item) => keyOf(item) === anchor.key);
        if (i >= 0) viewport.scrollTop = offsets[i] + anchor.delta;
      }
      draw();
      if (wasStuck) viewport.scrollTop = viewport.scrollHeight;
    },
    redraw() {
      drawn.clear();
      draw();
    },
    // Scrolls as little as needed for the row at `index` to be wholly visible, and draws it.
    reveal(index) {
      if (index < 0 || index >= items.length) return;
      const view = viewport.clientHeight;
      if (offsets[index] < viewport.scrollTop) viewport.scrollTop = offsets[index];
      else if (offsets[index + 1] > viewport.scrollTop + view) viewport.scrollTop = offsets[index + 1] - view;
      draw();
    },
    // The drawn element of the row with `key`, if it is drawn.
    elementOf: (key) => drawn.get(key)?.element ?? null,
    // A list taken out of the document and put back (the page drew its frame again) has lost
    // its scroll position: it gets it back, or the bottom while it was stuck there.
    restore() {
      viewport.scrollTop = stickToBottom && stuck ? viewport.scrollHeight : lastTop;
      draw();
    },
    items: () => items,
  };
}
