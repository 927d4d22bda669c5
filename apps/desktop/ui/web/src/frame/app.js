// The application frame: the page's root. It runs the start check and shows one of six
// states; in "ready" it lays out the top bar, the rail with the "More" menu, the notices and
// one section at a time (the chats section kept while it is shown), keeps the connection chip
// and the send readiness fresh, runs the event loops, switches identities and locks (also on
// the panic-lock shortcut). Its notices: the rotation-recovery banners, the key-bundle
// publication failure and the registration confirmation.

import { openConversation } from "../chats/conversation.js";
import { createChatsSection } from "../chats/section.js";
import { sendHold, sendReadiness } from "../chats/sending.js";
import { createCallsPage } from "../calls/page.js";
import { createContactsSection } from "../contacts/section.js";
import { createGroupsPage } from "../groups/page.js";
import { showOnboarding } from "../onboarding/screen.js";
import { lazyScreens } from "../screens/lazy.js";
import { createNotificationsView } from "../settings/notificationsView.js";
import { createSettingsSection } from "../settings/section.js";
import { createRelaySection } from "../relay/section.js";
import { createTavidSection } from "../tavid/section.js";
import { createWalletSection } from "../wallet/section.js";
import { activeEntry, identityEntries } from "./identities.js";
import { coreText } from "../i18n/coreTexts.js";
import { showIdentitySheet } from "./identitySheet.js";
import { showLauncher, showUnlock } from "./launcher.js";
import { identitySuperseded, publishNotice, registrationNotice } from "./notices.js";
import {
  chipFromFailure, chipFromSwarm, errorText, shownError, identityLabel, INITIAL_CHIP, layoutOf, passwordRefusal, roomKindOf, SECTIONS,
  sectionFor, startCheck,
  visibleSections,
} from "./model.js";
import { createPasswordPrompt } from "./passwordPrompt.js";
import { photoLetter } from "../settings/model.js";
import { performanceLabelKey } from "./performance.js";

const STATUS_REFRESH_MS = 15000;
const ENTRY_REFRESH_MS = 3000;

// Calls `fn` two animation frames from now, once what was just drawn is on screen.
const afterTwoFrames = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));

