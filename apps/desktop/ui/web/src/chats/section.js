// The chats section: the side pane with the conversation list, its search and filters, the
// requests view with the decline dialog, the create menu, the group creation form and a
// group's invite page; the main pane shows the open conversation. It refreshes itself on every
// tick of the event store, one pass at a time, adding to the open history the rows that arrived
// rather than reading it again where the tick's events tell all that changed. Names, previews
// and message texts are always text nodes.

import { capabilitiesOf, shownError } from "../frame/model.js";
import { personName } from "../names.js";
import {
  cardNumber, FILTERS, hitRows, listRows, MESSAGE_SEARCH_MIN, MESSAGE_SEARCH_MS, NAME_FILTER_MS, pendingRequests,
  requestCount, requestGroups, requestNamesContact, ROW_HEIGHT, rowFace, sameChats, sectionError,
} from "./listModel.js";
import { createComposer, createSendState } from "./composer.js";
import { createRecorder } from "./recorder.js";
import { createSearch, createSerialRunner } from "./refresh.js";
import { createAttemptTracker } from "./sending.js";
import { createVirtualList } from "./virtualList.js";
import { openGroupConversation } from "../groups/conversation.js";
import "./chats.css";

const FILTER_LABELS = Object.freeze({
  all: "ui.chats.filterAll", personal: "ui.chats.filterPersonal", group: "ui.chats.filterGroups", channel: "ui.chats.filterChannels",
});
const GROUP_NAME_MAX = 80;

// The web view's audio decoder, when it has one.
function decodeAudio() {
  if (typeof window.AudioContext !== "function") return null;
  return async (bytes) => {
    const context = new AudioContext();
    try {
      return await context.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    } finally {
      context.close().catch(() => {});
    }
  };
}

