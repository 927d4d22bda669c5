// The password prompt of the unlock screen, the launcher and a protected identity switch. The
// password lives only in its field: it leaves as the argument of submit and the field is
// emptied when an error arrives.

export function createPasswordPrompt({ h, t, mode, name, network, onSubmit, onCancel = null, onBack = null }) {
  let busy = false;
  const field = h("input", { type: "password", class: "field", autocomplete: "current-password", "aria-label": t("ui.launcher.vaultPassword"), "data-role": "password" });
  const reveal = h("input", { type: "checkbox", "data-role": "reveal" });
  const error = h("p", { class: "error-line", role: "alert", "data-role": "prompt-error" });
  const submit = h("button", { type: "submit", class: "primary", "data-action": "submit" }, t("unlock.submit"));
  const lead = h("p", { class: "lead" });
  const networkLine = h("p", { class: "network" });
  const describe = (who, where) => {
    lead.textContent = `${who || t("unlock.eyebrow")} · ${t("ui.launcher.vaultOnDevice")}`;
    networkLine.textContent = `TAVRIN · ${String(where || "testnet").toUpperCase()}`;
  };
  let pressingReveal = false;

  const refresh = () => {
    submit.disabled = busy || field.value === "";
    field.disabled = busy;
    submit.textContent = busy ? t("unlock.submitting") : t("unlock.submit");
  };
  const hide = () => {
    reveal.checked = false;
    field.type = "password";
  };
  field.addEventListener("input", refresh);
  // Shown only while the field has the focus, unless the focus went to the check box itself.
  field.addEventListener("blur", () => {
    if (!pressingReveal) hide();
  });
  reveal.addEventListener("pointerdown", () => (pressingReveal = true));
  reveal.addEventListener("change", () => {
    pressingReveal = false;
    field.type = reveal.checked ? "text" : "password";
    field.focus();
  });
  const form = h(
    "form",
    {
      class: "prompt-form",
      onsubmit: (event) => {
        event.preventDefault();
        if (busy || field.value === "") return;
        onSubmit(field.value);
      },
    },
    h("label", { class: "label" }, t("ui.launcher.vaultPassword"), field),
    h("label", { class: "check" }, reveal, t("unlock.showPassword")),
    error,
    h("div", { class: "actions" }, submit,
      onCancel && h("button", { type: "button", class: "ghost", "data-action": "cancel", onclick: () => !busy && onCancel() }, t("ui.launcher.cancel"))),
  );
  const element = h(
    "section",
    { class: "card prompt", "data-screen": "password-prompt", "data-mode": mode },
    onBack && h("button", { type: "button", class: "link", "data-action": "back", onclick: () => !busy && onBack() }, t("ui.launcher.back")),
    h("p", { class: "stage" }, mode === "unlock" ? t("ui.launcher.unlockStage") : t("ui.launcher.stage")),
    h("h1", {}, mode === "switch" ? t("ui.launcher.openAnother") : t("ui.launcher.welcomeBack")),
    lead,
    networkLine,
    form,
  );
  describe(name, network);
  refresh();
  return {
    element,
    focus: () => field.focus(),
    // The identity it opens, once known: its name and network change, the field keeps what was
    // typed and a submission under way goes on.
    describe,
    setBusy(value) {
      busy = value;
      refresh();
    },
    // An error empties the field and hides the password again.
    setError(text) {
      error.textContent = text ?? "";
      if (text) {
        field.value = "";
        hide();
      }
      refresh();
    },
  };
}
