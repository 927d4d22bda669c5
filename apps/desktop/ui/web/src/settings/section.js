// The settings section: the hub with its links, the privacy switches (written one at a time
// through the adapter's preference queue; fixed when the identity forces them, the token
// requirement always free), the own name and photo, appearance, language, local data with the
// erase confirmation, the hidden entry of the local measurements, and in its right-hand pane
// the devices, backup, notifications, updates, network and route pages.
import "./settings.css";
import { identityLabel as labelOf } from "../frame/model.js";
import {
  centredSquare, createHiddenEntry, cutName, HUB_PAGES, hubHint, pageErrorText, photoLetter, PHOTO_QUALITY, PHOTO_SIZE, privacyChangeAllowed,
  privacySwitches, profileSaveError,
} from "./model.js";
import { createNetworkView } from "./networkView.js";
import { createNotificationsView } from "./notificationsView.js";
import { createRouteView } from "./routeView.js";

// The file as a 256 × 256 JPEG data URL of its largest centred square; null when it is no image.
export async function squarePhoto(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return null;
  }
  const { x, y, size } = centredSquare(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = PHOTO_SIZE;
  canvas.getContext("2d").drawImage(bitmap, x, y, size, size, 0, 0, PHOTO_SIZE, PHOTO_SIZE);
  bitmap.close();
  return canvas.toDataURL("image/jpeg", PHOTO_QUALITY);
}

