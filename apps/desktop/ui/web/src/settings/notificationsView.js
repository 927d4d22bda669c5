// The notifications and updates views: the notification-content switch written through the
// adapter's preference queue, provider push (off), the delivery options while the app is
// closed (only "off" is available) and the version report. `form`: "section" (two tabs),
// "notifications" or "updates" (the settings' single pages).

import { clockTime } from "../format.js";
import { errorText } from "../frame/model.js";
import { pageErrorText } from "./model.js";
import { answeredCheck, failedCheck, updateSummary, versionText, REQUIRED_OPERATORS, REQUIRED_SIGNATURES } from "./updates.js";

const DELIVERY = Object.freeze([
  { id: "off", available: true, title: "ui.notifDelivery.off", text: "ui.notifDelivery.offText" },
  { id: "wake_server", available: false, title: "ui.notifDelivery.wakeServer", text: "ui.notifDelivery.wakeServerText" },
  { id: "android_google", available: false, title: "ui.notifDelivery.androidGoogle", text: "ui.notifDelivery.androidGoogleText" },
]);

// The delivery choice after choosing `option`: only an available option is taken.
export const chooseDelivery = (current, option) => (DELIVERY.some((d) => d.id === option && d.available) ? option : current);

const errorOf = (error, t) => pageErrorText(error, t, { locked: "ui.notif.unlockTheProfileToChangeThis" });

