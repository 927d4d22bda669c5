// The launcher (a choice among the machine's identities) and the unlock screen of a single
// profile. Both end by calling `done()`, after which the frame is "ready".

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { launcherRows } from "./identities.js";
import { coreText } from "../i18n/coreTexts.js";
import { errorText, identityLabel, passwordRefusal, shownError } from "./model.js";
import { createPasswordPrompt } from "./passwordPrompt.js";

export function showLauncher({ host, h, mount, t, backend, done, create }) {
  let rows = [];
  let switching = false;
  let listError = "";
  let prompt = null;

  const openWith = async (row, password) => {
    switching = true;
    prompt?.setBusy(true);
    render();
    try {
      await backend.switchProfile(row.id, password);
      switching = false;
      done();
    } catch (error) {
      switching = false;
      if (password !== null && prompt) {
        prompt.setBusy(false);
        prompt.setError(passwordRefusal(t, error, "ui.app.wrongPassword"));
      } else {
        listError = `${t("ui.launcher.couldNotOpen")}: ${shownError(error)}`;
        render();
      }
    }
  };

  const choose = (row) => {
    listError = "";
    if (row.protected) {
      const close = () => {
        prompt = null;
        render();
      };
      prompt = createPasswordPrompt({
        h, t, mode: "unlock", name: identityLabel(row.kind, t), network: row.network,
        onSubmit: (password) => openWith(row, password), onCancel: close, onBack: close,
      });
      mount(host, prompt.element);
      prompt.focus();
      return;
    }
    openWith(row, null);
  };

  function render() {
    if (prompt) return;
    const buttons = rows.map((row) => {
      const line = [row.fingerprint, t(row.detail), row.last ? t("ui.launcher.lastUsed") : ""].filter(Boolean).join(" · ");
      return h("button", {
        type: "button", class: `row${row.last ? " current" : ""}`, "data-role": "launcher-row", "data-id": row.id,
        "aria-current": row.last ? "true" : null, disabled: switching, onclick: () => choose(row),
      }, h("span", { class: `icon ${row.kind}`, "aria-hidden": "true" }, row.kind === "ghost" ? "" : "T"),
      h("span", { class: "row-text" }, h("strong", {}, identityLabel(row.kind, t)), h("small", {}, line)));
    });
    mount(host, h("section", { class: "card launcher", "data-screen": "launcher" },
      h("p", { class: "stage" }, t("ui.launcher.stage")),
      h("h1", {}, t("ui.launcher.chooseTitle")),
      h("p", { class: "lead" }, t(rows.length === 1 ? "ui.launcher.chooseLeadOne" : "ui.launcher.chooseLead")),
      h("div", { class: "rows" }, buttons),
      h("p", { class: "error-line", role: "alert", "data-role": "launcher-error" }, listError),
      h("button", { type: "button", class: "ghost", "data-action": "create", onclick: create }, t("ui.identitySheet.createOrRestore"))));
    host.querySelector(".row.current")?.focus();
  }

  render();
  backend.listProfiles().then(
    (list) => {
      rows = launcherRows(list);
      render();
    },
    (error) => {
      const text = errorText(error);
      listError = text === OUTSIDE_SHELL ? t("ui.launcher.onlyAvailableInsideTheDesktopAndroid") : `${t("relay.registryUnavailable")}: ${coreText(text)}`;
      render();
    },
  );
}

export function showUnlock({ host, mount, h, t, backend, done, back }) {
  let running = false;
  // Drawn at once, before the profile list answers: a person may type the password while it is
  // read, so the list only names the identity in the same prompt.
  const prompt = createPasswordPrompt({
    h, t, mode: "unlock", name: "", network: "testnet",
    onBack: back, onCancel: back,
    onSubmit: async (password) => {
      if (running) return;
      running = true;
      prompt.setError("");
      prompt.setBusy(true);
      try {
        await backend.unlock(password);
        running = false;
        done();
      } catch (error) {
        running = false;
        prompt.setBusy(false);
        prompt.setError(errorText(error) === OUTSIDE_SHELL ? t("unlock.previewError") : passwordRefusal(t, error, "unlock.wrongPassword"));
      }
    },
  });
  prompt.element.dataset.kind = "main";
  mount(host, prompt.element);
  prompt.focus();
  backend.listProfiles().then(
    (list) => {
      const rows = launcherRows(list);
      if (rows.length !== 1) return;
      prompt.element.dataset.kind = rows[0].kind;
      prompt.describe(identityLabel(rows[0].kind, t), rows[0].network);
    },
    () => {},
  );
}
