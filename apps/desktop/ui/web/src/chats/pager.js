// The history pager of one conversation: pages of 50 rows fetched backwards from the newest,
// rows that arrived since added without reading, every operation queued behind the one before,
// and nothing applied once the pager is closed.
// `load(before, limit)` answers a promise of rows, oldest first. DOM-free.

export const PAGE_SIZE = 50;

export function createPager(load, { onChange = () => {} } = {}) {
  let rows = [];
  let more = false;
  let error = "";
  let closed = false;
  let queue = Promise.resolve();

  const errorText = (e) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e ?? ""));

  // Runs `task` after every queued operation; answers once it has run.
  function queued(task) {
    const run = queue.then(() => (closed ? undefined : task()));
    queue = run.catch(() => {});
    return run;
  }

  // Fetches pages backwards until one is short, or at least `n` rows are loaded and (when
  // `keep` is given and exactly `n` are loaded) `keep` is among them.
  async function reloadTo(n, keep) {
    let next = [];
    let full = false;
    for (;;) {
      const page = await load(next.length > 0 ? next[0].message_id : null, PAGE_SIZE);
      if (closed) return;
      const got = Array.isArray(page) ? page : [];
      next = [...got, ...next];
      full = got.length >= PAGE_SIZE;
      if (!full) break;
      if (next.length >= n && (keep == null || next.length !== n || next.some((r) => r.message_id === keep))) break;
    }
    rows = next;
    more = full;
    error = "";
    onChange();
  }

  async function guarded(task) {
    try {
      await task();
    } catch (e) {
      if (closed) return;
      error = errorText(e) || "error";
      onChange();
      throw e;
    }
  }

  return {
    rows: () => rows,
    hasMore: () => more,
    error: () => error,
    closed: () => closed,
    // Reloads to at least the loaded rows (50 at least), keeping the oldest loaded row.
    refresh: () => queued(() => guarded(() => reloadTo(Math.max(PAGE_SIZE, rows.length), rows[0]?.message_id ?? null))),
    // The page before the oldest row; a lost cursor reloads with 50 rows more.
    older: () => queued(() => guarded(async () => {
      if (!more || rows.length === 0) return;
      let page;
      try {
        page = await load(rows[0].message_id, PAGE_SIZE);
      } catch (e) {
        if (errorText(e) === "history-cursor-missing") return reloadTo(rows.length + PAGE_SIZE, null);
        throw e;
      }
      if (closed) return;
      const got = Array.isArray(page) ? page : [];
      const known = new Set(rows.map((r) => r.message_id));
      const fresh = got.filter((r) => r && !known.has(r.message_id));
      rows = [...fresh, ...rows];
      more = got.length >= PAGE_SIZE && fresh.length > 0;
      error = "";
      onChange();
    })),
    // Rows that arrived since the history was read, as the history shows them: a row already
    // loaded is replaced where it stands (a receipt changed it), a new one goes after the
    // newest. Nothing is read.
    arrived: (arrivals) => queued(() => {
      const next = [...rows];
      const at = new Map(next.map((r, i) => [r.message_id, i]));
      for (const row of arrivals) {
        if (at.has(row.message_id)) {
          next[at.get(row.message_id)] = row;
        } else {
          at.set(row.message_id, next.length);
          next.push(row);
        }
      }
      rows = next;
      onChange();
    }),
    close() {
      closed = true;
    },
  };
}
