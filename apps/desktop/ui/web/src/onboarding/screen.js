// The onboarding flow: one screen with stages that creates a Tavrin or Vazovo identity (or
// both) from a new phrase, restores one from its phrase, or links this computer to the identity
// of another one (this computer's offer carried there, that computer's answer pasted here, the
// six digits of both screens compared by the person before anything is created). The words and
// passwords live only in this screen's memory, never in page storage; leaving the flow closes
// an open Vazovo draft.

import { identityLabel } from "../frame/model.js";
import { enterSubmits } from "../lib/dom.js";
import { qrElement } from "../lib/qr.js";
import {
  challengePositions, COMPLETE_TITLES, createHold, cryptoRandom32, failureText, FLOWS, identityAlreadyHere, restorePhraseOk, splitWords,
  vaultCheck, verifyState,
} from "./model.js";

const freshIdentity = () => ({
  words: [], positions: [], answers: ["", "", "", ""], shown: false, safetyConfirmed: false,
  password: "", confirm: "", deviceKey: false, draftOpen: false,
  // The person went back from a phrase already made: the next one is new and the earlier void.
  phraseVoided: false,
});

export function showOnboarding({ host, h, mount, t, i18n, backend, back = null, complete }) {
  const s = {
    stage: "locale", flow: "create", entry: "create", choice: "main", queue: ["main"], index: 0,
    id: freshIdentity(), commit: "review", progress: 0, handoff: false,
    restoreKind: "main", phrase: "", phraseShown: false, supersede: false,
    pendingSwitch: null, rotationPending: false, error: "", busy: false, askSkip: false,
    // The text of the identity already on this computer that the words given belong to, and
    // whether the person said its password is forgotten, so that the words make it anew.
    existing: null, passwordForgotten: false,
    // The link: this computer's offer, the pasted answer, the six digits it gave and whether the
    // person confirmed that both screens show them.
    link: { offer: "", qr: "", answer: "", sas: "", same: false, notice: "" },
  };
  let left = false;
  const kind = () => s.queue[s.index];
  const errorOf = (error) => {
    const f = failureText(error);
    return f.key ? t(f.key) : f.text;
  };

  const closeDraft = () => {
    if (!s.id.draftOpen) return;
    s.id.draftOpen = false;
    backend.ghostCancel().catch(() => {});
  };
  // Every way out of the flow closes the draft and forgets the pending switch.
  const leave = (then) => {
    if (left) return;
    left = true;
    hold.end();
    closeDraft();
    s.pendingSwitch = null;
    then();
  };
  window.addEventListener("pagehide", () => leave(() => {}), { once: true });

  const go = (stage) => {
    s.stage = stage;
    s.error = "";
    s.askSkip = false;
    render();
  };

  const hold = createHold({
    tick: () => backend.kdfStrengthenTick(),
    commit: () => commitIdentity(),
    progress: (p) => {
      s.progress = p;
      const bar = host.querySelector("[data-role=hold-progress]");
      if (bar) bar.value = p;
    },
    now: () => performance.now(),
    later: (fn, ms) => {
      const id = setTimeout(fn, ms);
      return () => clearTimeout(id);
    },
  });

  async function prepareWords() {
    if (s.busy || !s.id.safetyConfirmed) return;
    s.busy = true;
    s.error = "";
    const positions = challengePositions(cryptoRandom32);
    try {
      const answer = kind() === "ghost"
        ? await backend.ghostBegin(positions.map((p) => p - 1))
        : await backend.generateMnemonic();
      if (kind() === "ghost") s.id.draftOpen = true;
      const words = splitWords(typeof answer === "string" ? answer : answer?.mnemonic ?? answer?.phrase ?? "");
      if (words.length !== 24) throw t("ui.onb.badPhraseLength");
      s.id.words = words;
      s.id.positions = positions;
      s.id.answers = ["", "", "", ""];
      s.id.shown = false;
      s.busy = false;
      go("phrase");
    } catch (error) {
      s.busy = false;
      s.error = errorOf(error);
      render();
    }
  }

  async function commitIdentity() {
    s.commit = "committing";
    render();
    const password = s.id.deviceKey ? null : s.id.password;
    try {
      if (s.flow === "link") {
        await backend.pairingComplete(password ?? "", "testnet");
      } else if (s.flow === "restore") {
        const phrase = splitWords(s.phrase).join(" ");
        if (s.restoreKind === "ghost") {
          await backend.provisionGhostFromPhrase(phrase, password, "testnet", s.passwordForgotten);
        } else {
          await backend.provisionRooms(phrase, password, "testnet", "all", ["private"], true, s.passwordForgotten);
        }
        try {
          await backend.recoverIdentityRotation();
        } catch {
          s.rotationPending = true;
        }
      } else if (kind() === "ghost") {
        const supplied = s.id.answers.map((a) => a.trim());
        s.id.draftOpen = false;
        await backend.ghostConfirm(supplied, password, "testnet");
        if (s.pendingSwitch) {
          const { id, password: pw } = s.pendingSwitch;
          s.pendingSwitch = null;
          await backend.switchProfile(id, pw).catch(() => {});
        }
      } else {
        await backend.provisionRooms(s.id.words.join(" "), password, "testnet", "all", ["private"]);
        if (s.index + 1 < s.queue.length) {
          try {
            const list = await backend.listProfiles();
            const active = Array.isArray(list) ? list.find((p) => p && p.active === true) : null;
            if (active) s.pendingSwitch = { id: active.id, password };
          } catch {
            // Without the list the Vazovo identity stays open at the end.
          }
        }
      }
      s.handoff = s.flow === "create" && s.index + 1 < s.queue.length;
      s.commit = "complete";
      s.progress = 100;
    } catch (error) {
      s.id.draftOpen = false;
      s.existing = identityAlreadyHere(error);
      s.error = s.existing ? "" : errorOf(error);
      s.commit = s.existing ? "existing" : "error";
      s.progress = 0;
    }
    render();
  }

  // A new offer: the core forgets the earlier one, so an answer made for it is refused.
  async function beginLink() {
    if (s.busy) return;
    s.busy = true;
    s.error = "";
    s.link = { offer: "", qr: "", answer: "", sas: "", same: false, notice: "" };
    render();
    try {
      s.link.offer = String((await backend.pairingBegin()) ?? "");
      // Without a QR code the offer is still there to copy.
      s.link.qr = await backend.pairingQr(s.link.offer).then((svg) => (typeof svg === "string" ? svg : ""), () => "");
    } catch (error) {
      s.error = errorOf(error);
    }
    s.busy = false;
    render();
  }

  // The donor's answer accepted by `accept` (the pasted text or the picked file): the six digits
  // to compare, or the refusal on this stage.
  async function acceptAnswer(accept) {
    s.busy = true;
    s.error = "";
    render();
    try {
      s.link.sas = String((await accept()) ?? "");
      s.link.same = false;
      s.busy = false;
      go("compare");
    } catch (error) {
      s.busy = false;
      s.error = errorOf(error);
      render();
    }
  }

  function checkAnswer() {
    if (s.busy || s.link.answer.trim() === "") return;
    return acceptAnswer(() => backend.pairingFinish(s.link.answer.trim()));
  }

  // The answer carried as a file: the core reads the file the person picked, as the pasted text.
  async function openAnswerFile() {
    if (s.busy || s.link.offer === "") return;
    let path = null;
    try {
      path = await backend.openDialog({ multiple: false });
    } catch (error) {
      s.error = errorOf(error);
      return render();
    }
    if (path) await acceptAnswer(() => backend.pairingFinishFile(path));
  }

  async function copyOffer() {
    try {
      s.link.notice = (await backend.copyWithExpiry(s.link.offer)) ? t("common.copied") : t("ui.contacts.nothingToCopy");
    } catch {
      s.link.notice = t("ui.contacts.theClipboardIsNotAvailableSelect");
    }
    render();
  }

  const finish = () => leave(complete);

  // One option button of a choice list.
  const option = (selected, value, title, detail, pick, disabled = false) =>
    h("button", {
      type: "button", class: `option${selected === value ? " selected" : ""}`, "data-option": value,
      "aria-pressed": selected === value ? "true" : "false", disabled, onclick: () => pick(value),
    }, h("strong", {}, title), detail && h("small", {}, detail));

  const stages = {
    locale: () => ({
      title: t("ui.onb.gate.localeTitle"), lead: t("ui.onb.gate.localeLead"),
      body: [
        h("p", { class: "label" }, t("ui.onb.gate.interfaceLanguage")),
        h("div", { class: "options" },
          i18n.shippedLanguages().map((lang) => option(i18n.currentLanguage(), lang, lang === "ru" ? "Русский" : "English", null,
            (v) => {
              i18n.setLanguage(v);
              render();
            }))),
        h("p", { class: "label" }, t("ui.onb.gate.appearance")),
        h("div", { class: "options" }, option("dark", "dark", t("theme.dark"), null, () => {})),
      ],
      next: () => go("entry"),
    }),
    entry: () => ({
      title: t("ui.onb.gate.entryTitle"), lead: t("ui.onb.gate.entryLead"),
      body: [
        h("div", { class: "options" },
          option(s.entry, "create", t("ui.onb.gate.createTitle"), t("ui.onb.gate.createDetail"), (v) => ((s.entry = v), render())),
          option(s.entry, "restore", t("ui.onb.gate.restoreTitle"), t("ui.onb.gate.restoreDetail"), (v) => ((s.entry = v), render())),
          option(s.entry, "link", t("ui.onb.link.entryTitle"), t("ui.onb.link.entryDetail"), (v) => ((s.entry = v), render()))),
        h("div", { class: "notice warn" },
          h("strong", {}, t("ui.copy.onboarding.holdingATavbakBackupFile", { ext: ".tavbak" })),
          h("p", {}, t("ui.copy.onboarding.aBackupIsNotOneOfTwoRoads"))),
      ],
      back: () => (back ? leave(back) : go("locale")),
      next: () => {
        s.flow = s.entry;
        if (s.flow === "link") {
          s.queue = ["main"];
          s.index = 0;
          s.id = freshIdentity();
          go("link");
          if (s.link.offer === "") beginLink();
          return;
        }
        if (s.flow === "restore" && s.choice === "both-independent") s.choice = "main";
        go("choice");
      },
    }),
    choice: () => ({
      title: t("ui.onb.gate.choiceTitle"),
      lead: s.flow === "restore" ? t("ui.onb.gate.choiceLeadRestore") : t("ui.onb.gate.choiceLead"),
      body: [
        h("div", { class: "options" },
          option(s.choice, "main", "Tavrin", t("ui.onb.gate.mainDetail"), (v) => ((s.choice = v), render())),
          option(s.choice, "ghost", identityLabel("ghost"), t("ui.onb.gate.ghostDetail"), (v) => ((s.choice = v), render())),
          s.flow === "create" &&
            option(s.choice, "both-independent", t("ui.onb.gate.bothTitle"), t("ui.onb.gate.bothDetail"), (v) => ((s.choice = v), render()))),
        s.choice !== "main" && h("p", { class: "note" }, t("ui.onb.gate.vazovoEntryNote")),
      ],
      back: () => go("entry"),
      next: () => {
        s.id = freshIdentity();
        s.index = 0;
        if (s.flow === "restore") {
          s.restoreKind = s.choice === "ghost" ? "ghost" : "main";
          s.queue = [s.restoreKind];
          s.phrase = "";
          s.supersede = false;
          go("restore");
        } else {
          s.queue = s.choice === "both-independent" ? ["main", "ghost"] : [s.choice];
          go("safety");
        }
      },
    }),
    safety: () => ({
      title: t("ui.onb.gate.safetyTitle"), lead: t("ui.onb.gate.safetyLead"),
      body: [
        h("ul", { class: "checklist" },
          h("li", {}, h("strong", {}, t("ui.onb.gate.safetyWords")), h("small", {}, t("ui.onb.gate.safetyWordsDetail"))),
          h("li", {}, h("strong", {}, t("ui.onb.gate.safetyApart")), h("small", {}, t("ui.onb.gate.safetyApartDetail")))),
        h("label", { class: "check" },
          h("input", { type: "checkbox", "data-role": "safety-confirm", checked: s.id.safetyConfirmed,
            onchange: (e) => ((s.id.safetyConfirmed = e.target.checked), render()) }),
          t("ui.onb.gate.safetyConfirm")),
        s.id.phraseVoided && h("p", { class: "notice warn", "data-role": "phrase-void-ahead" }, t("ui.onb.gate.phraseRenewAhead")),
        s.askSkip && h("div", { class: "notice", "data-role": "skip-confirm" },
          h("p", {}, t("ui.onb.gate.skipConfirm", { saved: identityLabel(s.queue[0], t), next: identityLabel(kind(), t) })),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "ghost", onclick: () => ((s.askSkip = false), render()) }, t("common.cancel")),
            h("button", { type: "button", class: "primary", "data-action": "skip", onclick: () => finish() },
              t("ui.onb.gate.skipIdentity", { name: identityLabel(kind(), t) })))),
      ],
      nextLabel: t("ui.onb.gate.showPhrase"),
      nextEnabled: s.id.safetyConfirmed && !s.busy,
      back: () => {
        if (s.index > 0) {
          s.askSkip = true;
          render();
        } else {
          go("choice");
        }
      },
      next: prepareWords,
    }),
    phrase: () => ({
      title: t("ui.onb.gate.phraseTitle"), lead: t("ui.onb.gate.phraseLead"),
      body: [
        s.id.phraseVoided && h("p", { class: "notice warn", "data-role": "phrase-void" }, t("ui.onb.gate.phraseRenewed")),
        s.id.shown
          ? h("ol", { class: "words", "data-role": "words" },
            s.id.words.map((w, i) => h("li", { "data-position": i + 1 }, h("span", { class: "n" }, String(i + 1)), h("span", { class: "w" }, w))))
          : h("div", { class: "notice" }, h("p", {}, t("ui.onb.gate.phraseHidden")),
            h("button", { type: "button", class: "ghost", "data-action": "reveal", onclick: () => ((s.id.shown = true), render()) },
              t("ui.copy.onboarding.reveal"))),
      ],
      nextEnabled: s.id.shown,
      back: () => {
        closeDraft();
        s.id.words = [];
        s.id.phraseVoided = true;
        go("safety");
      },
      next: () => go("verify"),
    }),
    verify: () => {
      const state = () => verifyState(s.id.words, s.id.positions, s.id.answers);
      const mismatch = h("p", { class: "error-line", "data-role": "mismatch" });
      const fields = s.id.positions.map((p, i) =>
        h("label", { class: "label" }, `${t("ui.onb.gate.wordNo")} ${p}`,
          h("input", {
            class: "field", autocomplete: "off", spellcheck: "false", "data-role": "answer", "data-position": p, value: s.id.answers[i],
            oninput: (e) => {
              s.id.answers[i] = e.target.value;
              refresh();
            },
          })));
      const refresh = () => {
        const st = state();
        host.querySelector("[data-action=next]").disabled = st !== "valid";
        host.querySelector("[data-role=verify]").dataset.state = st;
        const allFilled = s.id.answers.every((a) => a.trim() !== "");
        mismatch.textContent = st === "invalid" && allFilled ? t("ui.copy.onboarding.theWordsDoNotMatchThe") : "";
      };
      queueMicrotask(refresh);
      return {
        title: t("ui.onb.gate.verifyTitle"), lead: t("ui.onb.gate.verifyLead"),
        body: [h("div", { class: "verify", "data-role": "verify" }, fields), mismatch, h("p", { class: "note" }, t("ui.onb.gate.verifyRandomNote"))],
        nextEnabled: state() === "valid",
        back: () => {
          s.id.shown = true;
          go("phrase");
        },
        next: () => {
          if (state() === "valid") go("vault");
        },
      };
    },
    link: () => {
      const refresh = () => {
        host.querySelector("[data-action=next]").disabled = s.busy || s.link.offer === "" || s.link.answer.trim() === "";
      };
      const offerQr = s.link.qr ? qrElement(s.link.qr) : null;
      return {
        title: t("ui.onb.link.title"), lead: t("ui.onb.link.lead"),
        body: [
          h("label", { class: "label" }, t("ui.onb.link.offerLabel"),
            h("textarea", { class: "field", rows: "3", readonly: true, spellcheck: "false", "data-role": "link-offer" }, s.link.offer)),
          offerQr && h("div", { class: "qr", "data-role": "link-offer-qr" }, offerQr),
          h("div", { class: "actions" },
            h("button", { type: "button", "data-action": "link-copy", disabled: s.link.offer === "" || null, onclick: copyOffer }, t("common.copy")),
            h("button", { type: "button", class: "ghost", "data-action": "link-restart", disabled: s.busy || null, onclick: beginLink },
              t("ui.onb.link.newOffer"))),
          s.link.notice && h("p", { class: "note", role: "status", "data-role": "link-notice" }, s.link.notice),
          h("label", { class: "label" }, t("ui.onb.link.answerLabel"),
            h("textarea", {
              class: "field", rows: "4", spellcheck: "false", autocomplete: "off", "data-role": "link-answer",
              oninput: (e) => ((s.link.answer = e.target.value), refresh()),
            }, s.link.answer)),
          h("div", { class: "actions" },
            h("button", { type: "button", class: "ghost", "data-action": "link-open-answer", disabled: s.busy || s.link.offer === "" || null, onclick: openAnswerFile },
              t("ui.onb.link.openAnswer"))),
        ],
        nextLabel: t("ui.onb.link.check"),
        nextEnabled: !s.busy && s.link.offer !== "" && s.link.answer.trim() !== "",
        back: () => go("entry"),
        next: checkAnswer,
      };
    },
    compare: () => ({
      title: t("ui.onb.link.compareTitle"), lead: t("ui.onb.link.compareLead"),
      body: [
        h("p", { class: "sas", "data-role": "link-sas" }, s.link.sas),
        h("label", { class: "check" },
          h("input", { type: "checkbox", "data-role": "sas-same", checked: s.link.same, onchange: (e) => ((s.link.same = e.target.checked), render()) }),
          t("ui.onb.link.sameConfirm")),
      ],
      nextEnabled: s.link.same,
      back: () => go("link"),
      next: () => {
        if (!s.link.same) return;
        s.id.password = "";
        s.id.confirm = "";
        go("vault");
      },
    }),
    restore: () => {
      const lengthNote = h("p", { class: "error-line", "data-role": "phrase-length" });
      const refresh = () => {
        const ok = restorePhraseOk(s.phrase);
        lengthNote.textContent = s.phrase.trim() !== "" && !ok ? t("ui.onb.enterExactly24Words") : "";
        host.querySelector("[data-action=next]").disabled = !(ok && s.supersede);
      };
      queueMicrotask(refresh);
      return {
        title: t("ui.onb.gate.restorePhraseTitle"), lead: t("ui.onb.gate.restorePhraseLead"),
        body: [
          h("p", { class: "label" }, `${identityLabel(s.restoreKind, t)} · ${t("ui.onb.restoring")}`),
          h("p", { class: "note" }, s.restoreKind === "ghost" ? t("ui.onb.independentVazovoPhrase") : t("ui.onb.independentTavrinPhrase")),
          h("textarea", {
            class: "field phrase", rows: "4", spellcheck: "false", autocomplete: "off", "data-role": "restore-phrase",
            "aria-label": t("ui.onb.gate.phrase24"), oninput: (e) => ((s.phrase = e.target.value), refresh()),
          }, s.phrase),
          lengthNote,
          h("p", { class: "notice warn" }, t("ui.onb.gate.restoreSupersedesNote")),
          h("label", { class: "check" },
            h("input", { type: "checkbox", "data-role": "supersede", checked: s.supersede, onchange: (e) => ((s.supersede = e.target.checked), refresh()) }),
            t("ui.onb.gate.restoreSupersedesConfirm")),
        ],
        nextEnabled: restorePhraseOk(s.phrase) && s.supersede,
        back: () => go("choice"),
        next: () => {
          s.id.password = "";
          s.id.confirm = "";
          go("vault");
        },
      };
    },
    vault: () => {
      const short = h("p", { class: "error-line", "data-role": "too-short" });
      const differ = h("p", { class: "error-line", "data-role": "mismatch" });
      const refresh = () => {
        const c = vaultCheck(s.id);
        short.textContent = c.tooShort ? t("ui.onb.atLeastNChars", { n: 8 }) : "";
        differ.textContent = c.mismatch ? t("ui.onb.passwordsDoNotMatch") : "";
        host.querySelector("[data-action=next]").disabled = !c.ok;
        for (const f of host.querySelectorAll("[data-role=new-password], [data-role=repeat-password]")) f.disabled = s.id.deviceKey;
      };
      queueMicrotask(refresh);
      const field = (role, key, label) =>
        h("label", { class: "label" }, label,
          h("input", { type: "password", class: "field", autocomplete: "new-password", "data-role": role, value: s.id[key],
            oninput: (e) => ((s.id[key] = e.target.value), refresh()) }));
      return {
        title: t("ui.onb.gate.vaultTitle"), lead: t("ui.onb.gate.vaultLead"),
        body: [
          field("new-password", "password", t("ui.onb.gate.passwordMin")), short,
          field("repeat-password", "confirm", t("ui.onb.gate.repeatPassword")), differ,
          h("label", { class: "check" },
            h("input", { type: "checkbox", "data-role": "device-key", checked: s.id.deviceKey, onchange: (e) => ((s.id.deviceKey = e.target.checked), refresh()) }),
            t("ui.onb.gate.deviceKey")),
          h("p", { class: "notice warn" }, t("ui.copy.onboarding.thereIsNoPasswordReset")),
        ],
        nextEnabled: vaultCheck(s.id).ok,
        back: () => go({ restore: "restore", link: "compare" }[s.flow] ?? "verify"),
        next: () => {
          s.commit = "review";
          s.progress = 0;
          go("complete");
        },
      };
    },
    complete: () => {
      if (s.commit === "complete") {
        const next = s.handoff ? identityLabel(s.queue[s.index + 1], t) : null;
        const openName = identityLabel(s.flow === "create" && s.queue.length > 1 ? s.queue[0] : kind(), t);
        return {
          title: s.handoff ? t("ui.onb.gate.handoffTitle", { saved: identityLabel(kind(), t), next }) : t(COMPLETE_TITLES[s.flow] ?? COMPLETE_TITLES.create),
          lead: s.handoff ? t("ui.onb.gate.handoffLead") : t("ui.copy.onboarding.theVaultIsReadyOnThis"),
          body: [s.rotationPending && h("p", { class: "notice warn", "data-role": "rotation-pending" }, t("ui.rotationRecovery.pending"))],
          nextLabel: s.handoff ? t("ui.onb.gate.handoffContinue", { next }) : t("ui.copy.onboarding.openIdentity", { name: openName }),
          noBack: true,
          next: () => {
            if (s.handoff) {
              s.index += 1;
              s.id = freshIdentity();
              s.handoff = false;
              s.commit = "review";
              s.progress = 0;
              go("safety");
            } else {
              finish();
            }
          },
        };
      }
      if (s.commit === "existing") {
        // Nothing was made: the way on is the identity the person already has, opened (with its
        // own password) by the start check that completing runs. One who forgot that password
        // has the words for it, as the vault's own warning promised: they may make it anew.
        const forgotten = s.flow === "restore" && !s.passwordForgotten && [
          h("p", { class: "note" }, t("ui.onb.passwordForgottenNote")),
          h("button", {
            type: "button", class: "ghost", "data-action": "password-forgotten",
            onclick: () => {
              s.passwordForgotten = true;
              s.existing = null;
              commitIdentity();
            },
          }, t("ui.onb.passwordForgottenRestore")),
        ];
        return {
          title: t("ui.onb.identityAlreadyHere"), lead: t(s.existing),
          body: forgotten || [],
          nextLabel: t("ui.copy.onboarding.openIdentity", { name: identityLabel(kind(), t) }),
          next: () => finish(),
          back: () => {
            s.passwordForgotten = false;
            go(s.flow === "restore" ? "restore" : "vault");
          },
        };
      }
      const holdable = s.commit === "review" || s.commit === "error";
      const start = () => {
        if (!holdable && s.commit !== "holding") return;
        if (hold.start()) {
          s.error = "";
          s.commit = "holding";
          host.querySelector("[data-role=hold]").dataset.state = "holding";
        }
      };
      const stop = () => {
        if (hold.end()) {
          s.commit = "review";
          host.querySelector("[data-role=hold]").dataset.state = "review";
        }
      };
      const isHoldKey = (e) => e.key === " " || e.key === "Enter";
      const button = h("button", {
        type: "button", class: "primary hold", "data-role": "hold", "data-state": s.commit, disabled: s.commit === "committing",
        onpointerdown: start, onpointerup: stop, onpointerleave: stop, onpointercancel: stop, onblur: stop,
        onkeydown: (e) => {
          if (!isHoldKey(e)) return;
          e.preventDefault();
          if (!e.repeat) start();
        },
        onkeyup: (e) => isHoldKey(e) && stop(),
      }, s.commit === "error" ? t("ui.copy.onboarding.holdToRetry") : t("ui.onb.gate.hold3"));
      return {
        title: t("ui.onb.gate.completeTitle"), lead: t("ui.onb.gate.completeLead"),
        body: [
          h("dl", { class: "summary" },
            h("dt", {}, t("ui.copy.onboarding.identity")), h("dd", {}, identityLabel(kind(), t)),
            h("dt", {}, t("ui.copy.onboarding.route")), h("dd", {}, "Testnet"),
            h("dt", {}, t("ui.copy.onboarding.vault")), h("dd", {}, s.id.deviceKey ? t("ui.onb.deviceKeyNoPassword") : t("ui.onb.passwordProtected"))),
          button,
          h("progress", { max: "100", value: String(s.progress), "data-role": "hold-progress" }),
          h("p", { class: "note" }, t("ui.onb.gate.holdNote")),
        ],
        noNext: true,
        back: holdable ? () => go("vault") : null,
      };
    },
  };

  function render() {
    const flow = FLOWS[s.flow];
    const view = stages[s.stage]();
    const n = flow.indexOf(s.stage) + 1;
    const counter = t("ui.onb.gate.stage", { n, total: flow.length }) + (s.queue.length > 1 ? ` · ${identityLabel(kind(), t)}` : "");
    const nextEnabled = view.nextEnabled ?? true;
    // Enter in a field continues, as the button does when it is enabled.
    mount(host, h("section", { class: "card onboarding", "data-screen": "onboarding", "data-stage": s.stage, onkeydown: enterSubmits("[data-action=next]") },
      h("p", { class: "stage", "data-role": "step" }, counter),
      h("progress", { class: "steps", max: String(flow.length), value: String(n) }),
      h("h1", {}, view.title),
      h("p", { class: "lead" }, view.lead),
      view.body,
      h("p", { class: "error-line", role: "alert", "data-role": "flow-error" }, s.error),
      h("div", { class: "actions" },
        !view.noBack && view.back && h("button", { type: "button", class: "ghost", "data-action": "back", onclick: view.back }, t("common.back")),
        !view.noNext && h("button", { type: "button", class: "primary", "data-action": "next", disabled: !nextEnabled, onclick: view.next },
          view.nextLabel ?? t("common.continue")))));
  }

  render();
  return { leave: () => leave(() => {}) };
}