export function createFrame({ root, builder, i18n, theme, backend, polling, events, performance, calls }) {
  const { h, mount } = builder;
  const t = (key, values) => i18n.translate(key, values);
  const f = {
    state: "checking", platform: "", error: "", roomKind: "main", profiles: [], section: "chats",
    chip: INITIAL_CHIP, flags: {}, errorLine: "", card: { name: "", photo: "" }, moreOpen: false, panelOpen: false, settingsPage: "hub", rotationBusy: false, confirmBusy: false,
    confirmError: "",
    switching: false, waiting: null, locking: false, adding: false, generation: 0, measureSwitch: null, sendOutcome: null,
  };
  const guards = { chip: false, flags: false };
  let interval = null;
  let entryInterval = null;
  let prompt = null;
  // The open chats section, kept while it is shown; the drafts outlive it.
  let chats = null;
  const drafts = new Map();
  // What Privacy last set the first-contact token requirement to, per identity, for this run of
  // the program: the relays are told it but never asked, so this is all the page knows of it.
  const tokenRequirements = new Map();
  const activeIdentityId = () => activeEntry(identityEntries(f.profiles, f.roomKind))?.id ?? "";
  const requireToken = {
    get: () => tokenRequirements.get(activeIdentityId()) ?? null,
    set: (on) => activeIdentityId() !== "" && tokenRequirements.set(activeIdentityId(), on),
  };
  // The open section other than chats ({id, element, destroy, refresh}), kept while it is shown.
  let view = null;
  // Where the next chats section opens ("chat:<id>", "requests", …), and the entry of the next
  // other section (a group id for the groups page, "mycard" for the contacts section).
  let chatsEntry = "list";
  let viewEntry = "";
  const overlay = h("div", { class: "overlay-host" });
  const banners = h("div", { class: "notices", "data-role": "rotation-banners" });
  const eventNotices = h("div", { class: "notices", "data-role": "event-notices" });

  const set = (state) => {
    if (f.state === "ready" && state !== "ready") leaveReady();
    f.state = state;
    render();
    if (state === "ready") enterReady();
  };

  async function check() {
    f.error = "";
    set("checking");
    const result = await startCheck(backend);
    f.platform = result.platform ?? f.platform;
    f.error = result.error ?? "";
    set(result.state);
  }

  // --- ready ---------------------------------------------------------------------------------

  // The open identity's own name and photo, which the identity control shows.
  async function readCard() {
    let card = null;
    try {
      card = await backend.getProfile();
    } catch {
      card = null;
    }
    return { name: typeof card?.name === "string" ? card.name : "", photo: typeof card?.avatar_img === "string" ? card.avatar_img : "" };
  }

  // The card as the settings just saved and read it back.
  function cardSaved(card) {
    f.card = card;
    if (f.state === "ready") render();
  }

  async function readIdentity() {
    const [kind, profiles, card] = await Promise.all([
      backend.accountKind().then(roomKindOf, () => "main"),
      backend.listProfiles().then((l) => (Array.isArray(l) ? l : []), () => []),
      readCard(),
    ]);
    f.card = card;
    if (kind !== f.roomKind) {
      dropChats();
      dropView();
    }
    f.roomKind = kind;
    f.profiles = profiles;
    f.section = sectionFor(f.section, kind);
    if (f.state === "ready") render();
  }

  async function refreshChip() {
    if (guards.chip) return;
    guards.chip = true;
    const mine = f.generation;
    let chip;
    try {
      chip = chipFromSwarm(await backend.swarmStatus());
    } catch (error) {
      chip = chipFromFailure(error, f.chip);
    }
    guards.chip = false;
    if (mine !== f.generation) return;
    f.chip = chip;
    if (chip.entry && entryInterval === null) entryInterval = setInterval(refreshChip, ENTRY_REFRESH_MS);
    if (!chip.entry && entryInterval !== null) {
      clearInterval(entryInterval);
      entryInterval = null;
    }
    renderChip();
  }

  async function refreshFlags() {
    if (guards.flags) return;
    guards.flags = true;
    const mine = f.generation;
    try {
      const status = await backend.appStatus();
      if (mine === f.generation && status) {
        f.flags = {
          rotationPending: status.identity_rotation_pending === true,
          keysRevoked: status.identity_keys_revoked === true,
          numberUnderstated: status.identity_number_understated === true,
        };
      }
    } catch {
      // The banners keep what they showed.
    }
    guards.flags = false;
    drawBanners();
  }

  // Runs a rotation-recovery command (its failure ignored), then reads the flags again.
  async function rotationAction(command) {
    if (f.rotationBusy) return;
    f.rotationBusy = true;
    drawBanners();
    try {
      await backend[command]();
    } catch {
      // The flags tell what is left.
    }
    f.rotationBusy = false;
    await refreshFlags();
  }

  function drawBanners() {
    const banner = (flag, text, action, label) => f.flags[flag] && h("div", { class: "notice warn", role: "status", "data-banner": flag },
      h("p", {}, t(text)),
      h("button", { type: "button", class: "ghost", "data-action": `banner-${flag}`, disabled: f.rotationBusy || null, onclick: () => rotationAction(action) }, t(label)));
    mount(banners,
      banner("rotationPending", "ui.rotationRecovery.pending", "recoverIdentityRotation", "common.retry"),
      banner("keysRevoked", "ui.rotationRecovery.revoked", "acknowledgeIdentityKeysRevoked", "ui.rotationRecovery.acknowledge"),
      banner("numberUnderstated", "ui.rotationRecovery.understated", "acknowledgeIdentityNumberUnderstated", "ui.rotationRecovery.acknowledge"));
  }

  async function confirmAgain(txid) {
    if (!txid || f.confirmBusy) return;
    f.confirmBusy = true;
    f.confirmError = "";
    drawEventNotices();
    try {
      await backend.registrationConfirmAgain(txid);
    } catch (error) {
      f.confirmError = t("ui.regConfirm.confirmAgainFailed", { words: shownError(error) });
    }
    f.confirmBusy = false;
    drawEventNotices();
  }

  function drawEventNotices() {
    const { publishFail, regConfirm } = events.get();
    const notice = (n, role, ...extra) => n && h("div", { class: `notice tone-${n.tone}`, role: n.tone === "danger" ? "alert" : "status", "data-role": role, "data-tone": n.tone },
      h("strong", { "data-role": "notice-title" }, n.title), h("p", { "data-role": "notice-text" }, n.text), n.fix && h("p", { class: "note", "data-role": "notice-fix" }, n.fix), ...extra);
    const reg = registrationNotice(regConfirm, t);
    mount(eventNotices,
      notice(publishNotice(publishFail, t), "publish-notice"),
      notice(reg, "registration-notice",
        f.confirmError && h("p", { class: "error-line", role: "alert", "data-role": "confirm-again-error" }, f.confirmError),
        reg?.action === "confirm-again" && h("button", {
          type: "button", class: "ghost", "data-action": "confirm-again", disabled: f.confirmBusy || null, "aria-busy": f.confirmBusy ? "true" : null,
          onclick: () => confirmAgain(regConfirm.txid),
        }, t("ui.regConfirm.confirmAgain")),
        reg?.action === "dismiss" && h("button", {
          type: "button", class: "ghost", "data-action": "dismiss-registration", onclick: () => ((f.confirmError = ""), events.dismissRegistration()),
        }, t("ui.regConfirm.dismiss"))));
  }

  // The relay health behind the composer's send readiness.
  async function refreshHealth() {
    const mine = f.generation;
    let outcome;
    try {
      outcome = { answer: await backend.relayHealth() };
    } catch (error) {
      outcome = { error };
    }
    if (mine !== f.generation) return;
    f.sendOutcome = outcome;
    chats?.sendChanged();
  }

  const sendStatus = () => {
    const readiness = sendReadiness(f.sendOutcome, { entry: f.chip.entry });
    return { readiness, hold: sendHold(readiness, t, f.chip), network: f.chip };
  };

  const refreshStatus = () => {
    refreshChip();
    refreshFlags();
    refreshHealth();
  };

  function enterReady() {
    readIdentity();
    refreshStatus();
    interval = setInterval(refreshStatus, STATUS_REFRESH_MS);
    polling.start();
  }

  function dropChats() {
    chats?.destroy();
    chats = null;
  }

  function dropView() {
    view?.destroy?.();
    view = null;
  }

  // A screen module's section form in a host of its own.
  function moduleSection(name) {
    const host = h("div", { class: "section-module", "data-module": name });
    const entry = { element: host, controller: null, alive: true, destroy: () => ((entry.alive = false), entry.controller?.destroy?.()) };
    lazyScreens[name]().then((module) => {
      if (!entry.alive) return;
      entry.controller = module.mount(host, { h, mount, t, backend, events, roomKind: f.roomKind, identityLabel: identityLabel(f.roomKind) });
    }, (error) => mount(host, h("p", { class: "notice alarm", role: "alert" }, shownError(error))));
    return entry;
  }

  function makeView(id) {
    if (id === "settings") {
      const connection = f.settingsPage === "connection";
      return createSettingsSection({
        h, mount, t, i18n, theme, backend, events, performance, lazyScreens, roomKind: f.roomKind,
        page: connection ? "path" : f.settingsPage, routeForm: connection ? "connection" : "route",
        chip: () => f.chip, sendStatus: () => ({ network: f.chip, readiness: sendStatus().readiness }), refreshStatus, navigate, network: profileNetwork(),
        onProfileSaved: cardSaved, requireToken,
      });
    }
    const label = identityLabel(f.roomKind);
    if (id === "wallet") {
      return createWalletSection({
        h, mount, t, i18n, backend, events, roomKind: f.roomKind, identityLabel: label, navigate, entry: viewEntry, onEntryConsumed: () => (viewEntry = ""),
      });
    }
    if (id === "tavid") return createTavidSection({ h, mount, t, i18n, backend, events, roomKind: f.roomKind, identityLabel: label, navigate, network: profileNetwork() });
    if (id === "relay") return createRelaySection({ h, mount, t, i18n, backend, events, roomKind: f.roomKind, identityLabel: label, navigate, network: profileNetwork() });
    if (id === "notifications") return createNotificationsView({ h, mount, t, i18n, backend, roomKind: f.roomKind, form: "section" });
    if (id === "contacts") {
      return createContactsSection({
        h, mount, t, i18n, backend, events, roomKind: f.roomKind, identityLabel: identityLabel(f.roomKind), navigate, entry: viewEntry,
        networkEntry: () => f.chip.entry === true, network: () => f.chip,
      });
    }
    if (id === "groups") {
      return createGroupsPage({
        h, mount, t, i18n, backend, events, roomKind: f.roomKind, navigate, entry: viewEntry, onEntryConsumed: () => (viewEntry = ""),
      });
    }
    if (id === "calls") return createCallsPage({ h, mount, t, i18n, backend, engine: calls, roomKind: f.roomKind });
    return moduleSection(id);
  }

  function sectionView(id) {
    if (view?.id === id) return view.element;
    dropView();
    view = makeView(id);
    view.id = id;
    return view.element;
  }

  function chatsSection() {
    if (!chats) {
      chats = createChatsSection({
        h, mount, t, i18n, backend, events, roomKind: f.roomKind, layout: layoutOf(f.platform), drafts, navigate, sendStatus,
        entry: chatsEntry, onEntryConsumed: () => (chatsEntry = "list"),
        openConversation: (options) => openConversation({
          h, mount, t, i18n, backend, roomKind: f.roomKind, superseded: () => identitySuperseded(events.get().publishFail), ...options,
        }),
      });
    }
    return chats.element;
  }

  function leaveReady() {
    dropChats();
    dropView();
    calls.reset();
    f.generation += 1;
    f.chip = INITIAL_CHIP;
    f.sendOutcome = null;
    guards.chip = guards.flags = false;
    if (interval !== null) clearInterval(interval);
    if (entryInterval !== null) clearInterval(entryInterval);
    interval = entryInterval = null;
    polling.stop();
    f.moreOpen = f.panelOpen = false;
  }

  // Navigating resets a section to its start; "path" opens the settings at the route page and
  // "settings" may be asked for a page ("network", or "connection" for the connection page);
  // the chats section an entry ("chat:<id>", "requests", "group-create", "group-invite:<id>"),
  // the groups page a group id and the contacts section "mycard".
  const navigate = (id, page = "") => {
    const next = id === "path" ? "settings" : id;
    if (next !== "chats" || page) dropChats();
    if (next === "chats" && page) chatsEntry = page;
    dropView();
    viewEntry = next === "chats" || typeof page !== "string" ? "" : page;
    f.settingsPage = id === "path" ? "path" : next === "settings" && typeof page === "string" && page ? page : "hub";
    f.section = next;
    f.moreOpen = false;
    render();
  };

  // The network of the open profile, as the profile list names it.
  const profileNetwork = () => {
    const active = f.profiles.find((p) => p && p.active === true);
    return typeof active?.network === "string" ? active.network : "";
  };

  const activeProtected = () => f.profiles.some((p) => p && p.active === true && p.password_protected === true);

  async function lock() {
    if (f.locking) return;
    f.locking = true;
    f.errorLine = "";
    closePrompt();
    mount(overlay);
    try {
      await backend.lock();
    } catch (error) {
      f.locking = false;
      f.errorLine = shownError(error);
      render();
      return;
    }
    f.locking = false;
    f.section = "chats";
    await check();
  }

  // --- switching -----------------------------------------------------------------------------

  function closePrompt() {
    prompt = null;
    f.waiting = null;
  }

  async function switched() {
    dropChats();
    dropView();
    calls.reset();
    closePrompt();
    f.switching = false;
    f.section = "chats";
    await readIdentity();
    refreshStatus();
    render();
    const end = f.measureSwitch;
    f.measureSwitch = null;
    if (end) afterTwoFrames(end);
  }

  function askPassword(entry, label) {
    f.waiting = { id: entry.id, label, kind: entry.kind };
    prompt = createPasswordPrompt({
      h, t, mode: "switch", name: label, network: "testnet",
      onSubmit: (password) => switchWithPassword(password),
      onCancel: () => (f.switching ? null : (closePrompt(), render())),
      onBack: () => (f.switching ? null : (closePrompt(), render())),
    });
    render();
    prompt.focus();
  }

  async function switchTo(entry, labelOf) {
    if (f.switching) return;
    f.measureSwitch = performance.measure("switch-identity");
    f.switching = true;
    f.errorLine = "";
    render();
    try {
      try {
        await backend.switchIdentity(entry.id);
      } catch (error) {
        const text = errorText(error);
        if (text !== "identity-not-unlocked" && text !== "ghost-reauth-required") throw error;
        if (text === "ghost-reauth-required" || entry.protected) {
          f.switching = false;
          askPassword(entry, labelOf(entry.kind));
          return;
        }
        await backend.switchProfile(entry.id, null);
      }
      await switched();
    } catch (error) {
      const text = errorText(error);
      f.errorLine = text === "identity-not-unlocked" ? t("ui.app.thatIdentityIsLockedEnterIts") : coreText(text);
      f.switching = false;
      render();
    }
  }

  async function switchWithPassword(password) {
    if (f.switching || !f.waiting) return;
    f.measureSwitch = performance.measure("switch-identity");
    f.switching = true;
    prompt.setBusy(true);
    try {
      await backend.switchProfile(f.waiting.id, password);
      await switched();
    } catch (error) {
      f.switching = false;
      prompt.setBusy(false);
      prompt.setError(passwordRefusal(t, error, "ui.app.wrongPassword"));
    }
  }

  async function addIdentity() {
    if (f.adding) return;
    f.adding = true;
    try {
      await backend.lockForOnboarding();
    } catch (error) {
      f.adding = false;
      f.errorLine = shownError(error);
      render();
      return;
    }
    f.adding = false;
    closePrompt();
    f.section = "chats";
    f.state = "onboarding";
    leaveReady();
    renderOnboarding(() => check());
  }

  function openSheet() {
    showIdentitySheet({
      host: overlay, h, mount, t, i18n, backend, frameKind: f.roomKind,
      busy: () => f.switching || f.locking,
      onChoose: switchTo, onMyCard: () => navigate("contacts", "mycard"), onAdd: addIdentity, onLock: lock, onClose: () => {},
    });
  }

  // --- rendering -----------------------------------------------------------------------------

  const sectionLabel = (s) => (typeof s.label === "object" ? s.label.fixed : s.id === "channels" ? `${t(s.label)} · ${t("ui.chats.soon")}` : t(s.label));

  function chipElement() {
    const c = f.chip;
    return h("button", {
      type: "button", class: `chip ${c.tone}`, "data-role": "chip", "data-tone": c.tone, title: t(c.detail, c.values),
      onclick: () => ((f.panelOpen = !f.panelOpen), render()),
    }, h("span", { class: "dot", "aria-hidden": "true" }), t(c.text));
  }

  function renderChip() {
    chats?.sendChanged();
    view?.refresh?.();
    const old = root.querySelector("[data-role=chip]");
    if (old) old.replaceWith(chipElement());
    const detail = root.querySelector("[data-role=entry-detail]");
    if (detail) detail.textContent = f.chip.entry ? t(f.chip.detail, f.chip.values) : "";
    const checkpoint = root.querySelector("[data-role=checkpoint]");
    if (checkpoint) checkpoint.replaceWith(checkpointLine());
  }

  function checkpointLine() {
    const cp = f.chip.checkpoint;
    const state = cp && typeof cp.state === "string" ? cp.state : "";
    const key = { rejected: "chainCheckpoint.rejected", pending: "chainCheckpoint.pending", verified: "chainCheckpoint.verified" }[state];
    return h("p", { class: `notice${state === "rejected" ? " alarm" : ""}`, "data-role": "checkpoint", role: state === "rejected" ? "alert" : "status", hidden: !key },
      key ? t(key, { height: cp.height, target: cp.target }) : "");
  }

  function content() {
    if (f.switching && !prompt) return h("p", { class: "wait" }, t("ui.app.pleaseWait"));
    const known = SECTIONS.some((s) => s.id === f.section);
    if (f.section === "channels") {
      return h("div", { class: "placeholder", "data-section": "channels" }, h("h2", {}, t("community.channels")), h("p", {}, t("ui.chats.channelSoonHint")),
        h("div", { class: "notice", role: "note" }, h("strong", {}, t("ui.chats.channelsSoonTitle")), h("p", {}, t("ui.chats.channelsSoonBody"))));
    }
    if (f.section === "chats") return chatsSection();
    if (["settings", "notifications", "devices", "backup", "contacts", "groups", "calls", "wallet", "tavid", "relay"].includes(f.section)) return sectionView(f.section);
    const section = SECTIONS.find((s) => s.id === f.section);
    // The sections themselves arrive screen by screen; until then each says so.
    return h("div", { class: "placeholder", "data-section": f.section },
      known && h("h2", {}, sectionLabel(section)),
      h("p", {}, t("ui.copy.shell.notAvailableInThisBuild")),
      h("p", { class: "note" }, t("ui.copy.shell.thisScreenArrivesInALater")));
  }

  function ready() {
    const sections = visibleSections(f.roomKind);
    const primary = sections.filter((s) => s.group === "primary");
    const secondary = sections.filter((s) => s.group === "secondary");
    const entries = identityEntries(f.profiles, f.roomKind);
    const active = activeEntry(entries);
    const activeLabel = identityLabel(active?.kind ?? f.roomKind, t);
    const navButton = (s) =>
      h("button", { type: "button", class: `nav${f.section === s.id ? " current" : ""}`, "data-section": s.id,
        "aria-current": f.section === s.id ? "page" : null, onclick: () => navigate(s.id) }, sectionLabel(s));
    const inert = f.switching || prompt !== null;
    const frame = h("div", { class: "frame", "data-screen": "ready", "data-kind": f.roomKind },
      h("a", { class: "skip", href: "#content" }, t("ui.copy.shell.skipToContent")),
      h("header", { class: "topbar", inert: inert || null },
        h("span", { class: "brand" }, t("brand.name")),
        // The network-entry line comes and goes every few seconds while a profile joins the
        // network: it sits beside the chip, where it moves nothing else.
        h("p", { class: "entry-detail", role: "status", "data-role": "entry-detail" }, f.chip.entry ? t(f.chip.detail, f.chip.values) : ""),
        chipElement(),
        h("button", {
          type: "button", class: "identity", "data-role": "identity-control",
          "aria-label": t("ui.app.activeIdentityOpenChoice", { name: activeLabel }),
          disabled: f.switching || f.locking, onclick: openSheet,
        }, f.card.photo ? h("img", { src: f.card.photo, alt: "", width: 40, height: 40, "data-role": "identity-photo" })
          : photoLetter(f.card.name, activeLabel, i18n.currentLanguage()))),
      h("nav", { class: "rail", "aria-label": t("ui.copy.shell.primaryNavigation"), inert: inert || null },
        primary.map(navButton),
        h("div", { class: "more" },
          h("button", { type: "button", class: "nav", "data-action": "more", "aria-expanded": f.moreOpen ? "true" : "false",
            onclick: () => ((f.moreOpen = !f.moreOpen), render()) }, t("nav.more")),
          f.moreOpen && h("div", { class: "menu", role: "menu", "data-role": "more-menu" }, secondary.map(navButton))),
        activeProtected() && h("button", { type: "button", class: "nav lock", "data-action": "lock", disabled: f.locking, onclick: lock },
          t("prefs.security.lock"))),
      // The section fills the content area above the notices, which take their room from its
      // bottom edge: what a person points at in the section stays where it is when one comes or
      // goes.
      h("main", { id: "content", class: "content", inert: inert || null },
        h("div", { class: "section-host", "data-role": "section-host" }, content()),
        h("div", { class: "notices-dock", "data-role": "notices-dock" },
          banners,
          h("p", { class: "error-line", role: "alert", "data-role": "frame-error" }, f.errorLine),
          checkpointLine(),
          eventNotices,
          f.panelOpen && h("section", { class: "card panel", "data-role": "network-panel" },
          h("h2", {}, t("ui.app.network.title")),
          h("p", {}, f.roomKind === "ghost" ? `${t("ui.app.onionOnly")} · ${t("ui.app.building")}` : `${t("ui.app.standardRoute")} · ${t("ui.app.direct")}`),
          h("p", {}, t(f.chip.detail, f.chip.values)),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "ghost", onclick: refreshStatus }, t("common.refresh")),
            h("button", { type: "button", class: "ghost", onclick: () => navigate("settings", "network") }, t("ui.app.network.settings")))))),
      prompt && h("div", { class: "sheet-backdrop" }, prompt.element),
      overlay);
    return frame;
  }

  function renderOnboarding(backTo = null) {
    const host = h("div", { class: "screen" });
    mount(root, host);
    showOnboarding({ host, h, mount, t, i18n, backend, back: backTo, complete: () => check() });
  }

  function render() {
    switch (f.state) {
      case "checking":
        mount(root, h("section", { class: "card", "data-screen": "checking", role: "status" },
          h("p", { class: "stage" }, t("ui.app.starting")), h("h1", {}, t("ui.app.checkingYourLocalProfile")),
          h("p", { class: "lead" }, t("ui.app.pleaseWait")), h("p", { class: "note" }, t("ui.app.readingAppStatus"))));
        return;
      case "error":
        mount(root, h("section", { class: "card", "data-screen": "error", role: "alert" },
          h("h1", {}, t("gate.errorTitle")), h("p", { class: "lead" }, t(f.error || "ui.app.startupCheckFailed")),
          h("button", { type: "button", class: "primary", "data-action": "retry", onclick: check }, t("common.retry"))));
        return;
      case "onboarding":
        renderOnboarding();
        return;
      case "launcher": {
        const host = h("div", { class: "screen" });
        mount(root, host);
        // Creating from the launcher may be given up: back returns through the start check.
        const create = () => {
          f.state = "onboarding";
          renderOnboarding(() => check());
        };
        showLauncher({ host, h, mount, t, backend, done: () => set("ready"), create });
        return;
      }
      case "unlock": {
        const host = h("div", { class: "screen" });
        mount(root, host);
        showUnlock({ host, h, mount, t, backend, done: () => set("ready"), back: () => set("launcher") });
        return;
      }
      case "ready":
        mount(root, ready());
        chats?.restoreScroll();
        view?.restoreScroll?.();
        return;
    }
  }

  // A hidden or unloaded page ends the call; so does every change of the open profile.
  document.addEventListener("visibilitychange", () => document.visibilityState === "hidden" && calls.reset());
  window.addEventListener("pagehide", () => calls.reset());
  backend.subscribe(() => calls.reset());

  // The panic lock acts only while an identity is open.
  backend.listen("global-panic-lock", () => {
    if (f.state === "ready") lock();
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && f.moreOpen) {
      f.moreOpen = false;
      render();
    }
  });
  document.addEventListener("click", (e) => {
    if (f.moreOpen && !e.target.closest?.(".more")) {
      f.moreOpen = false;
      render();
    }
  });
  i18n.subscribe(() => {
    if (f.state !== "onboarding") render();
  });
  events.subscribe(() => drawEventNotices());

  // The local measurements, over every state, while they are switched on.
  const measurements = h("aside", { class: "perf", "data-role": "local-performance" });
  document.body.appendChild(measurements);
  const drawMeasurements = () => {
    measurements.hidden = !performance.enabled();
    mount(measurements, h("strong", {}, t("ui.localPerformance.title")),
      performance.rows().map((r) => h("p", { "data-label": r.label }, `${r.label}: ${Math.round(r.ms)}`,
        h("small", {}, t(performanceLabelKey(r.label))))),
      h("small", {}, t("ui.localPerformance.localOnly")));
  };
  performance.subscribe(drawMeasurements);
  drawMeasurements();

  return {
    start() {
      const endStartup = performance.measure("startup", 0);
      const started = check();
      afterTwoFrames(endStartup);
      return started;
    },
    state: () => f.state,
  };
}