export function createSettingsSection({
  h, mount, t, i18n, theme, backend, events = null, performance, lazyScreens, roomKind, page = "hub", routeForm = "route", chip, sendStatus, refreshStatus, navigate,
  network = "", onProfileSaved = () => {}, requireToken = { get: () => null, set: () => {} },
}) {
  const ghost = roomKind === "ghost";
  const label = labelOf(roomKind);
  const s = {
    page, returnTo: "hub", routeForm, eraseOpen: false, load: "loading", error: "", prefs: null, cover: false, token: requireToken.get(), writing: new Set(),
    errorLine: "", profile: { name: "", photo: "", busy: false, error: "", saved: "", loaded: false }, wiping: false, erased: false, subTitle: null,
  };
  const hidden = createHiddenEntry();
  const element = h("div", { class: "settings", "data-role": "settings" });
  const views = new Map(); // page -> {element, destroy, back?}
  let alive = true;
  const redraw = () => alive && render();

  async function load() {
    s.load = "loading";
    try {
      s.prefs = await backend.privacyPrefs();
    } catch (error) {
      s.load = "error";
      s.error = pageErrorText(error, t);
      return redraw();
    }
    try {
      s.cover = (await backend.getCoverTraffic()) === true;
    } catch {
      // Shown off.
    }
    s.load = "ready";
    redraw();
  }

  async function loadProfile() {
    Object.assign(s.profile, { error: "", saved: "" });
    try {
      const card = await backend.getProfile();
      s.profile.name = cutName(typeof card?.name === "string" ? card.name : "");
      s.profile.photo = typeof card?.avatar_img === "string" ? card.avatar_img : "";
    } catch (error) {
      s.profile.error = pageErrorText(error, t);
    }
    s.profile.loaded = true;
    redraw();
  }

  // --- switches ------------------------------------------------------------------------------

  // One write at a time per switch; the switch is disabled while its write runs.
  async function write(key, task, apply) {
    if (s.writing.has(key)) return;
    s.writing.add(key);
    s.errorLine = "";
    redraw();
    try {
      apply(await task());
    } catch (error) {
      s.errorLine = pageErrorText(error, t);
    }
    s.writing.delete(key);
    redraw();
  }

  function changeSwitch(key, on) {
    if (key === "require_token") {
      return write(key, () => backend.setRequireToken(on), () => {
        s.token = on;
        requireToken.set(on);
      });
    }
    if (key === "cover_traffic") return write(key, () => backend.setCoverTraffic(on), () => (s.cover = on));
    if (!privacyChangeAllowed(s.prefs, key)) return redraw();
    return write(key, () => backend.updatePrivacyPref(key, on), (prefs) => (s.prefs = prefs));
  }

  const switchInput = (row) => {
    const input = h("input", {
      type: "checkbox", role: "switch", "data-switch": row.key, checked: row.on, disabled: row.disabled || null,
      onchange: (e) => changeSwitch(row.key, e.target.checked),
    });
    // Neither on nor off: a click from here sets it on.
    input.indeterminate = row.unknown === true;
    return input;
  };
  const switchRow = (row) => h("label", { class: `switch-row${row.disabled ? " fixed" : ""}`, "data-row": row.key },
    switchInput(row),
    h("span", { class: "row-text" }, h("strong", {}, t(row.label), row.soon && h("span", { class: "soon" }, ` · ${t("ui.chats.soon")}`)),
      h("small", { "data-role": "hint" }, t(row.hint))));

  // --- navigation ----------------------------------------------------------------------------

  function open(next, { form = null } = {}) {
    if (next === s.page && !form) return;
    if (next === "path") {
      s.returnTo = s.page === "path" ? s.returnTo : s.page;
      if (form) s.routeForm = form;
    }
    dropViews();
    s.page = next;
    s.eraseOpen = false;
    s.subTitle = null;
    s.errorLine = "";
    if (next === "ownprofile") loadProfile();
    redraw();
  }

  function dropViews() {
    for (const view of views.values()) view.destroy?.();
    views.clear();
  }

  // A view of the pane, made once while its page is shown.
  function view(pageId, make) {
    if (!views.has(pageId)) views.set(pageId, make());
    return views.get(pageId).element;
  }

  function moduleView(name) {
    return view(name, () => {
      const host = h("div", { class: "pane-module", "data-module": name });
      const entry = { element: host, controller: null, destroy: () => entry.controller?.destroy?.() };
      lazyScreens[name]().then((module) => {
        if (!alive || views.get(name) !== entry) return;
        entry.controller = module.mount(host, {
          h, mount, t, backend, events, roomKind, asPage: true, identityLabel: label,
          onTitle: (title) => {
            if (s.subTitle !== title) {
              s.subTitle = title;
              redraw();
            }
          },
        });
      }, (error) => mount(host, h("p", { class: "notice alarm", role: "alert" }, pageErrorText(error, t))));
      return entry;
    });
  }

  function back() {
    const entry = views.get(s.page);
    if (entry?.controller?.back?.()) return;
    if (s.page === "path") return open(s.returnTo);
    open("hub");
  }

  // --- pages ---------------------------------------------------------------------------------

  const errorLine = () => h("p", { class: "error-line", role: "alert", "data-role": "settings-error" }, s.errorLine);
  const loadLine = () => s.load === "loading" ? h("p", { class: "note" }, t("common.loading"))
    : s.load === "error" ? h("p", { class: "notice alarm", role: "alert", "data-role": "settings-load-error" }, s.error) : null;

  function hubPage() {
    const c = chip();
    const revealed = hidden.revealed() || performance.enabled();
    return [
      h("h2", {}, t("ui.settingsList.general")),
      h("ul", { class: "rows hub" }, HUB_PAGES.map((row) => {
        const hint = hubHint(row, { ghost, chipText: row.page === "network" ? t(c.text) : "" });
        return h("li", {}, h("button", { type: "button", class: "hub-row", "data-hub": row.page, onclick: () => open(row.page) },
          h("span", { class: "row-text" }, h("strong", {}, t(row.label)), h("small", {}, hint.text ?? t(hint.key)))));
      })),
      h("footer", { class: "hub-foot" },
        h("button", {
          type: "button", class: "product", "data-role": "hidden-entry",
          onclick: () => {
            if (hidden.click(Date.now()) && !revealed) redraw();
          },
        }, t("brand.name")),
        revealed && h("label", { class: "check", "data-role": "perf-entry" },
          h("input", { type: "checkbox", "data-role": "perf-toggle", checked: performance.enabled(), onchange: (e) => (performance.setEnabled(e.target.checked), redraw()) }),
          h("span", { class: "row-text" }, h("strong", {}, t("ui.localPerformance.toggle")), h("small", {}, t("ui.localPerformance.privacy"))))),
    ];
  }

  function privacyPage() {
    return [
      h("h2", {}, t("ui.settingsPage.title")),
      h("p", { class: "lead" }, ghost ? t("ui.settingsPage.leadVazovo") : t("ui.settingsPage.lead", { name: label })),
      errorLine(),
      loadLine(),
      h("div", { class: "switches", "data-role": "privacy-switches" },
        privacySwitches(s.load === "ready" ? s.prefs : null, { ghost, token: s.token, writing: s.writing }).map(switchRow)),
      h("p", { class: "note" }, t("ui.settingsPage.panicHint")),
    ];
  }

  function ownProfilePage() {
    const p = s.profile;
    const picker = h("input", {
      type: "file", accept: "image/*", hidden: true, "data-role": "photo-file",
      onchange: async (e) => {
        const file = e.target.files?.[0];
        if (!file) return;
        const photo = await squarePhoto(file);
        if (photo === null) p.error = t("ui.settingsList.ownProfileUnreadable");
        else Object.assign(p, { photo, error: "", saved: "" });
        redraw();
      },
    });
    const save = async () => {
      if (p.busy) return;
      p.busy = true;
      p.error = "";
      redraw();
      try {
        await backend.setProfile(cutName(p.name.trim()), "nobody", p.photo);
        p.busy = false;
        await loadProfile();
        p.saved = t("ui.settingsList.ownProfileSaved");
        onProfileSaved({ name: p.name, photo: p.photo });
      } catch (error) {
        p.busy = false;
        p.error = profileSaveError(error, t);
      }
      redraw();
    };
    return [
      h("h2", {}, t("ui.settingsList.ownProfile")),
      h("p", { class: "lead" }, t("ui.settingsList.ownProfileLead")),
      h("div", { class: "own-photo", "data-role": "own-photo" },
        p.photo ? h("img", { src: p.photo, alt: t("prefs.profile.avatarAlt"), width: 96, height: 96, "data-role": "photo" })
          : h("span", { class: "letter", "data-role": "photo-letter" }, photoLetter(p.name, label, i18n.currentLanguage()))),
      picker,
      h("div", { class: "actions" },
        h("button", { type: "button", class: "ghost", "data-action": "choose-photo", onclick: () => picker.click() }, t("ui.settingsList.ownProfileChoose")),
        p.photo && h("button", { type: "button", class: "ghost", "data-action": "remove-photo", onclick: () => ((p.photo = ""), (p.saved = ""), redraw()) },
          t("ui.settingsList.ownProfileRemove"))),
      h("label", { class: "label" }, t("ui.settingsList.ownProfileName"),
        h("input", {
          type: "text", class: "field", "data-role": "profile-name", value: p.name,
          oninput: (e) => {
            const cut = cutName(e.target.value);
            if (cut !== e.target.value) e.target.value = cut;
            p.name = cut;
            if (p.saved) {
              p.saved = "";
              element.querySelector("[data-role=profile-saved]")?.replaceChildren();
            }
          },
        })),
      h("p", { class: "error-line", role: "alert", "data-role": "profile-error" }, p.error),
      h("p", { class: "note", role: "status", "data-role": "profile-saved" }, p.saved),
      h("button", { type: "button", class: "primary", "data-action": "save-profile", disabled: p.busy || null, onclick: save }, t("common.save")),
    ];
  }

  function themePage() {
    const current = theme.currentThemeChoice();
    return [
      h("h2", {}, t("ui.settingsPage.appearanceTitle")),
      h("fieldset", { class: "options" }, h("legend", {}, t("ui.settingsPage.themeField")),
        ["dark"].map((id) => h("label", { class: "option" },
          h("input", { type: "radio", name: "theme", value: id, "data-theme-choice": id, checked: current === id, onchange: () => (theme.setThemeChoice(id), redraw()) }),
          t(`theme.${id}`)))),
    ];
  }

  // Each shipped language by its own name and by its name in the other language, each marked
  // with the language it is written in.
  const LANGUAGE_NAMES = { ru: { ru: "Русский", en: "Russian" }, en: { ru: "Английский", en: "English" } };

  function languagePage() {
    const current = i18n.currentLanguage();
    const languages = i18n.shippedLanguages();
    return [
      h("p", { class: "stage" }, t("ui.settingsPage.languageKicker")),
      h("h2", {}, t("ui.settingsPage.languageTitle")),
      h("p", { class: "lead" }, t("ui.settingsPage.languageLead")),
      h("div", { class: "options", role: "radiogroup" }, languages.map((code) => {
        const other = languages.find((l) => l !== code) ?? code;
        return h("button", {
          type: "button", role: "radio", class: `option${current === code ? " current" : ""}`, "data-lang": code, "aria-checked": current === code ? "true" : "false",
          onclick: () => i18n.setLanguage(code),
        }, h("strong", { lang: code }, LANGUAGE_NAMES[code]?.[code] ?? code), h("small", { lang: other }, LANGUAGE_NAMES[code]?.[other] ?? code), h("span", { class: "code" }, code.toUpperCase()));
      })),
      h("p", { class: "note" }, t("ui.settingsPage.languageNote")),
    ];
  }

  async function wipe() {
    if (s.wiping) return;
    s.wiping = true;
    s.errorLine = "";
    redraw();
    try {
      await backend.wipeData(true, true, true, false);
      s.erased = true;
      s.eraseOpen = false;
    } catch (error) {
      s.errorLine = pageErrorText(error, t);
    }
    s.wiping = false;
    redraw();
  }

  function localDataPage() {
    return [
      h("h2", {}, t("ui.settingsList.localData")),
      errorLine(),
      switchRow({ key: "cover_traffic", label: "prefs.network.cover", hint: "prefs.network.coverHint", on: s.cover, disabled: s.writing.has("cover_traffic") }),
      h("section", { class: "card", "data-role": "wipe" },
        h("h3", {}, t("prefs.wipe.title")),
        h("p", { "data-role": "wipe-text" }, t(s.erased ? "prefs.wipe.done" : "ui.prefs.removesMessagesContactsAndGroupsFrom")),
        h("button", { type: "button", class: "danger", "data-action": "wipe", disabled: s.wiping || null, onclick: () => ((s.eraseOpen = true), redraw()) },
          t(s.wiping ? "prefs.wipe.wiping" : "prefs.wipe.action"))),
      s.eraseOpen && h("div", { class: "sheet-backdrop" },
        h("section", { class: "card sheet", role: "dialog", "aria-modal": "true", "data-role": "wipe-confirm" },
          h("h2", {}, t("ui.settingsPage.wipeTitle")),
          h("p", { class: "lead" }, t("ui.settingsPage.wipeLead")),
          h("dl", { class: "facts" },
            h("dt", {}, t("ui.settingsPage.wipeIdentity")), h("dd", {}, label),
            h("dt", {}, t("ui.settingsPage.wipeWallet")), h("dd", {}, t("ui.settingsPage.wipeWalletKept"))),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "danger", "data-action": "wipe-confirm", disabled: s.wiping || null, onclick: wipe }, t("ui.settingsPage.wipeConfirm")),
            h("button", { type: "button", class: "ghost", "data-action": "wipe-cancel", disabled: s.wiping || null, onclick: () => ((s.eraseOpen = false), redraw()) },
              t("common.cancel"))))),
    ];
  }

  function routePage() {
    return view("path", () => createRouteView({
      h, mount, t, i18n, backend, roomKind, form: s.routeForm, identityLabel: label, status: sendStatus, refreshStatus,
      openNetwork: () => open("network"), back,
    }));
  }

  function pane() {
    switch (s.page) {
      case "privacy": return privacyPage();
      case "ownprofile": return ownProfilePage();
      case "theme": return themePage();
      case "language": return languagePage();
      case "device": return localDataPage();
      case "notifications":
      case "updates":
        return view(s.page, () => createNotificationsView({ h, mount, t, i18n, backend, roomKind, form: s.page }));
      case "devices":
      case "backup": {
        const title = t(s.page === "devices" ? "ui.settingsList.devices" : "ui.settingsList.backups");
        return [
          h("header", { class: "pane-head" },
            s.subTitle !== null && h("button", { type: "button", class: "ghost back", "data-action": "pane-back", onclick: back }, t("ui.settingsList.back")),
            h("h2", { "data-role": "pane-title" }, s.subTitle ?? title)),
          moduleView(s.page),
        ];
      }
      case "path": return routePage();
      case "network":
        return view("network", () => createNetworkView({ h, mount, t, i18n, backend, roomKind, network, openRoute: () => open("path") }));
      default: return hubPage();
    }
  }

  function chipButton() {
    const c = chip();
    return h("button", { type: "button", class: `chip ${c.tone}`, "data-role": "settings-chip", onclick: () => open("path", { form: "connection" }) },
      h("span", { class: "dot", "aria-hidden": "true" }), t(c.text));
  }

  function render() {
    const link = (row) => h("button", {
      type: "button", class: `nav${s.page === row.page ? " current" : ""}`, "data-link": row.page, "aria-current": s.page === row.page ? "page" : null,
      onclick: () => open(row.page),
    }, t(row.label));
    const general = [{ page: "hub", label: "ui.settingsList.general" }, ...HUB_PAGES.filter((r) => r.group === "general")];
    mount(element,
      h("nav", { class: "settings-nav", "aria-label": t("nav.settings") },
        h("h1", {}, t("nav.settings")),
        h("p", { class: "note" }, t("ui.settingsList.identityOf", { name: label })),
        chipButton(),
        h("div", { class: "group" }, general.map(link)),
        h("div", { class: "group" }, h("h2", {}, t("ui.settingsList.application")), HUB_PAGES.filter((r) => r.group === "application").map(link))),
      h("section", { class: "settings-pane", "data-page": s.page }, pane()));
  }

  const unsubscribe = i18n.subscribe(redraw);
  render();
  load();
  if (s.page === "ownprofile") loadProfile();
  return {
    element,
    // Redraws what depends on the frame's status (the chip, the hub's network hint, the
    // connection page), leaving the fields of the other pages as they are.
    refresh: () => {
      if (!alive) return;
      if (s.page === "hub") return render();
      element.querySelector("[data-role=settings-chip]")?.replaceWith(chipButton());
      views.get("path")?.refresh?.();
    },
    destroy() {
      alive = false;
      unsubscribe();
      dropViews();
    },
  };
}
