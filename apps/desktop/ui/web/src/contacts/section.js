// The contacts section: the side pane with its three links, the search field and the contact
// list (a virtual list moved through with the keyboard); the main pane with the selected
// contact's card, its safety, rename and block pages, the add page (address, link, short card,
// invite code, TavID handle) and the own card in three forms. Every fetch carries a generation
// number and applies only while it is the newest of its kind for the same contact. Names and
// addresses are always text nodes; the core's QR markup is the one piece of markup inserted.

import { capabilitiesOf } from "../frame/model.js";
import { identitySuperseded } from "../frame/notices.js";
import { shortMailbox } from "../names.js";
import {
  aliasOf, ALIAS_MAX, cardLookupError, classifyInput, consentOf, contactError, contactLetters, contactName, createGenerations, FILTER_MS, filterContacts,
  firstSelectable, listedContacts, mayConfirm, ROW_ESTIMATE, shareOf, SHARE_FORMS, statusKey, tavidHandle, trustOf,
} from "./model.js";
import { chipText, routeChip } from "../chats/messages.js";
import { createVirtualList } from "../chats/virtualList.js";
import { qrElement } from "../lib/qr.js";
import "./contacts.css";

const TITLES = Object.freeze({
  contact: "nav.contacts", add: "ui.contacts.addAContact", mycard: "ui.contacts.myCard", safety: "ui.contactsDesk.safetyTitle",
  block: "ui.contactsDesk.blockTitle", rename: "contacts.aliasAria",
});
const FORM_LABELS = Object.freeze({ short: "ui.contactsPhone.kindShort", card: "ui.contactsPhone.kindCard", code: "ui.contactsPhone.kindCode" });
const PREPARING = Object.freeze({ short: "ui.contactsPhone.preparingShort", card: "ui.contactsPhone.preparingCard", code: "ui.contactsPhone.preparingCode" });
const BEFORE_SHARE = Object.freeze({ short: "ui.contactsPhone.createsLink", code: "ui.contactsPhone.createsCode" });

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v) => (typeof v === "string" ? v : "");

