// Whether this computer was unlinked from its account, as the devices command's status tells it,
// for the conversations: a computer that another device of the account removed writes nothing
// as the account any more, so a chat on it shows, in place of its composer, the notice that says
// so. The status is read when a conversation opens and again whenever a mirror sync ends (the
// event store's "multidevice" record), which is when this computer learns it was unlinked. A
// status that cannot be read changes nothing shown: the core refuses such a send all the same.

// `onChange(unlinked)` is called each time the answer differs from what was shown.
export function watchUnlinked({ backend, events = null, onChange }) {
  let unlinked = false;
  let alive = true;
  let reading = 0;
  async function read() {
    const run = ++reading;
    let status;
    try {
      status = await backend.mdStatus();
    } catch {
      return;
    }
    if (!alive || run !== reading) return;
    const next = status !== null && typeof status === "object" && status.unlinked === true;
    if (next === unlinked) return;
    unlinked = next;
    onChange(unlinked);
  }
  let seenSync = events?.get().multidevice ?? null;
  const unsubscribe = events?.subscribe((state) => {
    if (state.multidevice === seenSync) return;
    seenSync = state.multidevice;
    read();
  });
  read();
  return {
    unlinked: () => unlinked,
    stop() {
      alive = false;
      unsubscribe?.();
    },
  };
}

// The notice a conversation shows where its composer was.
export const unlinkedNotice = (h, t) =>
  h("section", { class: "card unlinked-composer", role: "status", "data-role": "composer-unlinked" },
    h("h3", {}, t("devices.unlinkedTitle")),
    h("p", { class: "lead" }, t("chats.unlinkedComposer")),
    h("p", { class: "note" }, t("devices.unlinkedLead")));