export function createNotificationsView({ h, mount, t, i18n, backend, roomKind, form }) {
  const ghost = roomKind === "ghost";
  const n = {
    tab: form === "updates" ? "updates" : "notifications", load: "loading", prefs: null, error: "", writing: false, delivery: "off",
    check: { phase: "idle", version: "", buildId: "", at: null, error: "" },
  };
  const element = h("section", { class: "notifications-view", "data-role": "notifications-view", "data-form": form });
  let alive = true;
  const redraw = () => alive && render();

  async function loadPrefs() {
    n.load = "loading";
    try {
      n.prefs = await backend.privacyPrefs();
      n.load = "ready";
      n.error = "";
    } catch (error) {
      n.prefs = null;
      n.load = "error";
      n.error = errorText(error) === "" ? "" : errorOf(error, t);
    }
    redraw();
  }

  async function checkVersion() {
    if (n.check.phase === "checking") return;
    n.check = { ...n.check, phase: "checking" };
    redraw();
    try {
      n.check = answeredCheck(await backend.appStatus(), Date.now());
    } catch (error) {
      n.check = failedCheck(n.check, error, t);
    }
    redraw();
  }

  async function setContent(on) {
    if (n.writing || !n.prefs || typeof n.prefs.user !== "object" || n.prefs.user === null) return redraw();
    n.writing = true;
    n.error = "";
    redraw();
    try {
      n.prefs = await backend.setPrivacyPrefs({ ...n.prefs.user, notif_content: on });
    } catch (error) {
      n.error = errorOf(error, t);
    }
    n.writing = false;
    redraw();
  }

  function contentSwitch() {
    if (n.load === "error" || (n.load === "ready" && !n.prefs?.effective)) {
      return h("p", { class: "notice alarm", "data-role": "notif-unavailable" }, t("ui.notif.notificationPreferencesAreUnavailable"), " ",
        n.error || t("ui.notif.openTheAppAndUnlockYour"));
    }
    if (n.load !== "ready") return h("p", { class: "note" }, t("common.loading"));
    const forced = n.prefs.forced === true;
    return h("label", { class: "switch-row" },
      h("input", {
        type: "checkbox", role: "switch", "data-switch": "notif_content", checked: n.prefs.effective.notif_content === true,
        disabled: forced || n.writing || null, onchange: (e) => setContent(e.target.checked),
      }),
      h("span", { class: "row-text" }, h("strong", {}, t("ui.settingsPage.notificationsContent")),
        h("small", { "data-role": "hint" }, t(forced ? "ui.notif.lockedOffInVazovoForMaximum" : "ui.settingsPage.notificationsContentHint"))));
  }

  function deliveryOptions() {
    const options = ghost ? DELIVERY.filter((d) => d.available) : DELIVERY;
    const current = DELIVERY.find((d) => d.id === n.delivery);
    return h("fieldset", { class: "options", "data-role": "delivery" },
      h("legend", {}, t("ui.notifDelivery.title")),
      h("p", { class: "lead" }, t("ui.notifDelivery.lead")),
      h("p", { class: "note", "data-role": "delivery-summary" }, `${t("ui.notifDelivery.title")} · ${t(current.title)}`),
      options.map((d) => h("label", { class: "option" },
        h("input", {
          type: "radio", name: "notif-delivery", value: d.id, "data-option": d.id, checked: n.delivery === d.id, disabled: !d.available || null,
          onchange: () => ((n.delivery = chooseDelivery(n.delivery, d.id)), redraw()),
        }),
        h("span", { class: "row-text" }, h("strong", {}, t(d.title), !d.available && ` · ${t("ui.chats.soon")}`), h("small", {}, t(d.text))))));
  }

  function notificationsTab() {
    return [
      form !== "section" && h("h2", {}, t("ui.settingsPage.notificationsTitle")),
      h("p", { class: "error-line", role: "alert", "data-role": "notif-error" }, n.load === "ready" ? n.error : ""),
      contentSwitch(),
      !ghost && h("div", { class: "card", "data-role": "provider-push" },
        h("h3", {}, t("ui.notif.providerPush")),
        h("p", {}, t("ui.notif.offInAppDeliveryOnly")),
        h("p", { class: "note" }, t("ui.notif.providerPushIsOffEnablingIt"))),
      deliveryOptions(),
    ];
  }

  function updatesSection() {
    const c = n.check;
    const summary = updateSummary(c, t);
    const fact = (label, value, role) => [h("dt", {}, label), h("dd", { "data-role": role }, value)];
    return [
      h("h3", { "data-role": "update-summary" }, summary.title),
      h("p", { class: "notice", "data-role": "update-notice" }, summary.notice),
      h("dl", { class: "facts" },
        fact(t("ui.updates.runningVersion"), versionText(c.version, t), "version"),
        fact(t("ui.updates.build"), c.buildId || t("ui.updates.unknown"), "build"),
        fact(t("ui.updates.validDistinctSignatures"), `0 / ${REQUIRED_SIGNATURES}`, "signatures"),
        fact(t("ui.updates.agreeingIndependentOperators"), `0 / ${REQUIRED_OPERATORS}`, "operators"),
        fact(t("ui.updates.signedManifestSource"), t("ui.updates.notConfigured"), "manifest"),
        fact(t("ui.updates.theCoreAnswered"), c.at ? clockTime(c.at, i18n.currentLanguage()) : t("ui.updates.notAskedYet"), "answered-at")),
      h("button", { type: "button", class: "ghost", "data-action": "check-version", disabled: c.phase === "checking" || null, onclick: checkVersion },
        t("ui.updates.checkAgain")),
    ];
  }

  function updatesPage() {
    const c = n.check;
    return [
      h("h2", {}, t("ui.settingsPage.updatesTitle")),
      h("p", { class: "lead" }, t("ui.settingsPage.updatesLead")),
      h("dl", { class: "facts" },
        h("dt", {}, t("ui.settingsPage.updatesVersion")),
        h("dd", { "data-role": "version" }, c.phase === "checking" ? t("ui.updates.askingTheCore") : `${versionText(c.version, t)} · ${c.buildId || t("ui.updates.unknown")}`),
        h("dt", {}, t("ui.settingsPage.updatesInstall")), h("dd", {}, t("ui.settingsPage.updatesInstallUnavailable"))),
      h("p", { class: "note", "data-role": "update-notice" }, updateSummary(c, t).notice),
      h("button", { type: "button", class: "ghost", "data-action": "check-version", disabled: c.phase === "checking" || null, onclick: checkVersion },
        t("ui.updates.checkAgain")),
    ];
  }

  function render() {
    if (form === "notifications") return mount(element, notificationsTab());
    if (form === "updates") return mount(element, updatesPage());
    const tab = (id, label) => h("button", {
      type: "button", role: "tab", class: `tab${n.tab === id ? " current" : ""}`, "data-tab": id, "aria-selected": n.tab === id ? "true" : "false",
      onclick: () => ((n.tab = id), redraw()),
    }, t(label));
    mount(element,
      h("h2", {}, t("ui.notif.notificationsUpdates")),
      h("div", { class: "tabs", role: "tablist", "aria-label": t("ui.notif.sections") }, tab("notifications", "nav.notifications"), tab("updates", "ui.settingsList.updates")),
      n.tab === "notifications" ? notificationsTab() : updatesSection());
  }

  render();
  if (form !== "updates") loadPrefs();
  if (form !== "notifications") checkVersion();
  return { element, destroy: () => (alive = false) };
}
