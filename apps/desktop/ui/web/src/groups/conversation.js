// A group conversation in the chats section's main pane: the group's own history pager behind
// a virtual list anchored at the newest message, the authors named from the member list (and
// the contacts, for members removed since), the plain-text composer, and for managers the member
// list with its remove buttons (locked while a removal waits for the owner) and the contacts that
// may be added. One action runs at a time. On a computer unlinked from its account the notice
// that says so stands in the composer's place (chats/unlinked.js).
// Every text from the core is a text node.

import { createPager } from "../chats/pager.js";
import { unlinkedNotice, watchUnlinked } from "../chats/unlinked.js";
import { createVirtualList } from "../chats/virtualList.js";
import {
  addCandidates, groupChatId, groupError, groupMessages, isManager, MESSAGE_ESTIMATE, removable, removalPending,
  removedFrom, roleKey, sortMembers,
} from "./model.js";
import { memberName, personName } from "../names.js";

const asList = (answer) => (Array.isArray(answer) ? answer.filter((v) => v !== null && typeof v === "object") : []);

// `focus` "add": the Add member list is brought into view once the members are read; `events`:
// the page's event store, whose mirror syncs tell that this computer was unlinked.
export function openGroupConversation({ h, mount, t, i18n, backend, group, events = null, focus = "", back = () => {} }) {
  const groupId = group.id;
  let focusAdd = focus === "add";
  const g = {
    open: true, members: [], contacts: [], pending: false, busy: false, error: "", notice: "", historyError: "", first: true,
    // Until the members and contacts are first read, the history's authors cannot be named and
    // neither the feed nor the member list can be told empty: both show nothing.
    read: false,
  };
  const pager = createPager((before, limit) => backend.listMessages(groupChatId(groupId), before, limit), { onChange: () => renderMessages() });

  // --- reading -------------------------------------------------------------------------------

  async function refresh() {
    try {
      await pager.refresh();
      g.historyError = "";
    } catch (error) {
      g.historyError = groupError(error, t);
    }
    await readPanel();
  }

  // The rows of this group that a poll brought, shown without reading the history again; the
  // members and their states are read as on every refresh.
  async function arrived(rows) {
    if (rows.length > 0) await pager.arrived(rows);
    await readPanel();
  }

  async function readPanel() {
    const [groups, members, contacts] = await Promise.all([
      backend.listGroups().then(asList, () => null),
      backend.groupMembers(groupId).then(asList, () => null),
      backend.listContacts().then(asList, () => null),
    ]);
    if (!g.open) return;
    g.read = true;
    if (groups) g.pending = removalPending(groups, groupId);
    if (members) g.members = members;
    if (contacts) g.contacts = contacts;
    renderMessages();
    renderPanel();
    renderComposer();
    if (focusAdd && members) {
      focusAdd = false;
      panel.querySelector("[data-role=add-members]")?.scrollIntoView({ block: "nearest" });
      panel.querySelector("[data-action=add-member]")?.focus();
    }
  }

  async function older() {
    if (!pager.hasMore()) return;
    try {
      await pager.older();
      g.historyError = "";
    } catch (error) {
      g.historyError = groupError(error, t);
    }
    if (g.open) renderHistoryLine();
  }

  // --- actions -------------------------------------------------------------------------------

  // Runs one action at a time; `task` answers the notice to show.
  async function act(task) {
    if (g.busy) return;
    g.busy = true;
    g.error = "";
    g.notice = "";
    renderPanel();
    renderComposer();
    try {
      g.notice = (await task()) ?? "";
    } catch (error) {
      g.error = groupError(error, t);
    }
    g.busy = false;
    if (!g.open) return;
    renderPanel();
    renderComposer();
    await refresh();
  }

  const send = () => {
    const value = field.value.trim();
    if (value === "" || link.unlinked()) return;
    act(async () => {
      await backend.groupSend(groupId, value);
      field.value = "";
      return "";
    });
  };

  const remove = (member) => act(async () => {
    const answer = await backend.groupRemoveMember(groupId, member.member_id);
    if (answer === "pending-owner") {
      g.pending = true;
      return t("groups.removalPending");
    }
    return t("groups.memberRemovedOk");
  });

  const add = (contact) => act(async () => {
    await backend.groupAddContact(groupId, contact.contact_id);
    return t("groups.memberAddedOk");
  });

  // --- the page ------------------------------------------------------------------------------

  function messageRow(m) {
    return h("article", { class: `message ${m.out ? "out" : "in"}`, "data-role": "group-message", "data-id": m.id },
      h("div", { class: "bubble" },
        m.author !== null && h("strong", { class: "author", "data-role": "author" }, m.author),
        m.unconfirmed && h("p", { class: "notice warn", "data-role": "author-unconfirmed" }, t("groups.authorKeyUnconfirmed")),
        h("p", { class: "text", "data-role": "message-text" }, m.text),
        h("footer", {}, h("small", { class: "time" }, m.time),
          m.state && h("small", { class: "delivery", "data-role": "delivery", "data-state": m.state[0] }, t(m.state[1])))));
  }

  const list = createVirtualList({
    h, estimate: MESSAGE_ESTIMATE, keyOf: (m) => m.id, renderRow: messageRow, stickToBottom: true, onNearTop: () => older(),
    label: t("ui.copy.messages.messages"),
  });
  const historyLine = h("div", { class: "history-line", "data-role": "history-line" });
  const empty = h("p", { class: "placeholder", "data-role": "feed-empty" });
  const lines = h("div", { class: "group-lines" });
  const field = h("input", { class: "field", "data-role": "group-composer", placeholder: t("groups.composerPlaceholder"),
    "aria-label": t("groups.composerPlaceholder"), oninput: () => renderComposer() });
  const sendButton = h("button", { type: "submit", class: "primary", "data-action": "group-send" }, t("groups.send"));
  const composer = h("form", { class: "group-compose", onsubmit: (e) => (e.preventDefault(), send()) }, field, sendButton);
  const removedLine = h("p", { class: "notice warn", role: "status", "data-role": "group-removed", hidden: true });
  const unlinkedHost = h("div", { class: "unlinked-host" });
  const panel = h("aside", { class: "group-panel", "data-role": "group-panel" });
  const feed = h("div", { class: "group-feed" }, historyLine, list.element, empty, lines, removedLine, unlinkedHost, composer);
  const element = h("div", { class: "group-conversation", "data-role": "group-chat", "data-id": groupId },
    h("header", { class: "chat-main-head" },
      h("button", { type: "button", class: "link", "data-action": "back", onclick: back }, t("common.back")),
      h("h2", { "data-role": "group-title" }, group.name || t("ui.chats.groupRow"))),
    h("div", { class: "group-body" }, feed, panel));

  function renderHistoryLine() {
    const failed = g.historyError !== "";
    mount(historyLine,
      (pager.hasMore() || failed) && h("button", { type: "button", class: "ghost", "data-action": failed ? "history-retry" : "history-more",
        onclick: () => (failed ? refresh() : older()) }, t(failed ? "common.retry" : "nav.more")),
      failed && h("span", { class: "error-line", role: "alert", "data-role": "history-error" }, g.historyError));
  }

  function renderMessages() {
    if (!g.open) return;
    if (!g.read) {
      empty.hidden = true;
      return;
    }
    const messages = groupMessages(pager.rows(), groupId, g.members, t, i18n.currentLanguage(), g.contacts);
    empty.textContent = messages.length === 0 ? t("groups.feedEmpty") : "";
    empty.hidden = messages.length > 0;
    list.setItems(messages, { atBottom: g.first });
    if (messages.length > 0) g.first = false;
    renderHistoryLine();
  }

  // A removed member reads the history but writes no more: the composer gives way to the line
  // that says so; on an unlinked computer, to the notice that says that.
  function renderComposer() {
    const removed = removedFrom(g.members);
    const unlinked = link.unlinked();
    removedLine.hidden = !removed;
    removedLine.textContent = removed ? t("groups.youWereRemoved", { name: group.name || t("ui.chats.groupRow") }) : "";
    mount(unlinkedHost, unlinked && unlinkedNotice(h, t));
    composer.hidden = removed || unlinked;
    sendButton.disabled = g.busy || removed || unlinked || field.value.trim() === "";
    mount(lines,
      h("p", { class: "error-line", role: "alert", "data-role": "group-error" }, g.error),
      g.notice && h("p", { class: "notice", role: "status", "data-role": "group-notice" }, g.notice));
  }

  function renderPanel() {
    if (!g.open || !g.read) return;
    const manager = isManager(g.members);
    const members = sortMembers(g.members);
    const candidates = manager ? addCandidates(g.contacts, g.members) : [];
    mount(panel,
      h("h3", {}, t("groups.membersHeading", { n: members.length })),
      g.pending && h("p", { class: "notice warn", role: "status", "data-role": "removal-pending" }, t("groups.removalPending")),
      h("ul", { class: "members", "data-role": "group-members" }, members.map((m) => h("li", { class: "member", "data-role": "member", "data-id": m.member_id },
        h("strong", {}, memberName(m, t)),
        h("small", { class: "role" }, t(roleKey(m.role))),
        manager && removable(m) && h("button", { type: "button", class: "ghost", "data-action": "remove-member", disabled: g.busy || g.pending,
          onclick: () => remove(m) }, t("groups.removeFromGroup"))))),
      manager && h("section", { class: "add-members", "data-role": "add-members" },
        h("h3", {}, t("groups.addMember")),
        candidates.length === 0
          ? h("p", { class: "note", "data-role": "all-in-group" }, t("groups.allInGroup"))
          : h("ul", { class: "members" }, candidates.map((c) => h("li", { class: "member", "data-role": "candidate", "data-id": c.contact_id },
            h("strong", {}, personName(c, t)),
            h("button", { type: "button", class: "ghost", "data-action": "add-member", disabled: g.busy, onclick: () => add(c) }, t("groups.add")))))));
  }

  const link = watchUnlinked({ backend, events, onChange: () => g.open && renderComposer() });
  renderComposer();
  renderPanel();
  renderMessages();
  (async () => {
    await backend.groupSync().catch(() => {});
    if (g.open) await refresh();
  })();

  return {
    element,
    groupId,
    chatId: groupChatId(groupId),
    refresh,
    arrived,
    restoreScroll: () => list.restore(),
    close() {
      g.open = false;
      link.stop();
      pager.close();
    },
  };
}
