// The event poll that runs while a profile is usable: every 2500 ms it takes what the core has
// for the page to show. New messages raise a desktop notification, titled with the chat's name,
// while the window does not have the focus. The mail fetch, the group sync and cover traffic
// are not the page's: the core keeps their clock, so that a hidden page's slowed timers cannot
// show when a person looks away. DOM-free: timers, the clock, the focus, the chat preview and
// the call engine are handed in.

import { personName } from "../names.js";

export const POLL_INTERVAL_MS = 2500;
const ALL_CHATS = "all";
const PRIVACY_READ_EVERY = 8;

// The chat a sync event announces: the chat it names, or, for a sync of every chat (the fetch
// cycle's "all"), the chat with unread messages that was active last. Any other scope (the
// groups' "groups", one group's, the devices' "multidevice") names no chat of the list: a
// one-to-one chat's name and text over a group's message would tell a person something false.
export function chatOfSync(chats, chatId) {
  const named = chats.find((c) => c && c.chat_id === chatId);
  if (named) return named;
  if (chatId !== ALL_CHATS) return null;
  const activity = (c) => Math.max(Number(c.last_message_at) || 0, Number(c.updated_at) || 0);
  const unread = chats.filter((c) => c && Number(c.unread) > 0);
  return unread.reduce((last, c) => (last === null || activity(c) > activity(last) ? c : last), null);
}

export function createPolling({
  adapter,
  store,
  translate,
  timers = globalThis,
  now = () => Date.now(),
  hasFocus = () => false,
  preview = () => null,
  onCall = async () => {},
}) {
  let running = false;
  let interval = null;
  let polls = 0;

  async function notifyChat(chatId) {
    if (hasFocus()) return;
    let title = translate("notif.generic.title");
    let body = translate("notif.generic.body");
    const allowed = adapter.notificationContentAllowed();
    const revision = adapter.revision();
    if (allowed) {
      try {
        const chats = await adapter.listChats();
        const chat = Array.isArray(chats) ? chatOfSync(chats, chatId) : null;
        if (chat) {
          title = personName(chat, translate);
          const text = preview(chat);
          if (text) body = text;
        }
      } catch {
        // The generic texts stay.
      }
    }
    if (!adapter.notificationContentAllowed() || adapter.revision() !== revision) {
      title = translate("notif.generic.title");
      body = translate("notif.generic.body");
    }
    adapter.notify(title, body).catch(() => {});
  }

  async function poll() {
    polls += 1;
    if (polls % PRIVACY_READ_EVERY === 1) adapter.privacyPrefs().catch(() => {});
    let events;
    try {
      events = await adapter.pollEvents();
    } catch {
      return;
    }
    if (!Array.isArray(events) || events.length === 0) return;
    let handled = false;
    for (const event of events) {
      if (!event || typeof event !== "object") continue;
      if (event.kind === "call") {
        await onCall(event.chat_id, event.detail);
        continue;
      }
      handled = true;
      if (store.apply(event, now())) notifyChat(event.chat_id);
    }
    if (handled) store.ticked();
  }

  return {
    running: () => running,
    start() {
      if (running) return;
      running = true;
      polls = 0;
      interval = timers.setInterval(poll, POLL_INTERVAL_MS);
      poll();
    },
    stop() {
      adapter.dropNotificationContent();
      running = false;
      if (interval !== null) timers.clearInterval(interval);
      interval = null;
    },
  };
}
