// The open one-to-one conversation in the chats section's main pane: its header, and the
// calls made when it opens (`open_chat`, then `mark_read` and a list reload).

import { avatarLetters, chatName } from "./listModel.js";

export function openConversation({ h, mount, t, backend, chat, section }) {
  let current = chat;
  let open = true;
  const element = h("div", { class: "conversation", "data-role": "conversation", "data-id": chat.chat_id });

  function render() {
    const name = chatName(current, t);
    mount(element, h("header", { class: "chat-main-head" },
      h("span", { class: "icon", "aria-hidden": "true" }, avatarLetters(name)),
      h("h2", { "data-role": "conversation-name" }, name)));
  }

  async function start() {
    await backend.openChat(current.contact_id || current.chat_id, null).catch(() => {});
    if (!open) return;
    await backend.markRead(current.chat_id).catch(() => {});
    if (open) section.reloadChats();
  }

  render();
  start();
  return {
    element,
    refresh: async () => {},
    chatChanged(next) {
      if (!next || !open) return;
      current = next;
      render();
    },
    close() {
      open = false;
    },
  };
}