export function createChatsSection({
  h, mount, t, i18n, backend, events, roomKind = "main", layout = "desktop", drafts = new Map(), entry = "list",
  onEntryConsumed = () => {}, navigate = () => {}, openConversation, sendStatus,
}) {
  const caps = capabilitiesOf(roomKind);
  const s = {
    chats: [], listState: "loading", listError: "", groups: [], invites: [], view: "list", filter: "all",
    filterText: "", search: { state: "idle", hits: [] }, openId: null, openGroup: null, invite: null,
    pendingDecline: null, declineBusy: false, createOpen: false, groupBusy: false, groupError: "", groupName: "",
    inviteBusy: false, invitesError: "", alive: true,
  };
  let conversation = null;
  let groupView = null;
  let lastTick = events.get().tick;
  const shared = createSendState(createAttemptTracker());
  const recorder = createRecorder({
    capture: () => navigator.mediaDevices, Recorder: () => window.MediaRecorder, decode: decodeAudio(),
    send: (id, bytes, ext) => conversation?.sendVoice(id, bytes, ext),
    yieldToPage: () => new Promise((resolve) => setTimeout(resolve, 0)),
    onChange: (snapshot) => conversation?.recorderChanged(snapshot),
  });
  const composerFor = (options) => createComposer({
    h, mount, t, backend, events, roomKind, drafts, shared, recorder, sendStatus, navigate, ...options,
  });
  // A hidden or unloaded page keeps no recording running.
  const onVisibility = () => document.visibilityState === "hidden" && recorder.cancel();
  const onPageHide = () => recorder.cancel();
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("pagehide", onPageHide);

  // --- loading -------------------------------------------------------------------------------

  async function loadChats(visible) {
    if (visible) {
      s.listState = "loading";
      renderSide();
    }
    try {
      const answer = await backend.listChats();
      if (!s.alive) return;
      const next = Array.isArray(answer) ? answer : [];
      const changed = !sameChats(s.chats, next) || s.listState !== "ready";
      if (!sameChats(s.chats, next)) s.chats = next;
      s.listState = "ready";
      s.listError = "";
      if (changed) {
        renderSide();
        conversation?.chatChanged(openChat());
      }
    } catch (error) {
      if (!s.alive || !visible) return;
      s.listState = "error";
      s.listError = sectionError(error, t);
      renderSide();
    }
  }

  async function loadGroups() {
    if (!caps.groups) return;
    try {
      const answer = await backend.listGroups();
      if (s.alive) s.groups = Array.isArray(answer) ? answer : [];
    } catch {
      if (s.alive) s.groups = [];
    }
    if (s.alive) renderSide();
  }

  async function loadInvites() {
    if (!caps.groups) return;
    try {
      const answer = await backend.listGroupInvites();
      if (!s.alive) return;
      s.invites = Array.isArray(answer) ? answer : [];
      renderSide();
      if (s.view === "requests") renderMain();
    } catch {
      // The old invites stay.
    }
  }

  const openChat = () => s.chats.find((c) => c && c.chat_id === s.openId) ?? null;

  // What the ticks since the last pass brought to the open history: the rows that arrived, by
  // chat, or the need to read it again (a tick whose events the rows do not tell all of).
  const noArrivals = () => ({ whole: false, rows: new Map() });
  let arrivals = noArrivals();
  const takeTick = (arrived) => {
    if (arrived === null) arrivals.whole = true;
    else for (const [chatId, rows] of arrived) arrivals.rows.set(chatId, [...(arrivals.rows.get(chatId) ?? []), ...rows]);
  };
  const showHistory = (view, taken) =>
    (taken.whole ? view.refresh() : view.arrived(taken.rows.get(view.chatId) ?? [])).catch(() => {});

  // One refresh pass: the invites, the open history (the rows that arrived, or read again), the
  // list, then the open chat marked read. The list is read after the history: a message stored
  // while the history was read is drawn, and a list read before it would not count it, so the
  // open chat would keep it unread until the next poll, and over a restart.
  const runner = createSerialRunner(async () => {
    const taken = arrivals;
    arrivals = noArrivals();
    await loadInvites();
    if (conversation) await showHistory(conversation, taken);
    if (groupView) await showHistory(groupView, taken);
    await loadChats(false);
    const chat = openChat();
    if (!s.alive || !chat || !(Number(chat.unread) > 0) || document.visibilityState === "hidden") return;
    const tick = events.get().tick;
    const marked = await backend.markRead(chat.chat_id).catch(() => false);
    if (marked === true && events.get().tick === tick) await loadChats(false);
  });

  const unsubscribe = events.subscribe((state) => {
    if (state.tick === lastTick) return;
    lastTick = state.tick;
    takeTick(state.arrived);
    if (s.alive) runner.run();
  });

  // --- opening -------------------------------------------------------------------------------

  function open(id) {
    const chat = s.chats.find((c) => c && (c.chat_id === id || c.contact_id === id));
    if (!chat) return;
    if (s.openId !== chat.chat_id) {
      conversation?.close();
      const listed = new Set(s.chats.map((c) => `${roomKind}:${c?.chat_id}`));
      for (const key of [...drafts.keys()]) if (key.startsWith(`${roomKind}:`) && !listed.has(key)) drafts.delete(key);
      conversation = openConversation({ chat, section: sectionApi, createComposer: composerFor, events });
      s.openId = chat.chat_id;
    }
    closeGroup();
    s.view = "list";
    render();
  }

  function closeGroup() {
    groupView?.close();
    groupView = null;
    s.openGroup = null;
  }

  function closeConversation() {
    conversation?.close();
    conversation = null;
    s.openId = null;
  }

  // `focus` "add" brings the conversation's Add member list into view once it is read.
  function showGroup(group, focus = "") {
    closeConversation();
    if (groupView?.groupId !== group.group_id) {
      closeGroup();
      s.openGroup = { id: group.group_id, name: group.name };
      groupView = openGroupConversation({ h, mount, t, i18n, backend, events, group: s.openGroup, focus, back: () => showView("list") });
    }
    s.view = "group-chat";
    render();
  }

  // The entries "group-chat:<id>" and "group-add:<id>" of the groups page: the group's
  // conversation, with its Add member list in view for the second.
  async function openGroupEntry(entryText) {
    const [kind, id] = [entryText.slice(0, entryText.indexOf(":")), entryText.slice(entryText.indexOf(":") + 1)];
    await loadGroups();
    const group = s.groups.find((g) => g && g.group_id === id);
    if (s.alive && group) showGroup(group, kind === "group-add" ? "add" : "");
  }

  // --- requests ------------------------------------------------------------------------------

  async function acceptRequest(chat) {
    try {
      await backend.acceptContact(chat.chat_id);
    } catch (error) {
      s.listError = sectionError(error, t);
    }
    await loadChats(false);
    render();
  }

  async function blockRequest(chat) {
    try {
      await backend.blockContact(chat.chat_id, true);
    } catch (error) {
      s.listError = sectionError(error, t);
    }
    await loadChats(false);
    render();
  }

  async function confirmDecline() {
    const id = s.pendingDecline;
    if (!id || s.declineBusy) return;
    s.declineBusy = true;
    renderDialog();
    try {
      await backend.declineContact(id);
      if (!s.alive) return;
      if (s.openId === id) closeConversation();
      s.pendingDecline = null;
      s.declineBusy = false;
      await loadChats(false);
    } catch (error) {
      if (!s.alive) return;
      s.pendingDecline = null;
      s.declineBusy = false;
      s.listError = sectionError(error, t);
    }
    render();
  }

  async function handleInvite(invite, accept) {
    if (s.inviteBusy) return;
    s.inviteBusy = true;
    s.invitesError = "";
    renderMain();
    try {
      if (accept) {
        await backend.acceptGroupInvite(invite.group_id);
        await Promise.all([loadGroups(), loadInvites()]);
        s.inviteBusy = false;
        showGroup({ group_id: invite.group_id, name: invite.name });
        return;
      }
      await backend.declineGroupInvite(invite.group_id);
      await loadInvites();
    } catch (error) {
      s.invitesError = sectionError(error, t);
    }
    s.inviteBusy = false;
    if (s.alive) renderMain();
  }

  // --- groups --------------------------------------------------------------------------------

  // The typed name lives here, not in the field: the form is drawn again whenever the list
  // changes, and a field drawn anew must not lose what the person typed.
  async function submitGroup() {
    const name = s.groupName.trim();
    if (name === "" || s.groupBusy || !caps.groups) return;
    s.groupBusy = true;
    s.groupError = "";
    renderMain();
    try {
      const id = await backend.createGroup(name, "");
      if (!s.alive) return;
      s.groupBusy = false;
      s.groupName = "";
      if (s.view === "group-create") s.view = "list";
      await loadGroups();
      navigate("groups", typeof id === "string" ? id : "");
    } catch (error) {
      if (!s.alive) return;
      s.groupBusy = false;
      s.groupError = sectionError(error, t);
    }
    render();
  }

  async function loadInvitePage(groupId) {
    s.invite = { groupId, link: "", admin: false, copied: false, error: "" };
    s.view = "group-invite";
    render();
    const [members, link] = await Promise.all([
      backend.groupMembers(groupId).catch(() => []),
      backend.groupInviteLink(groupId).catch(() => ""),
    ]);
    if (!s.alive || s.invite?.groupId !== groupId) return;
    const me = (Array.isArray(members) ? members : []).find((m) => m && m.is_me === true);
    s.invite.admin = me?.role === "owner" || me?.role === "admin";
    s.invite.link = typeof link === "string" ? link : "";
    renderMain();
  }

  async function copyInvite() {
    const invite = s.invite;
    try {
      await backend.copyWithExpiry(invite.link);
      invite.copied = true;
      invite.error = "";
    } catch {
      invite.copied = false;
      invite.error = t("ui.contacts.theClipboardIsNotAvailableSelect");
    }
    renderMain();
  }

  // --- the side pane -------------------------------------------------------------------------

  const search = createSearch({
    search: (query) => backend.searchMessages(query),
    onFilter: (value) => ((s.filterText = value), renderList()),
    onSearch: (state) => ((s.search = state), renderList()),
    filterMs: NAME_FILTER_MS, searchMs: MESSAGE_SEARCH_MS, min: MESSAGE_SEARCH_MIN,
  });

  const searchField = h("input", {
    type: "search", class: "field", "data-role": "chat-search", placeholder: t("chats.searchPlaceholder"),
    "aria-label": t("ui.chats.findConversation"), oninput: (e) => search.input(e.target.value),
  });

  function rowElement(row) {
    if (row.kind === "head") {
      return h("div", { class: "chat-head-row", "data-role": "search-head" },
        h("strong", {}, t("chats.searchInMessages")),
        row.note && h("small", {}, t(row.note)));
    }
    const current = row.kind === "group" ? s.view === "group-chat" && s.openGroup?.id === row.id : s.openId === row.id;
    const face = rowFace(row, i18n.currentLanguage(), t);
    return h("button", {
      type: "button", class: `chat-row${current ? " current" : ""}`, "data-role": row.hit ? "hit-row" : "chat-row",
      "data-kind": row.kind, "data-id": row.id, "aria-current": current ? "true" : null,
      onclick: () => (row.kind === "group" ? showGroup(row.group ?? { group_id: row.id, name: row.name }) : open(row.id)),
    },
    h("span", { class: "icon", "aria-hidden": "true" }, face.letters),
    h("span", { class: "row-text" },
      h("span", { class: "chat-name", "data-role": "chat-name" }, row.name),
      h("span", { class: "chat-preview", "data-role": "chat-preview" }, face.preview)),
    h("span", { class: "chat-meta" },
      h("small", { "data-role": "chat-time" }, face.time),
      face.unread && h("span", { class: "badge", "data-role": "unread" }, face.unread)));
  }

  const list = createVirtualList({
    h, estimate: ROW_HEIGHT[layout] ?? ROW_HEIGHT.desktop, keyOf: (row) => row.key ?? `${row.kind}:${row.id}`,
    renderRow: rowElement, label: t("ui.copy.messages.conversationList"),
  });
  const listHost = h("div", { class: "chat-list-host" });
  const sideStatus = h("div", { class: "chat-list-status" });
  const sideHead = h("div", { class: "chat-side-head" });
  const filters = h("div", { class: "filters", role: "group", "aria-label": t("ui.chats.conversationType") });
  const side = h("aside", { class: "chat-side", "data-role": "chat-side" }, sideHead, searchField, filters, sideStatus, listHost);
  const main = h("section", { class: "chat-main", "data-role": "chat-main" });
  const dialogHost = h("div", { class: "dialog-host" });
  const element = h("div", { class: "chats", "data-section": "chats", "data-view": "list" }, side, main, dialogHost);

  function renderList() {
    if (!s.alive) return;
    const rows = listRows({ chats: s.chats, groups: s.groups, filter: s.filter, query: s.filterText, t, hasGroups: caps.groups });
    const items = [...rows];
    let hits = [];
    if (s.filter !== "channel" && s.search.state !== "idle") {
      hits = s.search.state === "done" ? hitRows({ hits: s.search.hits, chats: s.chats, groups: s.groups, t }) : [];
      const note = s.search.state === "running" ? "chats.searchRunning" : hits.length === 0 ? "chats.searchNoHits" : null;
      items.push({ kind: "head", id: "search", note }, ...hits);
    }
    // No name matched, but the messages may still: "No results" waits for their search and
    // is not said over the hits it found.
    const searching = s.search.state === "running" || hits.length > 0;
    if (s.filter === "channel") {
      mount(sideStatus, h("div", { class: "placeholder", "data-role": "channels-soon" },
        h("strong", {}, t("ui.chats.channelsSoonTitle")), h("p", {}, t("ui.chats.channelsSoonBody"))));
    } else if (s.listState === "loading" && s.chats.length === 0) {
      mount(sideStatus, h("p", { class: "note", role: "status" }, t("chats.loadingList")));
    } else if (rows.length === 0 && !searching) {
      const query = s.filterText.trim() !== "";
      mount(sideStatus, h("div", { class: "empty", "data-role": "list-empty" },
        query ? [h("strong", {}, t("ui.chats.nothingFound")), h("p", {}, t("ui.chats.tryAnotherName"))]
          : s.listState === "error" ? h("p", { class: "error-line" }, s.listError) : h("strong", {}, t("ui.chats.noConversations"))));
    } else {
      mount(sideStatus);
    }
    mount(listHost, s.filter === "channel" ? null : list.element);
    list.setItems(s.filter === "channel" ? [] : items);
  }

  function renderSide() {
    if (!s.alive) return;
    const count = requestCount(s.chats, caps.groups ? s.invites : []);
    mount(sideHead,
      h("h2", {}, t("ui.chats.title")),
      h("button", { type: "button", class: "ghost", "data-action": "create", "aria-expanded": s.createOpen ? "true" : "false",
        onclick: () => ((s.createOpen = !s.createOpen), renderSide()) }, t("ui.chats.create")),
      h("button", { type: "button", class: "ghost", "data-action": "requests", onclick: () => showView("requests") },
        t("ui.chats.contactRequests"), count > 0 && h("span", { class: "badge", "data-role": "request-count" }, String(count))),
      s.createOpen && createMenu(),
      s.listError && s.listState !== "error" && h("p", { class: "error-line", role: "alert", "data-role": "list-error" }, s.listError));
    mount(filters, FILTERS.map((f) => h("button", {
      type: "button", class: `filter${s.filter === f ? " current" : ""}`, "data-filter": f, "aria-pressed": s.filter === f ? "true" : "false",
      onclick: () => ((s.filter = f), renderSide()),
    }, t(FILTER_LABELS[f]), f === "channel" && h("small", { class: "soon" }, ` ${t("ui.chats.soon")}`))));
    renderList();
  }

  function createMenu() {
    const entryButton = (action, title, hint, onclick) =>
      h("button", { type: "button", class: "option", "data-create": action, onclick },
        h("strong", {}, t(title)), h("small", {}, t(hint)));
    return h("div", { class: "create-menu", role: "dialog", "aria-label": t("ui.chats.newConversation"), "data-role": "create-menu" },
      h("h3", {}, t("ui.chats.newConversation")),
      entryButton("direct", "ui.chats.directConversation", "ui.chats.directConversationHint", () => {
        s.createOpen = false;
        navigate("contacts");
      }),
      caps.groups && entryButton("group", "ui.chats.group", "ui.chats.groupHint", () => {
        s.createOpen = false;
        showView("group-create");
      }),
      entryButton("channel", "ui.chats.channel", "ui.chats.channelSoonHint", () => {}),
      h("button", { type: "button", class: "link", onclick: () => ((s.createOpen = false), renderSide()) }, t("ui.chats.closePanel")));
  }

  // --- the main pane -------------------------------------------------------------------------

  function showView(view) {
    if (view !== "group-chat") closeGroup();
    s.view = view;
    s.createOpen = false;
    render();
  }

  function header(title, back) {
    return h("header", { class: "chat-main-head" },
      back && h("button", { type: "button", class: "link", "data-action": "back", onclick: back }, t("common.back")),
      h("h2", {}, title));
  }

  function requestsView() {
    const requests = pendingRequests(s.chats);
    const invites = caps.groups ? s.invites : [];
    return h("div", { class: "requests", "data-role": "requests" },
      header(t("ui.chats.contactRequests"), () => showView("list")),
      h("p", { class: "lead" }, t("ui.chats.requestsLead")),
      requests.length === 0 && invites.length === 0 && h("p", { class: "note", "data-role": "requests-empty" }, t("ui.chats.requestsEmpty")),
      requests.map((chat, i) => h("article", { class: "card request", "data-role": "request", "data-id": chat.chat_id },
        h("small", { class: "n" }, cardNumber(i)),
        h("h3", {}, t("ui.chats.requestFrom")),
        h("p", { class: "sender", "data-role": "sender" }, personName(chat, t)),
        requestGroups(chat, t) !== null && h("p", { class: "note", "data-role": "request-groups" }, requestGroups(chat, t)),
        requestNamesContact(chat, s.chats, t) !== null &&
          h("p", { class: "note warn", "data-role": "request-names-contact" }, requestNamesContact(chat, s.chats, t)),
        h("div", { class: "actions" },
          h("button", { type: "button", class: "primary", "data-action": "accept", onclick: () => acceptRequest(chat) }, t("ui.chats.accept")),
          h("button", { type: "button", "data-action": "decline", onclick: () => askDecline(chat.chat_id) }, t("ui.chats.decline")),
          h("button", { type: "button", "data-action": "block", onclick: () => blockRequest(chat) }, t("ui.chats.block"))))),
      invites.length > 0 && h("p", { class: "note" }, t("ui.chats.groupInvitesLead")),
      invites.map((invite, i) => h("article", { class: "card request", "data-role": "group-invite", "data-id": invite.group_id },
        h("small", { class: "n" }, cardNumber(requests.length + i)),
        h("h3", {}, t("ui.chats.groupInviteFrom")),
        h("p", { class: "sender" }, typeof invite.name === "string" && invite.name.trim() ? invite.name : t("ui.chats.groupRow")),
        h("small", {}, t("ui.groups.membersN", { n: invite.members })),
        h("div", { class: "actions" },
          h("button", { type: "button", class: "primary", "data-action": "accept-invite", disabled: s.inviteBusy,
            onclick: () => handleInvite(invite, true) }, t("ui.chats.accept")),
          h("button", { type: "button", "data-action": "decline-invite", disabled: s.inviteBusy,
            onclick: () => handleInvite(invite, false) }, t("ui.chats.decline"))))),
      h("p", { class: "error-line", role: "alert" }, s.invitesError));
  }

  function groupCreateView() {
    const field = h("input", { class: "field", "data-role": "group-name", maxlength: String(GROUP_NAME_MAX), "aria-label": t("ui.chats.groupCreateName"),
      placeholder: t("ui.chats.groupCreateName"), value: s.groupName, oninput: (e) => { s.groupName = e.target.value; } });
    return h("form", { class: "group-create", "data-role": "group-create",
      onsubmit: (e) => (e.preventDefault(), submitGroup()) },
    header(t("ui.chats.groupCreateTitle"), () => (s.groupBusy ? null : showView("list"))),
    field,
    h("p", { class: "error-line", role: "alert", "data-role": "group-error" }, s.groupError),
    h("button", { type: "submit", class: "primary", disabled: s.groupBusy }, t("ui.chats.groupCreateSubmit")));
  }

  function inviteView() {
    const invite = s.invite;
    return h("div", { class: "group-invite", "data-role": "invite-page" },
      header(t("ui.groups.invite"), () => {
        s.view = "list";
        render();
        navigate("groups", invite.groupId);
      }),
      invite.link
        ? [h("label", { class: "label" }, t("groups.inviteLinkLabel")),
          h("input", { class: "field", readonly: true, value: invite.link, "data-role": "invite-link" }),
          h("p", { class: "note" }, t("ui.groups.inviteReferenceNote")),
          h("div", { class: "actions" },
            h("button", { type: "button", "data-action": "copy-link", onclick: copyInvite }, t("ui.groups.copyLink")),
            invite.admin && h("button", { type: "button", class: "ghost", "data-action": "refresh-link", onclick: () => {} },
              t("common.refresh"), h("small", { class: "soon" }, ` ${t("ui.chats.soon")}`))),
          invite.copied && h("p", { class: "notice", role: "status" }, t("common.copied")),
          invite.error && h("p", { class: "error-line", role: "alert" }, invite.error)]
        : [h("p", {}, t("ui.groups.noInviteLink")), h("p", { class: "note" }, t("ui.groups.selectAGroupAnInviteLink"))]);
  }

  // A profile without a relay can neither be reached nor write: the first screen says so and
  // leads to where the relay is set.
  const noRelayYet = () => sendStatus?.().readiness?.detail === "send.detail.noRelay";
  const firstRunHint = () =>
    h("div", { class: "notice warn", role: "status", "data-role": "first-run-hint" },
      h("p", {}, `${t("send.detail.noRelay")} ${t("send.fix.recordRelay")}`),
      h("button", { type: "button", class: "primary", "data-action": "first-run-network", onclick: () => navigate("settings", "network") },
        t("ui.app.network.settings")));

  function renderMain() {
    if (!s.alive) return;
    element.dataset.view = s.view;
    switch (s.view) {
      case "requests":
        mount(main, requestsView());
        return;
      case "group-create": {
        // Drawn again while the person types, the field keeps the caret where it was.
        const typing = document.activeElement?.dataset?.role === "group-name" && main.contains(document.activeElement);
        const caret = typing ? document.activeElement.selectionStart : null;
        mount(main, groupCreateView());
        if (typing) {
          const field = main.querySelector("[data-role=group-name]");
          field.focus();
          field.setSelectionRange(caret, caret);
        }
        return;
      }
      case "group-invite":
        mount(main, s.invite ? inviteView() : null);
        return;
      case "group-chat":
        mount(main, groupView?.element ?? null);
        return;
      default:
        mount(main, conversation
          ? conversation.element
          : h("div", { class: "placeholder", "data-role": "pick-chat" },
            h("h2", {}, t("chats.pickChatTitle")),
            h("p", {}, t(s.chats.length > 0 ? "chats.pickChatHasChats" : "chats.pickChatNoChats")),
            noRelayYet() && firstRunHint()));
    }
  }

  // --- the decline dialog --------------------------------------------------------------------

  function askDecline(id) {
    s.pendingDecline = id;
    s.declineBusy = false;
    renderDialog();
  }

  function renderDialog() {
    if (!s.pendingDecline) {
      mount(dialogHost);
      return;
    }
    mount(dialogHost, h("div", { class: "sheet-backdrop" },
      h("section", { class: "card", role: "alertdialog", "aria-modal": "true", "data-role": "decline-dialog" },
        h("h2", {}, t("ui.chats.declineAskTitle")),
        h("p", {}, t("ui.chats.declineAskLead")),
        h("p", { class: "note" }, t("ui.chats.declineAskBackups")),
        h("p", { class: "note" }, t("ui.chats.declineAskOtherDevices")),
        h("div", { class: "actions" },
          h("button", { type: "button", "data-action": "cancel-decline", disabled: s.declineBusy,
            onclick: () => ((s.pendingDecline = null), renderDialog()) }, t("common.cancel")),
          h("button", { type: "button", class: "primary danger", "data-action": "confirm-decline", disabled: s.declineBusy,
            onclick: confirmDecline }, t("ui.chats.declineAskConfirm"))))));
  }

  function render() {
    renderSide();
    renderMain();
    renderDialog();
  }

  // What the open conversation may ask of its section.
  const sectionApi = {
    askDecline,
    reloadChats: () => loadChats(false),
    reportError: (error) => {
      s.listError = sectionError(error, t);
      renderSide();
    },
    closeConversation: () => {
      closeConversation();
      render();
    },
    chat: () => openChat(),
    // The frame's connection chip, shown in the conversation's header too.
    network: () => sendStatus?.().network ?? null,
    openNetworkSettings: () => navigate("settings"),
    drafts,
    errorText: shownError,
  };

  async function start() {
    render();
    await loadChats(true);
    if (entry.startsWith("chat:")) open(entry.slice(5));
    loadGroups();
    loadInvites();
    if (entry.startsWith("group-invite:")) loadInvitePage(entry.slice(13));
    else if (entry.startsWith("group-chat:") || entry.startsWith("group-add:")) openGroupEntry(entry);
    else if (entry === "requests" || entry === "group-create") showView(entry);
    if (entry !== "list") onEntryConsumed();
  }

  const onLanguage = i18n.subscribe(() => render());
  start();

  return {
    element,
    sendChanged: () => (conversation ? conversation.chatChanged(openChat()) : renderMain()),
    // Called once the frame has put the section back into the page.
    restoreScroll() {
      list.restore();
      conversation?.restoreScroll();
      groupView?.restoreScroll();
    },
    destroy() {
      s.alive = false;
      recorder.cancel();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onPageHide);
      unsubscribe();
      onLanguage();
      search.stop();
      closeConversation();
      closeGroup();
    },
  };
}
