// The devices screen, loaded on demand: the devices of the open identity's account with the
// details of each, the donor's side of linking a new computer (the new computer's offer pasted
// here, the six digits to compare and the answer to carry back), the mirror sync's controls and
// the removal of a linked device. Two forms with one logic: the devices section and the
// settings page (sub-pages whose title the settings show). This device is never offered for
// removal. A device that the account's other device removed says so instead of offering sync,
// linking or removal. When the worker ends a mirror sync (the event store's "multidevice"
// record), the list and the sync state are read again.
import "./DevicesAdapter.css";
import { shownError } from "../frame/model.js";
import { qrElement } from "../lib/qr.js";
import { pageErrorText } from "../settings/model.js";
import { addedDateText, deviceRow, devicesSubTitle, donorAnswer, linkedAtText, syncStateKey } from "./devicesModel.js";

const ANSWER_FILE_NAME = "tavrin-link-answer.txt";

// `options`: {h, mount, t, backend, events, roomKind, asPage, onTitle}; `events` is the page's
// event store, when there is one.
export function mount(host, { h, mount: put, t, backend, events = null, roomKind, asPage = false, onTitle = () => {} }) {
  host.classList.add("devices-screen");
  const ghost = roomKind === "ghost";
  const d = { load: "loading", error: "", rows: [], status: null, selected: null, explain: false, removal: null };
  // The donor's answer to a new computer: the pasted offer, the answer made for it (with its QR
  // code when the core drew one) or the refusal, and the copy's notice.
  const pair = {};
  // The sync control that runs ("register", "sync" or null) and what the last one
  // answered.
  const sync = { busy: null, notice: "", error: "" };
  const resetPair = () => Object.assign(pair, { code: "", busy: false, error: "", answer: null, qr: "", notice: "" });
  resetPair();
  let alive = true;
  const redraw = () => {
    if (!alive) return;
    if (asPage) onTitle(devicesSubTitle({ removal: d.removal, selected: selectedRow(), explain: d.explain }, t));
    render();
  };
  const selectedRow = () => d.rows.find((r) => r.id === d.selected) ?? null;
  const unlinked = () => d.status?.unlinked === true;
  const locale = () => t("ui.devices.enUs");

  async function readStatus() {
    try {
      const status = await backend.mdStatus();
      d.status = status && typeof status === "object" ? status : null;
    } catch {
      d.status = null;
    }
  }

  // The list and the sync state; `quiet` keeps what is shown until they are read.
  async function load({ quiet = false } = {}) {
    if (!quiet) {
      d.load = "loading";
      d.error = "";
      redraw();
    }
    try {
      const list = await backend.listDevices();
      d.rows = (Array.isArray(list) ? list : []).map((device) => deviceRow(device, t));
    } catch (error) {
      d.load = "error";
      d.error = pageErrorText(error, t);
      return redraw();
    }
    if (!selectedRow()) d.selected = null;
    await readStatus();
    d.load = "ready";
    redraw();
  }

  const select = (id) => ((d.selected = id), (d.removal = null), (d.explain = false), redraw());
  const startRemoval = (row) => {
    if (!row || !row.removable) return;
    d.removal = { pubkey: row.id, phase: "review", notice: "" };
    redraw();
  };
  async function confirmRemoval() {
    const removal = d.removal;
    if (!removal || removal.phase === "busy") return;
    d.removal = { ...removal, phase: "busy", notice: "" };
    redraw();
    try {
      await backend.removeDevice(removal.pubkey);
    } catch (error) {
      d.removal = { ...removal, phase: "error", notice: shownError(error) || t("ui.calls.unknownError") };
      return redraw();
    }
    if (d.selected === removal.pubkey) d.selected = null;
    d.removal = null;
    await load();
  }
  const cancelRemoval = () => {
    if (d.removal?.phase === "busy") return;
    d.removal = null;
    if (asPage) d.selected = null;
    redraw();
  };

  const toggleLinking = () => {
    d.explain = !d.explain;
    resetPair();
    redraw();
  };

  // The donor's step: the new computer's offer answered with the six digits and the answer text.
  async function prepareAnswer() {
    if (pair.busy || pair.code.trim() === "") return;
    Object.assign(pair, { busy: true, error: "", answer: null, qr: "", notice: "" });
    redraw();
    try {
      const answer = donorAnswer(await backend.pairingOldRespond(pair.code.trim()));
      if (!answer) throw new Error(t("ui.calls.unknownError"));
      pair.answer = answer;
      pair.qr = await qrOf(answer.response);
    } catch (error) {
      pair.error = pageErrorText(error, t);
    }
    pair.busy = false;
    redraw();
  }
  // The QR code of a link's text, or "" when the core draws none (the text stays to copy).
  const qrOf = (text) => backend.pairingQr(text).then((svg) => (typeof svg === "string" ? svg : ""), () => "");
  async function copyAnswer() {
    if (!pair.answer) return;
    try {
      pair.notice = (await backend.copyWithExpiry(pair.answer.response)) ? t("common.copied") : t("ui.contacts.nothingToCopy");
    } catch {
      pair.notice = t("ui.contacts.theClipboardIsNotAvailableSelect");
    }
    redraw();
  }
  // The answer as a file for the new computer: where the save dialog points, never over a file
  // that holds data.
  async function saveAnswer() {
    if (!pair.answer) return;
    try {
      const path = await backend.saveDialog({ defaultPath: ANSWER_FILE_NAME });
      if (!path) return;
      await backend.pairingSaveAnswer(path, pair.answer.response);
      pair.notice = t("devices.answerSaved", { path });
    } catch (error) {
      pair.notice = pageErrorText(error, t);
    }
    redraw();
  }
  // The new computer publishes the list with itself in it; closing the panel reads it again.
  const linkingDone = () => {
    d.explain = false;
    resetPair();
    load();
  };

  async function runSync(action, call, doneKey) {
    if (sync.busy) return;
    Object.assign(sync, { busy: action, notice: "", error: "" });
    redraw();
    try {
      await call();
      sync.notice = t(doneKey);
    } catch (error) {
      sync.error = pageErrorText(error, t);
    }
    sync.busy = null;
    await readStatus();
    redraw();
  }

  const fact = (label, value, role = null) => [h("dt", {}, label), h("dd", role ? { "data-role": role } : {}, value)];

  function removalPanel() {
    const r = d.removal;
    const row = d.rows.find((x) => x.id === r.pubkey);
    const name = row?.label ?? r.pubkey;
    const busy = r.phase === "busy";
    return h("section", { class: "card", "data-role": "device-removal", "data-phase": r.phase },
      asPage ? h("p", { class: "lead" }, t("ui.settingsPage.revokeLead", { name }))
        : [h("h3", {}, t("ui.devices.removeThisDevice")), h("p", { class: "lead" }, t("ui.devices.itIsUnlinkedFromYourAccount"))],
      h("dl", { class: "facts" },
        asPage ? [fact(t("ui.settingsPage.revokeDevice"), name), fact(t("ui.settingsPage.revokeLocalData"), t("ui.settingsPage.revokeNotErased"))]
          : [fact(t("devices.device"), name), row?.platform && fact(t("ui.devices.platform"), row.platform), fact(t("ui.devices.deviceKey"), r.pubkey)]),
      busy && h("p", { class: "state" }, t("ui.settingsPage.revokeBusy")),
      r.phase === "error" && h("p", { class: "notice alarm", role: "alert", "data-role": "removal-error" },
        !asPage && h("strong", {}, t("ui.devices.couldNotRemoveTheDevice"), " "), r.notice, !asPage && ` ${t("ui.devices.theDeviceWasNotRemoved")}`),
      h("div", { class: "actions" },
        h("button", { type: "button", class: "danger", "data-action": "confirm-removal", disabled: busy || null, onclick: confirmRemoval },
          t(asPage ? "ui.settingsPage.deviceRevoke" : "ui.devices.confirmRemoval")),
        h("button", { type: "button", class: "ghost", "data-action": "cancel-removal", disabled: busy || null, onclick: cancelRemoval }, t("common.cancel"))));
  }

  function explanation() {
    return h("section", { class: "card", "data-role": "link-explanation" },
      h("h3", {}, t("ui.devices.enrollmentHappensOnTheNewDevice")),
      h("p", {}, t("ui.devices.theNewDeviceCreatesItsOwn")),
      h("dl", { class: "facts" },
        fact(t("ui.devices.newDevice"), t(ghost ? "ui.devices.messagingOnly" : "ui.devices.watchOnlyUntilYouRestoreThe")),
        fact(t("ui.devices.keys"), t("ui.devices.seedAndWalletKeyNeverLeave"))));
  }

  function pairingPanel() {
    const answer = pair.answer;
    const qr = answer && pair.qr ? qrElement(pair.qr) : null;
    const field = h("textarea", {
      class: "field", rows: "3", spellcheck: "false", autocomplete: "off", "data-role": "pair-code",
      "aria-label": t("devices.pairCodeLabel"), placeholder: t("devices.pairCodePlaceholder"), disabled: pair.busy || null,
      oninput: (e) => {
        pair.code = e.target.value;
        host.querySelector("[data-action=pair-prepare]").disabled = pair.busy || pair.code.trim() === "";
      },
    }, pair.code);
    return h("section", { class: "card", "data-role": "pairing", "data-state": answer ? "answered" : pair.busy ? "busy" : "offer" },
      h("h3", {}, t("devices.pairTitle")),
      h("p", { class: "lead" }, t("devices.pairLead")),
      h("label", { class: "label" }, t("devices.pairCodeLabel"), field),
      h("button", { type: "button", class: "primary", "data-action": "pair-prepare", disabled: pair.busy || pair.code.trim() === "" || null,
        onclick: prepareAnswer }, t("devices.prepare")),
      pair.error && h("p", { class: "notice alarm", role: "alert", "data-role": "pair-error" }, pair.error),
      answer && [
        h("p", { class: "label" }, t("devices.verifyAloud")),
        h("p", { class: "sas", "data-role": "donor-sas" }, answer.sas),
        h("p", { class: "note" }, t("devices.verifyAloudHint")),
        h("label", { class: "label" }, t("devices.responseLabel"),
          h("textarea", { class: "field", rows: "4", readonly: true, spellcheck: "false", "data-role": "pair-response" }, answer.response)),
        qr && h("div", { class: "qr", "data-role": "pair-response-qr" }, qr),
        h("div", { class: "actions" },
          h("button", { type: "button", "data-action": "pair-copy", onclick: copyAnswer }, t("common.copy")),
          h("button", { type: "button", "data-action": "pair-save", onclick: saveAnswer }, t("devices.saveAnswer")),
          h("button", { type: "button", class: "ghost", "data-action": "pair-done", onclick: linkingDone }, t("common.done"))),
        pair.notice && h("p", { class: "note", role: "status", "data-role": "pair-notice" }, pair.notice),
      ]);
  }

  function syncControls() {
    const busy = sync.busy !== null;
    const button = (action, label, busyLabel, call, doneKey) =>
      h("button", { type: "button", class: "ghost", "data-action": `sync-${action}`, disabled: busy || null, onclick: () => runSync(action, call, doneKey) },
        t(sync.busy === action ? busyLabel : label));
    return h("section", { class: "card", "data-role": "sync-controls" },
      h("h3", {}, t("devices.syncTitle")),
      h("p", { class: "note", "data-role": "sync-status" }, t(syncStateKey(d.status))),
      h("div", { class: "actions" },
        // Sync that md_status reports on is not offered to be turned on again.
        d.status?.enabled !== true && button("register", "devices.enableSync", "devices.registering", () => backend.mdRegister(), "devices.syncRegistered"),
        button("now", "devices.syncNow", "devices.syncing", () => backend.mdSync(), "devices.syncStarted")),
      sync.notice && h("p", { class: "note", role: "status", "data-role": "sync-notice" }, sync.notice),
      sync.error && h("p", { class: "notice alarm", role: "alert", "data-role": "sync-error" }, sync.error));
  }

  const unlinkedNotice = () => h("section", { class: "card", "data-role": "device-unlinked" },
    h("h3", {}, t("devices.unlinkedTitle")),
    h("p", { class: "lead" }, t("devices.unlinkedLead")));
  // What a ready list offers below it: the sync controls, or why this device has none.
  const syncPart = () => d.load === "ready" && (unlinked() ? unlinkedNotice() : syncControls());

  const addButton = () => !unlinked() && h("button", { type: "button", class: "ghost", "data-action": "add-device", onclick: toggleLinking }, t("ui.devices.addADevice"));
  // The list is read again on request: a device linked or unlinked elsewhere shows up once its
  // device list has gone out.
  const refreshButton = () => d.load === "ready" &&
    h("button", { type: "button", class: "ghost", "data-action": "devices-refresh", onclick: () => load() }, t("common.refresh"));

  // The sync facts of this device, when its status is known.
  const syncFacts = (row, label, on, off) => row.self && d.status && [
    typeof d.status.device_id === "string" && d.status.device_id && fact(t("ui.devices.syncId"), d.status.device_id, "sync-id"),
    fact(t(label), t(d.status.enabled === true ? on : off), "sync-state"),
  ];

  function details(row) {
    return h("section", { class: "card", "data-role": "device-details", "data-id": row.id },
      h("dl", { class: "facts" },
        row.platform && fact(t("ui.devices.platform"), row.platform),
        fact(t("ui.devices.role"), t(row.self ? "devices.thisDeviceChip" : "ui.devices.linkedDevice")),
        row.addedAt !== null && linkedAtText(row.addedAt, locale()) && fact(t("devices.added"), linkedAtText(row.addedAt, locale()), "linked-at"),
        fact(t("ui.devices.deviceKey"), row.id),
        syncFacts(row, "ui.devices.multiDeviceSync", "ui.devices.enabled", "ui.devices.offSetARelayInSettings")),
      row.self ? h("p", { class: "notice", "data-role": "self-note" }, t("ui.devices.thisIsTheDeviceYouAre"), " ", t("ui.devices.youCannotUnlinkTheCurrentDevice"))
        : !d.removal && !unlinked() && h("button", { type: "button", class: "danger", "data-action": "remove-device", onclick: () => startRemoval(row) }, t("ui.devices.removeDevice")));
  }

  function pageDetails(row) {
    return h("section", { class: "card", "data-role": "device-details", "data-id": row.id },
      h("dl", { class: "facts" },
        row.platform && fact(t("ui.settingsPage.devicePlatform"), row.platform),
        fact(t("ui.settingsPage.deviceRole"), t(row.self ? "ui.settingsPage.deviceRoleCurrent" : "ui.settingsPage.linkedDevice")),
        !row.self && addedDateText(row.addedAt, locale()) && fact(t("ui.settingsPage.deviceAdded"), addedDateText(row.addedAt, locale()), "linked-at"),
        fact(t(row.self ? "ui.settingsPage.deviceKey" : "ui.settingsPage.devicePublicKey"), row.id),
        syncFacts(row, "ui.settingsPage.deviceSyncFact", "ui.settingsPage.deviceSyncOn", "ui.settingsPage.deviceSyncOff")),
      row.self ? h("p", { class: "note", "data-role": "self-note" }, t("ui.settingsPage.deviceSelfNote"))
        : [h("p", { class: "note" }, t("ui.settingsPage.deviceNoLastSeen")),
          !d.removal && !unlinked() && h("button", { type: "button", class: "danger", "data-action": "remove-device", onclick: () => startRemoval(row) }, t("ui.settingsPage.deviceRevoke"))]);
  }

  const errorPanel = () => d.load === "error" && h("p", { class: "notice alarm", role: "alert", "data-role": "devices-error" }, d.error, " ",
    h("button", { type: "button", class: "ghost", "data-action": "devices-retry", onclick: () => load() }, t("ui.backup.tryAgain")));

  function rowButton(row) {
    const chip = row.self ? t("devices.thisDeviceChip") : t(asPage ? "ui.settingsPage.linkedDevice" : "ui.devices.linked");
    const name = asPage && row.self ? row.platform || row.label : row.label;
    return h("li", {},
      h("button", {
        type: "button", class: `device-row${d.selected === row.id ? " current" : ""}`, "data-role": "device-row", "data-id": row.id, "data-status": row.status,
        onclick: () => select(row.id),
      }, h("span", { class: "row-text" }, h("strong", { "data-role": "device-label" }, name), h("small", {}, asPage ? chip : row.platform)),
      !asPage && h("span", { class: "chip" }, chip)));
  }

  function render() {
    const row = selectedRow();
    const list = d.load === "ready" && (d.rows.length
      ? h("ul", { class: "rows", "data-role": "device-list" }, d.rows.map(rowButton))
      : h("p", { class: "note", "data-role": "devices-empty" }, t("ui.devices.noDevicesAreLinkedYetThis")));
    if (asPage) {
      const sub = d.removal ? removalPanel() : row ? pageDetails(row) : d.explain ? [explanation(), pairingPanel()] : null;
      return put(host, h("div", { class: "devices-body", "data-role": "devices", "data-form": "page" },
        sub ?? [h("p", { class: "lead" }, t("ui.settingsPage.devicesLead")), errorPanel(), d.load === "loading" && h("p", { class: "note" }, t("common.loading")), list,
          h("div", { class: "actions" }, refreshButton(), addButton()), syncPart()]));
    }
    put(host, h("div", { class: "devices-body", "data-role": "devices", "data-form": "section" },
      h("h2", {}, t("settingsTabs.devices")),
      h("p", { class: "lead" }, t("ui.devices.devicesLinkedToThisIdentityAdd")),
      errorPanel(),
      h("h3", {}, t("devices.linkedTitle")),
      d.load === "loading" && h("p", { class: "note" }, t("common.loading")),
      list,
      row && details(row),
      d.removal && removalPanel(),
      syncPart(),
      h("div", { class: "actions" }, refreshButton(), addButton()),
      d.explain && [explanation(), pairingPanel()]));
  }

  // A mirror sync ended in the worker: its sync step published or took up the account's list,
  // or found this device dropped from it.
  let seenSync = events?.get().multidevice ?? null;
  const unsubscribe = events?.subscribe((state) => {
    if (state.multidevice === seenSync) return;
    seenSync = state.multidevice;
    if (alive && d.load === "ready") load({ quiet: true });
  });

  load();
  return {
    back() {
      if (!d.selected && !d.explain && !d.removal) return false;
      if (d.removal && d.removal.phase !== "busy") {
        d.removal = null;
      } else {
        d.selected = null;
        d.explain = false;
        d.removal = null;
      }
      redraw();
      return true;
    },
    destroy: () => {
      alive = false;
      unsubscribe?.();
    },
  };
}
