// The backup screen, loaded on demand: writes the open identity's data into a password-protected
// .tavbak file through the save dialog and imports such a file into the open identity (then the
// page reloads), once the core has opened it with its password and shown what it holds. Two forms with one logic: the backup section (tabs) and the settings page
// (sub-pages whose title the settings show).
import "./BackupAdapter.css";
import { errorText, identityLabel as labelOf, roomKindOf, shownError } from "../frame/model.js";
import { enterSubmits, onEnter } from "../lib/dom.js";
import {
  BACKUP_DEFAULT_PATH, BACKUP_EXTENSION, backupBack, backupContents, backupRefusal, creationPasswordOk, displayName, generatedBackupName, lastSegment,
} from "./backupModel.js";

const PAGE_TITLES = Object.freeze({
  create: "ui.settingsPage.backupCreateTitle", pick: "ui.backup.importABackup", review: "ui.settingsPage.backupReviewTitle",
  done: "ui.settingsPage.backupDoneTitle", error: "ui.settingsPage.backupErrorTitle",
});

// `options`: {h, mount, t, backend, roomKind, asPage, onTitle, identityLabel, reload}.
export function mount(host, { h, mount: put, t, backend, roomKind, asPage = false, onTitle = () => {}, identityLabel = "", reload = () => location.reload() }) {
  host.classList.add("backup-screen");
  const ghost = roomKind === "ghost";
  const b = {
    network: "", view: "overview", busy: null, flash: null, password: "", passwordAgain: "", passwordError: "", dialog: null, reveal: false,
    candidate: null, importPassword: "", importError: "", saved: null,
  };
  let alive = true;
  const redraw = () => alive && render();
  const filter = () => [{ name: t("ui.backup.tavrinBackup"), extensions: [BACKUP_EXTENSION] }];
  // The one place where a refusal becomes the page's words.
  const failure = (error) => {
    const text = errorText(error);
    if (text === "outside-shell") return t("ui.backup.availableOnlyInsideTheDesktopApp");
    const refusal = backupRefusal(text);
    return refusal ? t(refusal.key, refusal.values) : shownError(error);
  };

  backend.listProfiles().then((list) => {
    const active = Array.isArray(list) ? list.find((p) => p && p.active === true) : null;
    b.network = typeof active?.network === "string" ? active.network : "";
    redraw();
  }, () => {});

  const go = (view) => {
    b.view = view;
    if (asPage) onTitle(PAGE_TITLES[view] ? t(PAGE_TITLES[view]) : null);
    redraw();
  };

  // The password is asked twice: a backup sealed with a mistyped one could never be opened.
  function creationRefusal(password, again) {
    if (!creationPasswordOk(password)) return t("prefs.backup.pwTooShort");
    if (again !== password) return t("ui.onb.passwordsDoNotMatch");
    return "";
  }

  async function create(password, again) {
    if (b.busy) return false;
    const refusal = creationRefusal(password, again);
    if (refusal) {
      b.passwordError = refusal;
      redraw();
      return false;
    }
    b.passwordError = "";
    b.flash = null;
    let path = null;
    try {
      path = await backend.iosBackupExportPath(generatedBackupName(new Date()));
    } catch {
      path = null;
    }
    if (typeof path !== "string" || path === "") {
      path = await backend.saveDialog({ defaultPath: BACKUP_DEFAULT_PATH, filters: filter() });
    }
    if (!path) return redraw(), false;
    b.busy = "create";
    redraw();
    let created = false;
    try {
      await backend.createBackup(path, password);
      const name = await displayName(backend, path);
      b.saved = { path, name };
      b.flash = { kind: "done", text: `${t("ui.backup.savedTo")}${name}` };
      created = true;
    } catch (error) {
      b.flash = { kind: "error", text: failure(error) };
    }
    b.busy = null;
    redraw();
    return created;
  }

  async function chooseFile() {
    if (b.busy === "restore" || b.busy === "inspect") return;
    const picked = await backend.openDialog({ filters: filter() });
    if (!picked) return;
    try {
      const staged = await backend.iosStagePickedBackup(picked);
      const path = typeof staged === "string" && staged !== "" ? staged : picked;
      b.candidate = { path, label: await displayName(backend, path), reviewed: false };
    } catch (error) {
      b.flash = { kind: "error", text: failure(error) };
    }
    redraw();
  }

  // The core opens the file with the password and answers what it holds, or refuses it as
  // importing it would be refused (a wrong password, another identity's file); nothing is
  // imported yet.
  async function review(password) {
    if (!b.candidate || b.busy) return false;
    if (password === "") {
      b.importError = t("ui.backup.enterAPassword");
      redraw();
      return false;
    }
    const candidate = b.candidate;
    b.importError = "";
    b.flash = null;
    b.busy = "inspect";
    redraw();
    let reviewed = false;
    try {
      const contents = backupContents(await backend.inspectBackup(candidate.path, password, b.network || "testnet"));
      if (!contents) throw new Error(t("ui.backup.somethingWentWrong"));
      b.importPassword = password;
      b.candidate = { ...candidate, reviewed: true, contents };
      reviewed = true;
    } catch (error) {
      b.importError = failure(error);
    }
    b.busy = null;
    redraw();
    return reviewed;
  }

  async function restore() {
    if (b.busy || !b.candidate?.reviewed) return;
    b.flash = null;
    b.busy = "restore";
    redraw();
    try {
      await backend.restoreProfile(b.candidate.path, b.importPassword, b.network || "testnet");
    } catch (error) {
      b.flash = { kind: "error", text: failure(error) };
      b.busy = null;
      if (asPage) go("error");
      else redraw();
      return;
    }
    reload();
  }

  const flashLine = () => b.flash && h("p", {
    class: `notice${b.flash.kind === "error" ? " alarm" : ""}`, role: b.flash.kind === "error" ? "alert" : "status", "data-role": "backup-flash", "data-kind": b.flash.kind,
  }, b.flash.text);
  const fact = (label, value) => [h("dt", {}, t(label)), h("dd", {}, t(value))];
  // What the core read in the reviewed file.
  const contentsFacts = (c) => [
    h("dt", {}, t("ui.settingsPage.backupReviewIdentity")),
    h("dd", { "data-role": "backup-identity" }, t("ui.backup.openIdentity", { kind: labelOf(roomKindOf(c.accountKind)), address: c.address })),
    h("dt", {}, t("ui.backup.network")), h("dd", { "data-role": "backup-file-network" }, c.network),
    h("dt", {}, t("ui.backup.made")), h("dd", { "data-role": "backup-made" }, c.made),
    h("dt", {}, t("ui.backup.holds")),
    h("dd", { "data-role": "backup-holds" }, c.empty ? t("ui.backup.holdsNothing") : t("ui.backup.holdsCounts", c.counts)),
  ];
  const field = (role, label, value, oninput, type = "password") => h("label", { class: "label" }, t(label),
    h("input", { type, class: "field", "data-role": role, value, autocomplete: "off", oninput: (e) => oninput(e.target.value) }));

  // --- section form --------------------------------------------------------------------------

  function stateLine() {
    const key = b.busy === "create" ? "ui.backup.creatingBackup" : b.busy === "restore" ? "ui.backup.restoring" : b.busy === "inspect" ? "ui.backup.checking"
      : b.flash?.kind === "done" ? "ui.backup.backupCreated" : b.flash?.kind === "error" ? "ui.backup.somethingWentWrong" : null;
    return key && h("p", { class: "state", "data-role": "backup-state" }, t(key), b.flash && ` · ${b.flash.text}`);
  }

  function passwordDialog() {
    const d = b.dialog;
    if (!d) return null;
    const close = () => ((b.dialog = null), (b.reveal = false), redraw());
    const submit = async () => {
      const value = d.value;
      if (d.mode === "create") {
        if (creationRefusal(value, d.again)) return create(value, d.again);
        b.dialog = null;
        redraw();
        await create(value, d.again);
      } else if (await review(value)) {
        b.dialog = null;
        redraw();
      }
    };
    return h("div", { class: "sheet-backdrop" },
      h("section", { class: "card sheet", role: "dialog", "aria-modal": "true", "data-role": "backup-password-dialog" },
        h("h2", {}, t("backup.importPwPlaceholder")),
        h("p", { class: "lead" }, t(d.mode === "create" ? "ui.backup.atLeast8CharactersThisPassword" : "ui.backup.enterThePasswordThisBackupWas")),
        h("input", {
          type: b.reveal ? "text" : "password", class: "field", "data-role": "backup-password", value: d.value, autocomplete: "off",
          "aria-label": t("backup.importPwPlaceholder"), oninput: (e) => (d.value = e.target.value), onkeydown: onEnter(submit),
        }),
        d.mode === "create" && h("input", {
          type: b.reveal ? "text" : "password", class: "field", "data-role": "backup-password-again", value: d.again, autocomplete: "off",
          "aria-label": t("ui.onb.gate.repeatPassword"), placeholder: t("ui.onb.gate.repeatPassword"),
          oninput: (e) => (d.again = e.target.value), onkeydown: onEnter(submit),
        }),
        h("label", { class: "check" }, h("input", { type: "checkbox", checked: b.reveal, onchange: (e) => ((b.reveal = e.target.checked), redraw()) }),
          t("unlock.showPassword")),
        h("p", { class: "error-line", role: "alert" }, d.mode === "create" ? b.passwordError : b.importError),
        h("div", { class: "actions" },
          h("button", { type: "button", class: "primary", "data-action": "backup-dialog-continue", disabled: b.busy ? true : null, onclick: submit }, t("common.continue")),
          h("button", { type: "button", class: "ghost", "data-action": "backup-dialog-cancel", onclick: close }, t("common.cancel")))));
  }

  function sectionForm() {
    const tab = (id, label) => h("button", {
      type: "button", role: "tab", class: `tab${b.view === id ? " current" : ""}`, "data-tab": id, disabled: b.busy ? true : null,
      onclick: () => ((b.flash = null), (b.view = id), redraw()),
    }, t(label));
    const body = b.view === "create" ? [
      h("dl", { class: "facts" },
        fact("ui.backup.encryption", "ui.backup.passwordEncryptedTavbakFile"), fact("ui.backup.antiRollback", "ui.backup.anAntiRollbackEpochIsEmbedded"),
        fact("ui.backup.secrets", "ui.backup.noPhraseKeysOrSpendingAuthority"),
        fact("ui.backup.scope", ghost ? "ui.backup.vazovoLocalOnlyMessagingOnly" : "ui.backup.thisIdentityOnly")),
      !b.busy && h("div", { class: "actions" },
        h("button", { type: "button", class: "primary", "data-action": "backup-create", onclick: () => ((b.dialog = { mode: "create", value: "", again: "" }), (b.passwordError = ""), redraw()) },
          t("ui.backup.createBackup")),
        h("button", { type: "button", class: "ghost", onclick: () => ((b.view = "overview"), redraw()) }, t("common.cancel"))),
    ] : b.view === "pick" ? [
      b.candidate && h("p", { "data-role": "backup-candidate" }, b.candidate.label),
      b.candidate?.reviewed && h("dl", { class: "facts" }, contentsFacts(b.candidate.contents)),
      h("div", { class: "actions" },
        b.busy !== "restore" && b.busy !== "inspect" && h("button", { type: "button", class: "ghost", "data-action": "backup-choose", onclick: chooseFile }, t("ui.backup.chooseFile")),
        b.candidate && !b.candidate.reviewed && !b.busy && h("button", {
          type: "button", class: "primary", "data-action": "backup-review", onclick: () => ((b.dialog = { mode: "restore", value: "" }), (b.importError = ""), redraw()),
        }, t("ui.backup.reviewEnterPassword")),
        b.candidate?.reviewed && !b.busy && h("button", { type: "button", class: "primary", "data-action": "backup-confirm", onclick: restore }, t("backup.importConfirmBtn"))),
    ] : [
      h("dl", { class: "facts" },
        fact("ui.backup.format", "ui.backup.tavbakV2Encrypted"), fact("ui.backup.included", "ui.backup.messagesContactsBlocksSettings"),
        fact("ui.backup.neverIncluded", "ui.backup.recoveryPhrasePrivateKeysSpendingAuthority"), fact("ui.backup.antiRollback", "ui.backup.anOlderEpochIsRejectedOn"),
        b.network && [h("dt", {}, t("ui.backup.network")), h("dd", { "data-role": "backup-network" }, b.network)]),
      h("h3", {}, t("ui.backup.backupEpochs")),
      h("p", { class: "note" }, t("ui.backup.noBackupEpochsAreRecordedOn")),
      h("p", { class: "notice" }, h("strong", {}, t("ui.backup.seedlessByDesign")), " ", t("ui.backup.theBackupNeverContainsYourRecovery"),
        ghost && ` ${t("ui.backup.vazovoHasNoWalletItsBackup")}`),
    ];
    return [
      h("h2", {}, t("nav.backup")),
      h("div", { class: "tabs", role: "tablist" }, tab("overview", "backup.tabOverview"), tab("create", "backup.tabCreate"), tab("pick", "backup.tabImport")),
      stateLine(),
      b.flash?.kind === "error" && h("button", { type: "button", class: "ghost", "data-action": "backup-retry", onclick: () => ((b.flash = null), redraw()) }, t("ui.backup.tryAgain")),
      body,
      passwordDialog(),
    ];
  }

  // --- page form -----------------------------------------------------------------------------

  function reset() {
    Object.assign(b, { password: "", passwordAgain: "", passwordError: "", candidate: null, importPassword: "", importError: "", flash: null });
    go("overview");
  }

  function pageForm() {
    const boundary = () => h("p", { class: "notice" }, h("strong", {}, t("ui.settingsPage.backupBoundaryTitle")), " ", t("ui.settingsPage.backupBoundary"),
      ghost && ` ${t("ui.backup.vazovoHasNoWalletItsBackup")}`);
    switch (b.view) {
      case "create":
        return h("div", { class: "backup-form", onkeydown: enterSubmits("[data-action=backup-save]") },
          h("p", { class: "lead" }, t("ui.settingsPage.backupCreateLead")),
          field("backup-password", "ui.settingsPage.backupCreatePw", b.password, (v) => ((b.password = v), (b.passwordError = ""))),
          field("backup-password-again", "ui.onb.gate.repeatPassword", b.passwordAgain, (v) => ((b.passwordAgain = v), (b.passwordError = ""))),
          h("p", { class: "error-line", role: "alert", "data-role": "backup-password-error" }, b.passwordError),
          flashLine(),
          h("div", { class: "actions" },
            h("button", {
              type: "button", class: "primary", "data-action": "backup-save", disabled: b.busy ? true : null,
              onclick: async () => {
                if (await create(b.password, b.passwordAgain)) {
                  b.password = b.passwordAgain = "";
                  go("done");
                }
              },
            }, t(b.busy === "create" ? "ui.backup.creatingBackup" : "ui.settingsPage.backupChooseLocation")),
            h("button", { type: "button", class: "ghost", disabled: b.busy ? true : null, onclick: reset }, t("common.cancel"))));
      case "done":
        return [
          h("p", { class: "lead", "data-role": "backup-done-name" }, lastSegment(b.saved?.name ?? "")),
          h("p", {}, t("ui.settingsPage.backupDoneWhere", { path: b.saved?.path ?? "" })),
          h("p", { class: "note" }, t("ui.settingsPage.backupDoneWhat", { name: identityLabel })),
          h("button", { type: "button", class: "ghost", "data-action": "backup-done-back", onclick: reset }, t("ui.settingsPage.backupDoneBack")),
        ];
      case "pick":
        return h("div", { class: "backup-form", onkeydown: enterSubmits("[data-action=backup-review]") },
          h("button", {
            type: "button", class: "field file", "data-role": "backup-file", onclick: chooseFile,
          }, h("span", { class: "label" }, t("ui.settingsPage.backupImportFile")), b.candidate ? b.candidate.label : t("ui.settingsPage.backupNoFile")),
          field("backup-restore-password", "ui.settingsPage.backupImportPw", b.importPassword, (v) => ((b.importPassword = v), (b.importError = ""))),
          h("p", { class: "note" }, t("ui.settingsPage.backupImportNote")),
          h("p", { class: "error-line", role: "alert", "data-role": "backup-restore-error" }, b.importError),
          flashLine(),
          h("div", { class: "actions" },
            h("button", {
              type: "button", class: "primary", "data-action": "backup-review", disabled: b.busy ? true : null,
              onclick: async () => {
                if (!b.candidate) {
                  b.importError = t("ui.settingsPage.backupNoFile");
                  return redraw();
                }
                if (await review(b.importPassword)) go("review");
              },
            }, t(b.busy === "inspect" ? "ui.backup.checking" : "ui.settingsPage.backupReview")),
            h("button", { type: "button", class: "ghost", disabled: b.busy ? true : null, onclick: reset }, t("common.cancel"))));
      case "review":
        return [
          h("dl", { class: "facts" },
            h("dt", {}, t("ui.settingsPage.backupReviewFile")), h("dd", { "data-role": "backup-candidate" }, b.candidate?.label ?? ""),
            b.candidate?.contents && contentsFacts(b.candidate.contents)),
          flashLine(),
          b.busy === "restore" && h("p", { class: "state", "data-role": "backup-state" }, t("ui.backup.restoring")),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "primary", "data-action": "backup-confirm", disabled: b.busy ? true : null, onclick: restore }, t("backup.importBtn")),
            h("button", { type: "button", class: "ghost", disabled: b.busy ? true : null, onclick: reset }, t("common.cancel"))),
        ];
      case "error":
        return [
          h("p", { class: "notice alarm", role: "alert", "data-role": "backup-error" }, b.flash?.text ?? ""),
          h("p", { class: "note" }, t("ui.settingsPage.backupErrorHint")),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "primary", "data-action": "backup-choose-another", onclick: () => ((b.flash = null), go("pick")) }, t("ui.settingsPage.backupErrorChooseAnother")),
            h("button", { type: "button", class: "ghost", onclick: reset }, t("common.cancel"))),
        ];
      default:
        return [
          h("h2", {}, t("ui.settingsPage.backupTitle")),
          h("p", { class: "lead" }, t("ui.settingsPage.backupLead")),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "primary", "data-action": "backup-create", onclick: () => go("create") }, t("ui.backup.createBackup")),
            h("button", { type: "button", class: "ghost", "data-action": "backup-restore", onclick: () => go("pick") }, t("ui.settingsPage.backupImport"))),
          flashLine(),
          boundary(),
        ];
    }
  }

  function render() {
    put(host, h("div", { class: "backup-body", "data-role": "backup", "data-view": b.view, "data-form": asPage ? "page" : "section" },
      asPage ? pageForm() : sectionForm()));
  }

  render();
  return {
    back() {
      const next = backupBack(b.view, b.busy !== null);
      if (next === null) return false;
      if (next === "overview") reset();
      else {
        b.flash = null;
        go(next);
      }
      return true;
    },
    destroy: () => (alive = false),
  };
}
