// The chats section's timing rules: refresh passes that never overlap, and the search box's two
// debounced consumers (the name filter and the message search, whose superseded answers are
// dropped). DOM-free: timers are handed in.

// Runs `pass` one at a time: a request while a pass runs sets the run-again flag, and the
// running pass repeats until the flag stays clear. Errors of a pass are the pass's own.
export function createSerialRunner(pass) {
  let running = false;
  let again = false;
  let passes = 0;
  async function run() {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        passes += 1;
        try {
          await pass();
        } catch {
          // Each step of a pass keeps what it had; a failed pass waits for the next tick.
        }
      } while (again);
    } finally {
      running = false;
    }
  }
  return { run, running: () => running, passes: () => passes };
}

// The search box: `onFilter(text)` 200 ms after the last keystroke (at once when emptied), and
// the message search 300 ms after it for texts of two or more characters. `search(query)`
// answers a promise of hits; `onSearch({state, hits})` hears "idle", "running" and "done".
export function createSearch({ search, onFilter, onSearch, timers = globalThis, filterMs = 200, searchMs = 300, min = 2 }) {
  let filterTimer = null;
  let searchTimer = null;
  let generation = 0;

  const clear = (id) => id !== null && timers.clearTimeout(id);

  function input(value) {
    const raw = typeof value === "string" ? value : "";
    const trimmed = raw.trim();
    clear(filterTimer);
    filterTimer = null;
    if (raw === "") {
      onFilter("");
    } else {
      filterTimer = timers.setTimeout(() => ((filterTimer = null), onFilter(raw)), filterMs);
    }
    clear(searchTimer);
    searchTimer = null;
    generation += 1;
    if (trimmed.length < min) {
      onSearch({ state: "idle", hits: [] });
      return;
    }
    const mine = generation;
    onSearch({ state: "running", hits: [] });
    searchTimer = timers.setTimeout(async () => {
      searchTimer = null;
      let hits = [];
      try {
        const answer = await search(trimmed);
        hits = Array.isArray(answer) ? answer : [];
      } catch (error) {
        if (mine !== generation) return;
        if (error === "search-superseded" || error?.message === "search-superseded") return;
        hits = [];
      }
      if (mine !== generation) return;
      onSearch({ state: "done", hits });
    }, searchMs);
  }

  function stop() {
    clear(filterTimer);
    clear(searchTimer);
    filterTimer = searchTimer = null;
    generation += 1;
  }

  return { input, stop };
}
