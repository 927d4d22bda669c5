// The groups page of the community section: the identity's groups, and for the selected one
// its members (owner, admins, members), its role, security and key-version blocks and its
// invite link. Creating a group and a group's invite page live in the chats section; this page
// navigates there. Names and ids are always text nodes.

import { capabilitiesOf } from "../frame/model.js";
import { memberName } from "../names.js";
import { groupError, isManager, ownMember, removedFrom, roleKey, shortMemberId, sortMembers } from "./model.js";
import "./groups.css";

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export function createGroupsPage({ h, mount, t, i18n, backend, events, roomKind = "main", navigate = () => {}, entry = "", onEntryConsumed = () => {} }) {
  const caps = capabilitiesOf(roomKind);
  const s = {
    alive: true, groups: [], state: "loading", error: "", selected: null, members: [], link: "", notice: "", readRun: 0,
  };
  let lastTick = events.get().tick;

  async function loadGroups(first) {
    if (first) {
      s.state = "loading";
      render();
    }
    try {
      const answer = await backend.listGroups();
      if (!s.alive) return;
      s.groups = Array.isArray(answer) ? answer.filter(isObject) : [];
      s.state = "ready";
    } catch (error) {
      if (!s.alive || !first) return;
      s.state = "error";
      s.error = groupError(error, t);
    }
    render();
  }

  // Reads the selected group's members and link; answers for another group are dropped.
  async function readGroup(sync) {
    const id = s.selected;
    if (id === null) return;
    const run = (s.readRun += 1);
    if (sync) await backend.groupSync().catch(() => {});
    const [members, link] = await Promise.all([
      backend.groupMembers(id).catch(() => []),
      backend.groupInviteLink(id).catch(() => ""),
    ]);
    if (!s.alive || s.selected !== id || run !== s.readRun) return;
    s.members = Array.isArray(members) ? members.filter(isObject) : [];
    s.link = typeof link === "string" ? link : "";
    render();
  }

  function select(id) {
    s.selected = id;
    s.members = [];
    s.link = "";
    s.notice = "";
    render();
    readGroup(true);
  }

  const unsubscribe = events.subscribe((state) => {
    if (state.tick === lastTick || !s.alive) return;
    lastTick = state.tick;
    loadGroups(false).then(() => readGroup(false));
  });

  async function copyLink() {
    try {
      s.notice = (await backend.copyWithExpiry(s.link)) ? t("common.copied") : t("ui.contacts.nothingToCopy");
    } catch {
      s.notice = t("ui.contacts.theClipboardIsNotAvailableSelect");
    }
    render();
  }

  const listPane = h("aside", { class: "group-side", "data-role": "group-side" });
  const details = h("section", { class: "group-details", "data-role": "group-details" });
  const element = h("div", { class: "groups", "data-section": "groups" }, listPane, details);

  function renderList() {
    let body;
    if (s.state === "loading") body = h("p", { class: "note", role: "status" }, t("ui.groups.loadingGroups"));
    else if (s.state === "error") {
      body = h("div", { "data-role": "groups-error" },
        h("p", { class: "error-line", role: "alert" }, `${t("ui.groups.couldNotLoadGroups")}: ${s.error}`),
        h("button", { type: "button", "data-action": "retry-groups", onclick: () => loadGroups(true) }, t("common.retry")));
    } else if (s.groups.length === 0) body = h("p", { class: "note", "data-role": "groups-empty" }, t("ui.groups.noGroupsYetCreateOneTo"));
    else {
      body = h("div", { class: "group-rows", role: "list", "aria-label": t("ui.groups.groupList") }, s.groups.map((g) => {
        const current = g.group_id === s.selected;
        return h("button", { type: "button", class: `group-row${current ? " current" : ""}`, "data-role": "group-row", "data-id": g.group_id,
          "aria-current": current ? "true" : null, onclick: () => select(g.group_id) },
        typeof g.name === "string" && g.name.trim() !== "" ? g.name : t("ui.chats.groupRow"));
      }));
    }
    mount(listPane, h("h2", {}, t("community.groups")),
      caps.groups && h("button", { type: "button", class: "primary", "data-action": "create-group", onclick: () => navigate("chats", "group-create") },
        t("groups.createGroup")),
      body);
  }

  function memberRow(member) {
    return h("li", { class: "member", "data-role": "member", "data-id": member.member_id },
      h("strong", { "data-role": "member-label" }, memberName(member, t)),
      h("small", { "data-role": "member-id" }, shortMemberId(member.member_id)),
      h("small", { class: "role", "data-role": "member-role" }, t(roleKey(member.role))));
  }

  function renderDetails() {
    const group = s.groups.find((g) => g.group_id === s.selected);
    if (!group) {
      mount(details, h("p", { class: "placeholder", "data-role": "no-group" }, t("ui.groups.selectAGroupToSeeIts")));
      return;
    }
    const me = ownMember(s.members);
    mount(details,
      h("h2", { "data-role": "group-name" }, typeof group.name === "string" && group.name.trim() !== "" ? group.name : t("ui.chats.groupRow")),
      h("p", { class: "note" }, h("span", { "data-role": "member-count" }, t("ui.groups.membersN", { n: s.members.length })),
        me && " · ", me && h("span", { "data-role": "own-role" }, t(roleKey(me.role)))),
      removedFrom(s.members) && h("p", { class: "notice warn", role: "status", "data-role": "group-removed" },
        t("groups.youWereRemoved", { name: typeof group.name === "string" && group.name.trim() !== "" ? group.name : t("ui.chats.groupRow") })),
      // The group's conversation, where its messages are and members are added.
      h("div", { class: "actions", "data-role": "group-ways" },
        h("button", { type: "button", class: "primary", "data-action": "open-group-chat", onclick: () => navigate("chats", `group-chat:${group.group_id}`) },
          t("ui.groups.openConversation")),
        caps.groups && isManager(s.members) && h("button", { type: "button", "data-action": "add-members",
          onclick: () => navigate("chats", `group-add:${group.group_id}`) }, t("groups.addMember"))),
      h("div", { class: "group-facts" },
        h("div", { class: "card fact" }, h("h3", {}, t("ui.groups.security")), h("strong", {}, t("ui.groups.fingerprintNotShown")),
          h("p", { class: "note" }, t("ui.groups.theAppDoesNotSurfaceThe"))),
        h("div", { class: "card fact" }, h("h3", {}, t("ui.groups.currentEpoch")), h("strong", {}, t("ui.groups.epochNotShown")),
          h("p", { class: "note" }, t("ui.groups.theOpenmlsEpochIsNotExposed")))),
      h("h3", {}, t("ui.groups.members")),
      h("ul", { class: "members", "data-role": "members" }, sortMembers(s.members).map(memberRow)),
      h("section", { class: "invite-block", "data-role": "invite-block" },
        s.link
          ? [h("strong", {}, t("groups.inviteLinkLabel")), h("p", { class: "note" }, t("ui.groups.inviteReferenceNote"))]
          : [h("strong", {}, t("ui.groups.noInviteLink")), h("p", { class: "note" }, t("ui.groups.selectAGroupAnInviteLink"))],
        h("div", { class: "actions" },
          caps.groups && h("button", { type: "button", "data-action": "invite", onclick: () => navigate("chats", `group-invite:${group.group_id}`) },
            t("ui.groups.invite")),
          h("button", { type: "button", "data-action": "copy-link", onclick: copyLink }, t("ui.groups.copyLink"))),
        s.notice && h("p", { class: "notice", role: "status", "data-role": "group-notice" }, s.notice)));
  }

  function render() {
    if (!s.alive) return;
    renderList();
    renderDetails();
  }

  const onLanguage = i18n.subscribe(() => render());
  (async () => {
    await loadGroups(true);
    if (entry === "") return;
    onEntryConsumed();
    if (s.groups.some((g) => g.group_id === entry)) select(entry);
  })();

  return {
    element,
    destroy() {
      s.alive = false;
      unsubscribe();
      onLanguage();
    },
  };
}