export function createContactsSection({
  h, mount, t, i18n, backend, events, roomKind = "main", identityLabel = "", navigate = null, networkEntry = () => false, entry = "",
  network = () => null,
}) {
  const caps = capabilitiesOf(roomKind);
  const gens = createGenerations();
  const s = {
    alive: true, contacts: [], listState: "loading", listError: "", query: "", selected: null, address: null, safety: null,
    page: "contact", busy: false, cardError: "", notice: "", verifyBusy: false, verifyError: "", renameError: "",
    blockBusy: false, blockError: "",
    add: { busy: false, error: "", tavidBusy: false, tavidError: "", result: null },
    own: { state: "loading", address: "", error: "", form: "short", shares: {}, busy: false, copied: false, notice: "", shareError: "" },
  };
  let lastTick = events.get().tick;
  let filterTimer = null;
  // The fields live as long as the section, so that a redraw keeps what is being typed.
  const addField = h("textarea", { class: "field", rows: "2", "data-role": "add-field", "aria-label": t("ui.contactsPhone.addressLabel"),
    placeholder: "mb-… / tavrin:c#… / XXXX-XXXX",
    oninput: () => (addSubmit.disabled = s.add.busy || addField.value.trim() === ""),
    onkeydown: (e) => {
      if (e.key === "Enter" && !e.shiftKey) {
        e.preventDefault();
        submitAdd(addField);
      }
    } });
  const addSubmit = h("button", { type: "submit", class: "primary", "data-action": "add-submit", disabled: true }, t("common.continue"));
  const tavidField = h("input", { class: "field", "data-role": "tavid-field", "aria-label": t("ui.contacts.tavidName"), placeholder: t("ui.contacts.tavidName") });
  const aliasField = h("input", { class: "field", "data-role": "alias-field", maxlength: String(ALIAS_MAX), "aria-label": t("contacts.aliasLabel"),
    placeholder: t("contacts.aliasPlaceholder") });

  const selectedRow = () => s.contacts.find((c) => c && c.contact_id === s.selected) ?? null;
  const applies = (kind, n, id) => s.alive && gens.current(kind, n) && s.selected === id;

  // --- fetching ------------------------------------------------------------------------------

  async function loadList(first) {
    const n = gens.next("list");
    if (first) {
      s.listState = "loading";
      renderSide();
    }
    let answer;
    try {
      answer = await backend.listContacts();
    } catch (error) {
      if (!s.alive || !gens.current("list", n) || s.listState === "ready") return;
      s.listState = "error";
      s.listError = contactError(error, t) || t("ui.contacts.couldNotLoadContacts");
      renderSide();
      return;
    }
    if (!s.alive || !gens.current("list", n)) return;
    s.contacts = Array.isArray(answer) ? answer.filter(isObject) : [];
    s.listState = "ready";
    if (s.selected === null) {
      const id = firstSelectable(s.contacts);
      if (id !== null) select(id, { draw: false, page: s.page });
    }
    renderSide();
    renderMain();
  }

  // Reads a record of the selected contact ("address" or "safety"); a failure clears it unless
  // `keep` is set.
  async function readRecord(field, read, keep) {
    const id = s.selected;
    if (id === null) return;
    const n = gens.next(field);
    let value = null;
    try {
      const answer = await read(id);
      if (!applies(field, n, id)) return;
      value = isObject(answer) ? answer : null;
    } catch {
      if (!applies(field, n, id) || keep) return;
    }
    s[field] = value;
    renderMain();
  }
  const readAddress = (keep) => readRecord("address", backend.contactAddress, keep);
  const readSafety = () => readRecord("safety", backend.safetyNumber, false);

  // Selects a contact and shows `page` (its card unless said otherwise).
  function select(id, { draw = true, page = "contact" } = {}) {
    if (s.selected !== id) {
      s.selected = id;
      s.address = null;
      s.safety = null;
      s.notice = "";
      s.cardError = "";
    }
    s.page = page;
    readAddress(false);
    readSafety();
    if (draw) render();
  }

  const unsubscribe = events.subscribe((state) => {
    if (state.tick === lastTick || !s.alive) return;
    lastTick = state.tick;
    loadList(false);
    readAddress(true);
  });

  // --- the card's actions --------------------------------------------------------------------

  async function write() {
    const id = s.selected;
    if (s.busy || !navigate || id === null) return;
    s.busy = true;
    s.cardError = "";
    renderMain();
    try {
      const answer = await backend.openChat(id, null);
      if (!s.alive) return;
      s.busy = false;
      navigate("chats", `chat:${typeof answer === "string" && answer !== "" ? answer : id}`);
    } catch (error) {
      if (!s.alive) return;
      s.busy = false;
      s.cardError = contactError(error, t);
      renderMain();
    }
  }

  async function copy(value, done) {
    try {
      done((await backend.copyWithExpiry(value)) ? t("common.copied") : t("ui.contacts.nothingToCopy"));
    } catch {
      done(t("ui.contacts.theClipboardIsNotAvailableSelect"));
    }
  }

  async function confirmVerified() {
    const id = s.selected;
    if (s.verifyBusy || id === null) return;
    s.verifyBusy = true;
    s.verifyError = "";
    renderMain();
    try {
      await backend.markVerified(id);
    } catch (error) {
      if (s.selected === id) s.verifyError = contactError(error, t);
    }
    s.verifyBusy = false;
    if (!s.alive) return;
    renderMain();
    if (s.selected === id) await Promise.all([readSafety(), loadList(false)]);
  }

  async function saveAlias(field) {
    const id = s.selected;
    if (id === null) return;
    s.renameError = "";
    try {
      await backend.setContactAlias(id, aliasOf(field.value));
    } catch (error) {
      if (!s.alive) return;
      s.renameError = contactError(error, t);
      renderMain();
      return;
    }
    if (!s.alive) return;
    await Promise.all([loadList(false), readAddress(true)]);
    if (s.selected !== id) return;
    s.page = "contact";
    s.notice = t("contacts.renameOk");
    render();
  }

  async function setBlocked(block) {
    const id = s.selected;
    if (s.blockBusy || id === null) return;
    s.blockBusy = true;
    s.blockError = "";
    renderMain();
    try {
      await backend.blockContact(id, block);
    } catch (error) {
      s.blockBusy = false;
      if (!s.alive) return;
      s.blockError = contactError(error, t);
      renderMain();
      return;
    }
    s.blockBusy = false;
    if (!s.alive) return;
    await Promise.all([loadList(false), readAddress(true)]);
    if (s.selected !== id) return;
    s.page = "contact";
    s.notice = block ? "" : t("contacts.unblockedOk");
    render();
  }

  // --- adding --------------------------------------------------------------------------------

  // Opens the chat of a mailbox, reloads the list and shows the new contact.
  async function openMailbox(mailbox) {
    const answer = await backend.openChat(mailbox, mailbox);
    const id = typeof answer === "string" && answer !== "" ? answer : mailbox;
    await loadList(false);
    return id;
  }

  async function submitAdd(field) {
    if (s.add.busy) return;
    const input = classifyInput(field.value);
    if (input.kind === "empty") return;
    if (input.kind === "invalid" || input.kind === "damaged") {
      s.add.error = t(input.kind === "invalid" ? "ui.contacts.notSomethingThisAppCanOpen" : "ui.contacts.shortCardDamaged");
      renderMain();
      return;
    }
    s.add.busy = true;
    s.add.error = "";
    renderMain();
    try {
      let mailbox = input.kind === "mailbox" ? input.value : "";
      let name = "";
      if (input.kind !== "mailbox") {
        let link = input.value;
        if (input.kind === "card") {
          link = await backend.resolveContactCard(input.value).catch((error) => {
            throw cardLookupError(error, t);
          });
        }
        if (input.kind === "code") link = await backend.inviteResolve(input.value);
        if (typeof link === "string" && link.startsWith("tavrin:contact#")) {
          const added = await backend.addContactFromInvite(link);
          mailbox = text(added?.mailbox);
          name = text(added?.name).trim();
          if (added?.pin === "conflict") s.add.error = t("ui.contacts.addedButThisCardCarriesA");
        }
      }
      if (mailbox === "") throw t("ui.contacts.couldNotResolveThatAddress");
      const id = await openMailbox(mailbox);
      if (!s.alive) return;
      field.value = "";
      s.add.busy = false;
      if (s.add.error !== "") {
        select(id, { page: "add" });
        return;
      }
      select(id, { draw: false });
      const alias = text(s.contacts.find((c) => c.contact_id === id)?.alias).trim();
      if (name !== "" && alias === "") openRename(name);
      else render();
    } catch (error) {
      if (!s.alive) return;
      s.add.busy = false;
      s.add.error = contactError(error, t);
      renderMain();
    }
  }

  async function submitTavid(field) {
    const handle = tavidHandle(field.value);
    if (handle === "" || s.add.tavidBusy) return;
    s.add.tavidBusy = true;
    s.add.tavidError = "";
    renderMain();
    try {
      const found = await backend.discoverByHandle(handle);
      const mailbox = text(found?.mailbox).trim();
      if (mailbox === "") throw t("ui.contacts.nameNotFound");
      s.add.result = { state: found.is_request === true ? "request" : "verified", mailbox: shortMailbox(mailbox) };
      const id = await openMailbox(mailbox);
      if (!s.alive) return;
      field.value = "";
      s.add.tavidBusy = false;
      select(id);
    } catch (error) {
      if (!s.alive) return;
      s.add.tavidBusy = false;
      s.add.result = null;
      s.add.tavidError = contactError(error, t);
      renderMain();
    }
  }

  // --- the own card --------------------------------------------------------------------------

  async function readOwnAddress() {
    const own = s.own;
    const n = gens.next("own");
    own.state = "loading";
    renderMain();
    try {
      let address = await backend.myMailbox();
      if (typeof address !== "string" || address.trim() === "") address = await backend.ensureMailbox();
      const profile = await backend.getProfile().catch(() => null);
      if (!s.alive || !gens.current("own", n)) return;
      own.address = typeof address === "string" ? address.trim() : "";
      own.keyLabel = typeof profile?.key_label === "string" ? profile.key_label.trim() : "";
      own.state = "ready";
    } catch (error) {
      if (!s.alive || !gens.current("own", n)) return;
      own.state = "error";
      own.error = contactError(error, t);
    }
    renderMain();
  }

  function openOwnCard() {
    s.own = { ...s.own, form: "short", shares: {}, busy: false, copied: false, notice: "", shareError: "" };
    s.page = "mycard";
    render();
    readOwnAddress();
  }

  const PREPARE = Object.freeze({
    card: () => backend.contactToken(),
    short: () => backend.contactCardShort(),
    code: () => backend.inviteIssue(),
  });

  async function entryRunning() {
    if (networkEntry()) return true;
    try {
      const status = await backend.swarmStatus();
      return isObject(status) && (status.entry === true || isObject(status.entry));
    } catch {
      return false;
    }
  }

  async function shareOrCopy() {
    const own = s.own;
    if (own.busy || networkEntry()) return;
    const form = own.form;
    const prepared = own.shares[form];
    if (prepared) {
      await copy(prepared.value, (message) => {
        own.copied = message === t("common.copied");
        own.notice = message;
      });
      renderMain();
      return;
    }
    own.busy = true;
    own.shareError = "";
    own.notice = "";
    renderMain();
    try {
      if (await entryRunning()) {
        own.notice = t("ui.contactsPhone.readyAfterEntry");
      } else {
        const share = shareOf(form, await PREPARE[form]());
        if (!share) throw t("ui.contacts.theCoreReturnedNothingToShare");
        if (s.own === own) own.shares[form] = share;
      }
    } catch (error) {
      own.shareError = `${t("ui.contacts.theCoreRefused")}: ${contactError(error, t)}`;
    }
    own.busy = false;
    if (s.alive && s.own === own) renderMain();
  }

  // --- the side pane -------------------------------------------------------------------------

  const searchField = h("input", {
    type: "search", class: "field", "data-role": "contact-search", placeholder: t("contacts.searchPlaceholder"),
    "aria-label": t("contacts.searchPlaceholder"),
    oninput: (e) => {
      clearTimeout(filterTimer);
      const value = e.target.value;
      filterTimer = setTimeout(() => ((s.query = value), renderList()), FILTER_MS);
    },
  });

  const rowKey = (c) => String(c.contact_id);

  function rowElement(contact) {
    const current = contact.contact_id === s.selected;
    const name = contactName(contact, t);
    return h("button", {
      type: "button", class: `contact-row${current ? " current" : ""}`, "data-role": "contact-row", "data-id": contact.contact_id,
      "aria-current": current ? "true" : null, tabindex: current ? "0" : "-1", onclick: () => select(contact.contact_id),
    },
    h("span", { class: "icon", "aria-hidden": "true" }, contactLetters(name, contact.contact_id)),
    h("span", { class: "row-text" },
      h("span", { class: "contact-name", "data-role": "contact-name" }, name),
      h("small", { "data-role": "contact-trust" }, contact.trust_state === "Blocked" ? t("contacts.blockedTag") : "")));
  }

  const list = createVirtualList({ h, estimate: ROW_ESTIMATE, keyOf: rowKey, renderRow: rowElement, label: t("ui.contacts.contactList") });
  const shownRows = () => filterContacts(listedContacts(s.contacts), s.query, t);

  // Home, End and the arrow keys move the selection; Tab leaves the list.
  list.element.addEventListener("keydown", (e) => {
    const rows = shownRows();
    if (rows.length === 0) return;
    const at = rows.findIndex((c) => c.contact_id === s.selected);
    const next = { ArrowDown: Math.min(rows.length - 1, at + 1), ArrowUp: Math.max(0, at - 1), Home: 0, End: rows.length - 1 }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    select(rows[next].contact_id);
    list.reveal(next);
    list.elementOf(rowKey(rows[next]))?.focus();
  });

  const listHost = h("div", { class: "chat-list-host" });
  const sideStatus = h("div", { class: "contact-list-status" });
  const links = h("nav", { class: "contact-links", "aria-label": t("ui.contactsDesk.sections") });
  const side = h("aside", { class: "chat-side", "data-role": "contact-side" }, links, searchField, sideStatus, listHost);
  const main = h("section", { class: "contact-main", "data-role": "contact-main" });
  const element = h("div", { class: "contacts", "data-section": "contacts", "data-page": "contact" }, side, main);

  function renderLinks() {
    const link = (role, label, onclick, current) =>
      h("button", { type: "button", class: `link-row${current ? " current" : ""}`, "data-action": role, onclick }, t(label));
    mount(links,
      link("all-contacts", "ui.contactsDesk.allContacts", () => ((s.page = "contact"), render()), s.page !== "mycard" && s.page !== "add"),
      link("incoming-requests", "ui.contactsDesk.incomingRequests", () => navigate?.("chats", "requests"), false),
      link("my-card", "ui.contacts.myCard", openOwnCard, s.page === "mycard"),
      h("button", { type: "button", class: "primary", "data-action": "add-contact", onclick: () => ((s.page = "add"), render()) }, t("contacts.add")));
  }

  function renderList() {
    if (!s.alive) return;
    const rows = shownRows();
    if (s.listState === "loading" && s.contacts.length === 0) {
      mount(sideStatus, h("p", { class: "note", role: "status" }, t("ui.contacts.loading")));
    } else if (s.listState === "error") {
      mount(sideStatus, h("div", { class: "empty", "data-role": "contacts-error" },
        h("p", { class: "error-line", role: "alert" }, s.listError),
        h("button", { type: "button", "data-action": "retry-contacts", onclick: () => loadList(true) }, t("common.retry"))));
    } else if (rows.length === 0) {
      mount(sideStatus, h("p", { class: "note", "data-role": "contacts-empty" },
        t(s.query.trim() !== "" ? "contacts.nothingFound" : "ui.contacts.noContactsYetUseAddA")));
    } else {
      mount(sideStatus);
    }
    mount(listHost, list.element);
    list.setItems(rows);
    // The rows show the selection: the drawn ones are drawn again.
    list.redraw();
  }

  function renderSide() {
    if (!s.alive) return;
    renderLinks();
    renderList();
  }

  // --- the main pane -------------------------------------------------------------------------

  function header() {
    const back = s.page !== "contact" && h("button", { type: "button", class: "link", "data-action": "back",
      onclick: () => ((s.page = "contact"), render()) }, t("common.back"));
    mount(chipsHost, chips());
    return h("header", { class: "contact-main-head" }, back, h("h2", { "data-role": "page-title" }, t(TITLES[s.page])), chipsHost);
  }

  // The route and the connection, each leading to its page.
  const chipsHost = h("span", { class: "contact-chips" });
  function chips() {
    const route = chipText(routeChip(roomKind), t);
    const chip = network();
    return [
      h("button", { type: "button", class: `route ${route.tone}`, "data-action": "open-route", title: route.detail || null,
        onclick: () => navigate?.("path") }, route.label),
      chip && h("button", { type: "button", class: `chip ${chip.tone}`, "data-action": "open-network", title: t(chip.detail, chip.values),
        onclick: () => navigate?.("settings", "network") }, h("span", { class: "dot", "aria-hidden": "true" }), t(chip.text)),
    ];
  }

  const notice = (value, role = "notice") => value && h("p", { class: "notice", role: "status", "data-role": role }, value);
  const errorLine = (value, role) => h("p", { class: "error-line", role: "alert", "data-role": role }, value);

  function navRow(action, title, hint, onclick) {
    return h("button", { type: "button", class: "nav-row", "data-action": action, onclick },
      h("strong", {}, t(title)), h("small", {}, hint));
  }

  function cardPage() {
    const row = selectedRow();
    if (s.selected === null || (!row && !s.address)) {
      return h("p", { class: "placeholder", "data-role": "no-contact" }, t("ui.contacts.selectAContactToSeeDetails"));
    }
    const consent = consentOf(row, s.address, s.safety);
    const name = row ? contactName(row, t) : contactName({ contact_id: s.selected }, t);
    const address = s.address ?? {};
    const shown = text(address.address_short) || text(address.address) || t("ui.contactsDesk.addressUnknown");
    return h("article", { class: "contact-card", "data-role": "contact-card", "data-id": s.selected, "data-consent": consent.state },
      h("div", { class: "card-head" },
        h("span", { class: "icon large", "aria-hidden": "true" }, contactLetters(name, s.selected)),
        h("div", {},
          h("h3", { "data-role": "card-name" }, name),
          h("p", { class: "note", "data-role": "card-status" }, t(statusKey(consent))))),
      h("button", { type: "button", class: "primary", "data-action": "write", disabled: s.busy || consent.state === "blocked" || !navigate,
        onclick: write }, t("ui.contactsDesk.write")),
      errorLine(s.cardError, "card-error"),
      h("dl", { class: "facts" },
        h("dt", {}, t("ui.contactsDesk.contactAddress")), h("dd", { "data-role": "card-address" }, shown),
        h("dt", {}, t("ui.contactsDesk.identity")), h("dd", { "data-role": "card-identity" }, identityLabel || "—")),
      text(address.address) !== "" && h("button", { type: "button", class: "ghost", "data-action": "copy-address",
        onclick: () => copy(address.address, (message) => ((s.notice = message), renderMain())) }, t("ui.wallet.copyAddress")),
      h("div", { class: "nav-rows" },
        navRow("open-safety", "ui.contactsDesk.safetyTitle", consent.verified ? t("ui.contacts.verified") : t("ui.contactsDesk.safetyHint"), openSafety),
        navRow("open-rename", "contacts.aliasAria", t("contacts.aliasLabel"), () => openRename(null)),
        consent.state !== "blocked" && navRow("open-block", "contacts.block", t("ui.contactsDesk.blockHint"),
          () => ((s.page = "block"), (s.blockError = ""), render()))),
      consent.state === "blocked" && h("button", { type: "button", "data-action": "unblock", disabled: s.blockBusy,
        onclick: () => setBlocked(false) }, t("contacts.unblock")),
      errorLine(s.page === "contact" ? s.blockError : "", "block-error"),
      notice(s.notice));
  }

  // The rename page, its field filled with the given name or the current alias.
  function openRename(name) {
    aliasField.value = [...(name ?? text(selectedRow()?.alias))].slice(0, ALIAS_MAX).join("");
    s.page = "rename";
    s.renameError = "";
    render();
  }

  function openSafety() {
    s.page = "safety";
    s.verifyError = "";
    render();
    readSafety();
  }

  function safetyPage() {
    const safety = s.safety ?? {};
    const number = text(safety.number);
    const qr = text(safety.qr_svg) !== "" ? qrElement(safety.qr_svg) : null;
    const trust = trustOf(selectedRow(), s.address);
    return h("section", { class: "safety", "data-role": "safety-page" },
      h("h3", {}, t("ui.contactsDesk.safetyHeading")),
      h("p", { class: "lead" }, t("ui.contactsDesk.safetyLead")),
      h("p", { class: "safety-number", "data-role": "safety-number" }, number || t("ui.contactsDesk.safetyNone")),
      qr && h("div", { class: "qr", "data-role": "safety-qr" }, qr),
      h("p", { class: "note", "data-role": "safety-status" }, t(safety.verified === true ? "ui.contacts.verified" : "ui.contactsDesk.notCompared")),
      mayConfirm(s.safety, trust) && h("button", { type: "button", class: "primary", "data-action": "confirm-safety", disabled: s.verifyBusy,
        onclick: confirmVerified }, t("contacts.safetyConfirm")),
      errorLine(s.verifyError, "safety-error"));
  }

  function renamePage() {
    return h("form", { class: "rename", "data-role": "rename-page", onsubmit: (e) => (e.preventDefault(), saveAlias(aliasField)) },
      h("label", { class: "label" }, t("contacts.aliasLabel")),
      aliasField,
      h("p", { class: "note" }, t("ui.settingsList.ownProfileHint")),
      errorLine(s.renameError, "rename-error"),
      h("button", { type: "submit", class: "primary", "data-action": "save-alias" }, t("common.save")));
  }

  function blockPage() {
    const row = selectedRow();
    return h("section", { class: "block", "data-role": "block-page" },
      h("h3", {}, t("ui.contactsDesk.blockConfirm", { name: row ? contactName(row, t) : t("chats.contact") })),
      h("p", { class: "lead" }, t("ui.contactsDesk.blockLead")),
      h("div", { class: "actions" },
        h("button", { type: "button", class: "primary danger", "data-action": "confirm-block", disabled: s.blockBusy,
          onclick: () => setBlocked(true) }, t("contacts.block")),
        h("button", { type: "button", "data-action": "cancel-block", onclick: () => ((s.page = "contact"), render()) }, t("common.cancel"))),
      errorLine(s.blockError, "block-error"));
  }

  function addPage() {
    if (!caps.contacts) return h("p", { class: "notice", "data-role": "cannot-add" }, t("ui.contacts.thisIdentityCannotAddContacts"));
    addSubmit.disabled = s.add.busy || addField.value.trim() === "";
    const form = h("form", { class: "add", "data-role": "add-form", onsubmit: (e) => (e.preventDefault(), submitAdd(addField)) },
      h("label", { class: "label" }, t("ui.contactsPhone.addressLabel")),
      addField,
      h("p", { class: "note" }, t("ui.contactsPhone.addressHint")),
      errorLine(s.add.error, "add-error"),
      addSubmit);
    const tavid = roomKind === "main" && caps.tavid && tavidForm();
    return h("div", { class: "add-page", "data-role": "add-page" }, form, tavid);
  }

  function tavidForm() {
    const result = s.add.result;
    return h("form", { class: "tavid", "data-role": "tavid-form", onsubmit: (e) => (e.preventDefault(), submitTavid(tavidField)) },
      h("h3", {}, t("ui.contactsPhone.findByTavid")),
      h("label", { class: "label" }, t("ui.contacts.tavidName")),
      tavidField,
      h("button", { type: "submit", "data-action": "tavid-submit", disabled: s.add.tavidBusy }, t("ui.contacts.lookUp")),
      result && h("p", { class: "notice", "data-role": "tavid-result", "data-state": result.state },
        `${t(result.state === "request" ? "contacts.addrFoundRequest" : "contacts.addrFoundChat")} · ${result.mailbox}`),
      errorLine(s.add.tavidError, "tavid-error"));
  }

  function ownCardPage() {
    const own = s.own;
    const share = own.shares[own.form];
    let address;
    if (own.state === "loading") address = h("p", { class: "note", role: "status" }, t("ui.contacts.loading"));
    else if (own.state === "error") {
      address = h("div", { "data-role": "own-address-error" },
        h("p", { class: "error-line", role: "alert" }, `${t("ui.contacts.couldNotReadYourAddress")}: ${own.error || t("ui.contacts.theCoreDidNotReturnIt")}`),
        h("button", { type: "button", "data-action": "retry-own-address", onclick: readOwnAddress }, t("common.retry")));
    } else address = h("p", { class: "own-address", "data-role": "own-address" }, own.address || t("ui.contacts.noAddressYet"));
    let state = BEFORE_SHARE[own.form] ? t(BEFORE_SHARE[own.form]) : "";
    if (own.busy) state = t(PREPARING[own.form]);
    else if (share) state = own.copied ? t("common.copied") : t("ui.contactsPhone.shareReady");
    const qr = share?.qr ? qrElement(share.qr) : null;
    let qrArea = t("ui.contactsPhone.qrPending");
    if (qr) qrArea = qr;
    else if (share) qrArea = t("ui.contactsPhone.qrNone");
    return h("section", { class: "own-card", "data-role": "own-card" },
      h("h3", {}, t("ui.contactsPhone.myAddress")),
      address,
      // The name by this computer's key is no one's to see once the identity lives elsewhere.
      identitySuperseded(events.get().publishFail)
        ? h("p", { class: "notice warn", role: "status", "data-role": "own-card-elsewhere" }, t("ui.contactsPhone.cardLeadsElsewhere"))
        : own.state === "ready" && own.keyLabel && h("p", { class: "note", "data-role": "own-name" },
          t("ui.contactsPhone.shownAs", { name: t("ui.chats.contactNumbered", { id: own.keyLabel }) })),
      h("label", { class: "label" }, t("ui.contactsPhone.shareFormat")),
      h("select", { class: "field", "data-role": "share-form", "aria-label": t("ui.contactsPhone.shareFormat"),
        onchange: (e) => ((own.form = e.target.value), (own.shareError = ""), (own.copied = false), (own.notice = ""), renderMain()) },
      SHARE_FORMS.map((form) => h("option", { value: form, selected: form === own.form }, t(FORM_LABELS[form])))),
      h("p", { class: "note", "data-role": "share-state" }, state),
      share && h("p", { class: "share-value", "data-role": "share-value" }, share.value),
      h("div", { class: "qr", "data-role": "share-qr" }, qrArea),
      share && own.form === "code" && h("p", { class: "note", "data-role": "code-expiry" }, share.expires
        ? t("ui.contactsPhone.codeValidUntil", { when: expiryText(share.expires) })
        : t("ui.contactsPhone.codeTermUnnamed")),
      h("button", { type: "button", class: "primary", "data-action": "share-copy", disabled: own.busy || networkEntry(), onclick: shareOrCopy },
        t("ui.contactsPhone.copy")),
      notice(own.notice, "share-notice"),
      errorLine(own.shareError, "share-error"),
      h("p", { class: "note" }, t("ui.contactsPhone.messagingOnly")));
  }

  const expiryText = (seconds) => new Intl.DateTimeFormat(i18n.currentLanguage() === "en" ? "en-GB" : "ru-RU", {
    year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
  }).format(seconds * 1000);

  const PAGES = Object.freeze({ contact: cardPage, add: addPage, mycard: ownCardPage, safety: safetyPage, block: blockPage, rename: renamePage });

  // Draws the main pane; a field being typed in keeps its focus and caret.
  function renderMain() {
    if (!s.alive) return;
    element.dataset.page = s.page;
    const focused = [addField, tavidField, aliasField].find((field) => field === document.activeElement) ?? null;
    const caret = focused && [focused.selectionStart, focused.selectionEnd];
    mount(main, header(), PAGES[s.page]());
    if (focused?.isConnected) {
      focused.focus();
      focused.setSelectionRange(...caret);
    }
  }

  function render() {
    renderSide();
    renderMain();
  }

  const onLanguage = i18n.subscribe(() => render());
  render();
  loadList(true);
  if (entry === "mycard") openOwnCard();

  return {
    element,
    restoreScroll: () => list.restore(),
    // The frame's chip changed: the header's chip and the own card's Copy button follow it
    // (nothing else is drawn again, so a field being typed in keeps its focus).
    refresh() {
      if (!s.alive) return;
      mount(chipsHost, chips());
      // Only the Copy button follows: drawing the card again would close the format list a
      // person has open.
      const copy = s.page === "mycard" ? element.querySelector("[data-action=share-copy]") : null;
      if (copy) copy.disabled = s.own.busy || networkEntry();
    },
    destroy() {
      s.alive = false;
      clearTimeout(filterTimer);
      unsubscribe();
      onLanguage();
    },
  };
}
