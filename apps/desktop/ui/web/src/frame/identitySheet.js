// The identity sheet: the identities of the machine with their state, switching to one, the
// own card, adding an identity and the lock. The frame owns the switching; the sheet only shows
// and reports choices.

import { activeEntry, entryLabel, identityEntries } from "./identities.js";
import { identityLabel } from "./model.js";

export function showIdentitySheet({ host, h, mount, t, i18n, backend, frameKind, busy, onChoose, onMyCard, onAdd, onLock, onClose }) {
  let list = [];
  let loaded = false;
  const labelOf = (kind) => identityLabel(kind, t);
  const dateOf = (secs) =>
    new Intl.DateTimeFormat(i18n.currentLanguage(), { day: "numeric", month: "short", year: "numeric" }).format(new Date(secs * 1000));

  const close = () => {
    document.removeEventListener("keydown", onKey);
    mount(host);
    onClose();
  };
  const onKey = (e) => {
    if (e.key === "Escape") close();
  };
  document.addEventListener("keydown", onKey);

  const read = () =>
    backend.listProfiles().then(
      (answer) => ((list = Array.isArray(answer) ? answer : []), (loaded = true), render()),
      () => ((list = []), (loaded = true), render()),
    );

  function render() {
    const entries = loaded && list.length === 0 ? [] : identityEntries(list, frameKind);
    const active = entries.length ? activeEntry(entries) : null;
    const activeProtected = list.some((p) => p && p.active === true && p.password_protected === true);
    const rows = entries.length
      ? entries.map((e) => {
        const created = e.showCreated ? t("ui.identitySheet.createdOn", { date: dateOf(e.created) }) : "";
        const detail = [t(e.detail), created].filter(Boolean).join(" · ");
        return h("button", {
          type: "button", class: `row${e === active ? " current" : ""}`, "data-role": "identity-row", "data-id": e.id,
          "aria-current": e === active ? "true" : null, disabled: busy(),
          onclick: () => {
            close();
            if (e !== active) onChoose(e, labelOf);
          },
        }, h("span", { class: `icon ${e.kind}`, "aria-hidden": "true" }, e.kind === "ghost" ? "" : "T"),
        h("span", { class: "row-text" }, h("strong", {}, entryLabel(e, labelOf)), h("small", {}, detail)),
        e.locked && h("span", { class: "lock-sign", role: "img", "aria-label": t("ui.copy.shell.protected") }));
      })
      : [h("button", { type: "button", class: "row", "data-role": "identity-retry", onclick: read },
        h("span", { class: "row-text" }, h("strong", {}, t("ui.identitySheet.listUnavailable")), h("small", {}, t("ui.identitySheet.listUnavailableHint"))))];
    const item = (action, title, hint, onclick, disabled = false) =>
      h("button", { type: "button", class: "row", "data-action": action, disabled, onclick },
        h("span", { class: "row-text" }, h("strong", {}, title), h("small", {}, hint)));
    mount(host, h("div", { class: "sheet-backdrop", onclick: (e) => e.target === e.currentTarget && close() },
      h("section", { class: "card sheet", role: "dialog", "aria-modal": "true", "data-screen": "identity-sheet" },
        h("header", { class: "sheet-head" }, h("h2", {}, t("ui.identitySheet.title")),
          h("button", { type: "button", class: "link", "data-action": "close", "aria-label": t("common.cancel"), onclick: close }, "✕")),
        h("div", { class: "rows" }, rows),
        item("my-card", t("ui.identitySheet.myCard"), t("ui.identitySheet.myCardHint"), () => (close(), onMyCard())),
        item("add-identity", t("ui.identitySheet.createOrRestore"), t("ui.identitySheet.createOrRestoreHint"), () => (close(), onAdd()), busy()),
        item("lock", t("ui.identitySheet.lock"),
          activeProtected ? `${t("ui.launcher.biometricsSoon")} · ${t("ui.identitySheet.lockOrPassword")}` : t("ui.identitySheet.lockNeedsPassword"),
          () => (close(), onLock()), !activeProtected))));
  }

  render();
  read();
}
