// The composer at the foot of a one-to-one conversation: the draft field with its emoji panel,
// text sent as a structured body with an optimistic echo, files through the native dialog,
// the voice recorder's controls and notices, the one send-failure card with its action, and
// the send-readiness notice with its details. The send state shared by every conversation of
// the section (last attempt, refusal, dismissals) comes in `shared`.

import { errorText } from "../frame/model.js";
import { consentOf, routeChip } from "./messages.js";
import { recorderNotice } from "./recorder.js";
import { ACTION_LABELS, clientId, dismissMark, heldBackByKey, mayCompose, mayRecord, resendRow, selectCard, textBody, textTooLong } from "./sending.js";

const EMOJI = Object.freeze([
  ["ui.chats.emojiFaces", [["😀", "grinning"], ["🙂", "slightSmile"], ["😊", "happy"], ["😂", "laughing"], ["🥰", "affection"], ["😎", "sunglasses"],
    ["🤔", "thinking"], ["😮", "surprise"], ["😢", "sad"], ["😴", "sleep"], ["🥳", "party"], ["🙃", "upsideDown"]]],
  ["ui.chats.emojiGestures", [["👍", "thumbsUp"], ["👋", "wave"], ["🙏", "thankYou"], ["🤝", "handshake"], ["👏", "clapping"], ["❤️", "heart"],
    ["💜", "purpleHeart"], ["✨", "sparkles"], ["🎉", "confetti"], ["🔥", "fire"], ["☕", "coffee"], ["✅", "checkMark"]]],
]);

const elapsed = (since, now) => {
  const s = Math.max(0, Math.floor((now - since) / 1000));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
};

// The send state of a chats section: one last attempt, one refusal, the dismissal mark.
export function createSendState(attempts) {
  return { attempts, refusal: null, dismissedAt: 0, dismissedWaiting: new Set(), clock: 0 };
}

export function createComposer({
  h, mount, t, backend, events, view, chat, roomKind, drafts, shared, recorder, sendStatus, navigate,
}) {
  const chatId = chat.chat_id;
  const draftKey = `${roomKind}:${chatId}`;
  const chip = routeChip(roomKind);
  let current = chat;
  let open = true;
  let emojiOpen = false;
  let noticeOpen = false;
  let settings = null; // {state: "reading" | "ready" | "failed", value}
  let unsupportedHidden = false;
  let ticker = null;

  const field = h("textarea", {
    class: "field composer-field", rows: "2", "data-role": "composer-field", "aria-label": t("ui.chats.messageField"),
    placeholder: t("chats.composerPlaceholder"),
    oninput: () => {
      if (field.value === "") drafts.delete(draftKey);
      else drafts.set(draftKey, field.value);
      // A text refused as too long is the field's: once the field is emptied there is nothing
      // left that the card is about.
      const card = field.value.trim() === "" ? currentCard() : null;
      if (card?.code === "text-too-long") dismiss(card);
      renderControls();
    },
    onkeydown: (e) => {
      if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
      e.preventDefault();
      sendText();
    },
  });
  field.value = drafts.get(draftKey) ?? "";

  const cardHost = h("div", { class: "send-card-host" });
  const noticeHost = h("div", { class: "send-notice-host" });
  const controls = h("div", { class: "composer-controls" });
  const voiceNotice = h("div", { class: "voice-notice-host" });
  const element = h("div", { class: "composer", "data-role": "composer" }, noticeHost, cardHost, controls, voiceNotice);

  const facts = () => ({
    consent: consentOf(current).state, chip, messagesAllowed: true, hold: sendStatus().hold,
  });
  const canCompose = () => mayCompose(facts());
  const canRecord = () => mayRecord(facts()) && recorder.supported();

  // --- sending -------------------------------------------------------------------------------

  // `file`: the name of the failed row whose retry the core refused.
  function refuse(error, file = null) {
    shared.clock = Math.max(shared.clock + 1, Date.now(), shared.dismissedAt + 1);
    shared.refusal = { chatId, error: errorText(error), at: shared.clock, ...(file === null ? {} : { file }) };
  }

  // A new attempt answers for itself: the card about an earlier one goes, and one about this
  // attempt comes with its own refusal or the worker's failure.
  function beginAttempt(kind, payload) {
    shared.attempts.record(chatId, kind, payload);
    shared.dismissedAt = dismissMark(shared.dismissedAt, events.get().sendFail, shared.refusal);
  }

  async function afterSend() {
    if (!open) return;
    await view.refresh();
    renderCard();
  }

  async function sendText() {
    const text = field.value.trim();
    if (text === "" || !open || !canCompose()) return;
    field.value = "";
    drafts.delete(draftKey);
    const cid = clientId();
    const body = textBody(text, cid);
    view.addEcho({ cid, row: { message_id: `echo:${cid}`, direction: "out", status: "Sending", timestamp: Date.now(), body } });
    renderControls();
    let failed = false;
    let kept = false;
    try {
      beginAttempt("text", body);
      await backend.sendMessage(chatId, body);
    } catch (error) {
      failed = true;
      // Too long for one envelope: nothing was stored, and the text goes back to be shortened.
      kept = textTooLong(error) !== null;
      refuse(error);
    }
    if (!open) return;
    if (kept && field.value === "") {
      field.value = text;
      drafts.set(draftKey, text);
    }
    await view.refresh();
    if (kept) view.dropEcho(cid);
    else view.settleEcho(cid, failed ? "Failed" : "Sending");
    renderControls();
    renderCard();
  }

  async function sendFile(retry = false) {
    if (!canCompose()) return;
    const path = await backend.openDialog({ multiple: false });
    if (!path || !open) return;
    try {
      beginAttempt("file", path);
      await backend.sendFile(chatId, path, retry);
    } catch (error) {
      refuse(error);
    }
    await afterSend();
  }

  // A text that left a row goes again under that row's id, so that it arrives once; one that was
  // refused before the core kept a row is sent anew.
  function resendText(id, body) {
    let cid = null;
    try {
      cid = JSON.parse(body).cid ?? null;
    } catch {
      cid = null;
    }
    const row = view.messages().find((m) => m.direction === "out" && m.cid === cid && !String(m.id).startsWith("echo:")
      && (m.status === "Failed" || m.status === "WaitingForNetwork"));
    return row ? backend.retryMessage(id, row.id) : backend.sendMessage(id, body);
  }

  const resenders = {
    text: resendText,
    file: (id, path) => backend.sendFile(id, path, true),
    voice: (id, voice) => backend.sendVoice(id, voice.bytes, voice.ext, true),
  };

  // The recorder's send callback: only while the recording's chat is still open.
  async function sendVoice(id, bytes, ext) {
    if (!open || id !== chatId) return;
    try {
      beginAttempt("voice", { bytes, ext });
      await backend.sendVoice(chatId, bytes, ext, false);
    } catch (error) {
      if (open) refuse(error);
    }
    await afterSend();
  }

  // --- the send-failure card -----------------------------------------------------------------

  function waitingIds() {
    return view.messages().filter((m) => m.direction === "out" && m.reason === "waiting-for-peer-key").map((m) => m.id);
  }

  function currentCard() {
    return selectCard({
      chatId, workerFail: events.get().sendFail, refusal: shared.refusal, dismissedAt: shared.dismissedAt, trustState: current.trust_state,
      attemptHere: shared.attempts.belongsTo(chatId), waiting: waitingIds(), dismissedWaiting: shared.dismissedWaiting,
      unit: (u) => t(`common.bytes.${u}`),
    });
  }

  function dismiss(card) {
    if (card.source === "waiting") {
      for (const id of card.waitingIds) shared.dismissedWaiting.add(id);
    } else {
      shared.dismissedAt = dismissMark(shared.dismissedAt, events.get().sendFail, shared.refusal);
    }
    renderCard();
  }

  async function act(card) {
    dismiss(card);
    if (card.action === "pick-smaller") {
      await sendFile(false);
      return;
    }
    try {
      if (card.acceptKey) await backend.acceptChangedKey(chatId);
      if (card.acceptKey && !shared.attempts.belongsTo(chatId)) {
        for (const m of heldBackByKey(view.messages())) await resendRow(backend, chatId, m);
      } else {
        await shared.attempts.resend(chatId, resenders);
      }
    } catch (error) {
      refuse(error);
    }
    await afterSend();
  }

  const cardText = (part) => `${t(part.key, part.values)}${part.suffix ?? ""}`;

  function renderCard() {
    if (!open) return;
    const card = currentCard();
    if (!card) {
      mount(cardHost);
      return;
    }
    mount(cardHost, h("section", { class: `send-card ${card.tone}`, "data-role": "send-card", "data-code": card.code, "data-tone": card.tone },
      h("strong", { "data-role": "send-card-title" }, cardText(card.title)),
      h("p", { "aria-live": "polite", "data-role": "send-card-text" }, cardText(card.text)),
      card.detail && h("p", { class: "note", "data-role": "send-card-detail" }, card.detail),
      h("div", { class: "actions" },
        ACTION_LABELS[card.action] && h("button", { type: "button", class: "primary", "data-action": "send-card-act", onclick: () => act(card) },
          t(ACTION_LABELS[card.action])),
        h("button", { type: "button", class: "ghost", "data-action": "send-card-dismiss", onclick: () => dismiss(card) }, t("ui.copy.messages.dismiss")))));
  }

  // --- the send-readiness notice -------------------------------------------------------------

  async function readSettings() {
    settings = { state: "reading" };
    renderNotice();
    try {
      settings = { state: "ready", value: await backend.relaySettings() };
    } catch {
      settings = { state: "failed" };
    }
    if (open) renderNotice();
  }

  function settingRows() {
    if (!settings || settings.state === "reading") return h("p", { class: "note" }, t("ui.chats.sendNotice.reading"));
    if (settings.state === "failed") return h("p", { class: "error-line" }, t("ui.chats.sendNotice.unreadable"));
    const v = settings.value ?? {};
    const gateway = v.gateway_set === false ? "" : v.active_gateway_url || v.gateway_url || "";
    const socks = v.socks5_url || "—";
    const tor = v.proxy_required === true ? t("ui.chats.sendNotice.torOnly", { socks })
      : v.use_proxy === true ? t("ui.chats.sendNotice.torVia", { socks }) : t("ui.chats.sendNotice.torOff");
    return h("dl", { class: "summary", "data-role": "send-settings" },
      h("dt", {}, t("ui.chats.sendNotice.gateway")), h("dd", {}, gateway || t("ui.chats.sendNotice.gatewayUnset")),
      h("dt", {}, t("ui.chats.sendNotice.relay")), h("dd", {}, v.relay_url || t("ui.chats.sendNotice.relayUnset")),
      h("dt", {}, t("ui.chats.sendNotice.tor")), h("dd", {}, tor));
  }

  function renderNotice() {
    if (!open) return;
    const { readiness, network } = sendStatus();
    if (!readiness.notice) {
      mount(noticeHost);
      return;
    }
    const networkDanger = network && network.tone === "bad" && t(network.text) !== "" && t(network.detail, network.values) !== "";
    mount(noticeHost, h("section", { class: "send-notice", "data-role": "send-notice" },
      h("strong", {}, t(readiness.title, readiness.values)),
      h("p", {}, networkDanger ? t(network.detail, network.values) : t(readiness.detail, readiness.values)),
      h("button", { type: "button", class: "link", "data-action": "send-notice-details", "aria-expanded": noticeOpen ? "true" : "false",
        onclick: () => {
          noticeOpen = !noticeOpen;
          if (noticeOpen) readSettings();
          else renderNotice();
        } }, t("ui.chats.sendNotice.details")),
      noticeOpen && h("div", { class: "card", "data-role": "send-notice-panel" },
        h("h3", {}, t("ui.chats.sendNotice.title")),
        h("p", {}, t(readiness.detail, readiness.values)), readiness.fix && h("p", {}, t(readiness.fix)),
        settingRows(),
        h("div", { class: "actions" },
          h("button", { type: "button", class: "primary", onclick: () => navigate("settings") }, t("ui.chats.sendNotice.configure")),
          h("button", { type: "button", class: "ghost", onclick: () => ((noticeOpen = false), renderNotice()) }, t("ui.chats.sendNotice.hide"))))));
  }

  // --- the controls --------------------------------------------------------------------------

  function insertEmoji(emoji) {
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    field.value = field.value.slice(0, start) + emoji + field.value.slice(end);
    const caret = start + emoji.length;
    field.setSelectionRange(caret, caret);
    drafts.set(draftKey, field.value);
    emojiOpen = false;
    renderControls();
    field.focus();
  }

  function emojiPanel() {
    return h("div", { class: "emoji-panel", role: "dialog", "aria-label": t("ui.chats.emojiPanel"), "data-role": "emoji-panel" },
      EMOJI.map(([group, items]) => h("div", { class: "emoji-group" },
        h("small", {}, t(group)),
        items.map(([emoji, name]) => h("button", { type: "button", class: "emoji", "aria-label": t(`ui.chats.emojiName.${name}`),
          onclick: () => insertEmoji(emoji) }, emoji)))));
  }

  function recorderControls(snap) {
    return h("div", { class: "recorder", "data-role": "recorder", "data-state": snap.state },
      h("span", { class: "rec-dot", "aria-hidden": "true" }),
      snap.state === "sending"
        ? h("span", { role: "status" }, t("chats.voiceSending"))
        : h("span", { "data-role": "recorder-clock", "aria-label": t("chats.voiceRecording") }, elapsed(snap.startedAt ?? Date.now(), Date.now())),
      h("button", { type: "button", class: "ghost", "data-action": "voice-cancel", onclick: () => recorder.cancel() }, t("chats.voiceCancel")),
      snap.state === "recording" && h("button", { type: "button", class: "primary", "data-action": "voice-send",
        onclick: () => recorder.stopAndSend() }, t("chats.voiceStopSend")));
  }

  // The writing row keeps its elements (the field keeps its focus and caret); only the parts
  // that change are drawn again.
  const attachButton = h("button", { type: "button", class: "ghost tool attach", "data-action": "attach", "aria-label": t("ui.copy.messages.attach"),
    title: t("ui.copy.messages.attach"), onclick: () => sendFile(false) });
  const emojiButton = h("button", { type: "button", class: "ghost tool smile", "data-action": "emoji", "aria-label": t("ui.chats.emoji"),
    title: t("ui.chats.emoji"), onclick: () => ((emojiOpen = !emojiOpen), renderControls()) });
  const actionHost = h("span", { class: "composer-action" });
  const emojiHost = h("div", { class: "emoji-host" });
  const hint = h("small", { class: "note", "data-role": "composer-hint" });
  const writing = h("div", { class: "composer-writing" },
    h("div", { class: "composer-row" }, attachButton, field, emojiButton, actionHost), emojiHost, hint);

  function renderControls() {
    if (!open) return;
    const snap = recorder.snapshot();
    const allowed = canCompose();
    if (!allowed) emojiOpen = false;
    if (snap.state !== "idle" && snap.chatId === chatId) {
      mount(controls, recorderControls(snap));
      renderVoiceNotice(snap);
      return;
    }
    if (writing.parentNode !== controls) mount(controls, writing);
    field.disabled = attachButton.disabled = emojiButton.disabled = !allowed;
    emojiButton.setAttribute("aria-expanded", emojiOpen ? "true" : "false");
    const recordable = field.value === "" && canRecord();
    const action = actionHost.firstChild;
    if (recordable && action?.dataset.action !== "voice-start") {
      mount(actionHost, h("button", { type: "button", class: "primary tool mic", "data-action": "voice-start", "aria-label": t("chats.voiceTitle"),
        title: t("chats.voiceTitle"), onclick: () => recorder.start(chatId) }));
    } else if (!recordable && action?.dataset.action !== "send") {
      mount(actionHost, h("button", { type: "button", class: "primary", "data-action": "send", onclick: sendText }, t("chats.send")));
    }
    actionHost.firstChild.disabled = recordable ? snap.starting : !allowed || field.value.trim() === "";
    if (emojiOpen !== Boolean(emojiHost.firstChild)) mount(emojiHost, emojiOpen && emojiPanel());
    hint.textContent = allowed ? t("ui.copy.messages.enterToSend") : sendStatus().hold || t("ui.copy.messages.composingIsUnavailableUntilTheContact");
    renderVoiceNotice(snap);
  }

  function renderVoiceNotice(snap) {
    const allowedHere = mayRecord(facts());
    const unsupported = !recorder.supported() && !unsupportedHidden;
    if (!allowedHere || (!snap.error && !unsupported)) {
      mount(voiceNotice);
      return;
    }
    const notice = snap.error ? recorderNotice(snap.error) : { key: "chats.voiceUnsupported" };
    mount(voiceNotice, h("p", { class: "notice warn", role: "alert", "data-role": "voice-notice", "data-key": notice.key },
      `${t(notice.key)}${notice.suffix ?? ""}`,
      h("button", { type: "button", class: "link", "data-action": "voice-dismiss", "aria-label": t("ui.chats.voiceDismiss"),
        onclick: () => (snap.error ? recorder.clearError() : ((unsupportedHidden = true), renderControls())) }, "×")));
  }

  function recorderChanged(snap) {
    if (!open) return;
    if (snap.state === "recording" && ticker === null) {
      ticker = setInterval(() => {
        const clockText = controls.querySelector("[data-role=recorder-clock]");
        const since = recorder.snapshot().startedAt;
        if (clockText && since !== null) clockText.textContent = elapsed(since, Date.now());
      }, 1000);
    }
    if (snap.state !== "recording" && ticker !== null) {
      clearInterval(ticker);
      ticker = null;
    }
    renderControls();
  }

  const onDocumentClick = (e) => {
    if (emojiOpen && !e.target.closest?.(".emoji-panel, [data-action=emoji]")) {
      emojiOpen = false;
      renderControls();
    }
  };
  const onKey = (e) => {
    if (e.key === "Escape" && emojiOpen) {
      emojiOpen = false;
      renderControls();
    }
  };
  document.addEventListener("click", onDocumentClick);
  document.addEventListener("keydown", onKey);
  const unsubscribe = events.subscribe(() => renderCard());

  function render() {
    renderNotice();
    renderCard();
    renderControls();
  }
  render();

  return {
    element,
    sendVoice,
    recorderChanged,
    update(next) {
      if (next) current = next;
      render();
    },
    historyChanged: () => renderCard(),
    // The core refused to send the failed file row `file` again: the card says why, as it does
    // for the first send.
    retryRefused(error, file) {
      if (!open) return;
      refuse(error, file);
      renderCard();
    },
    close() {
      open = false;
      recorder.cancel();
      if (ticker !== null) clearInterval(ticker);
      if (field.value === "") drafts.delete(draftKey);
      else drafts.set(draftKey, field.value);
      unsubscribe();
      document.removeEventListener("click", onDocumentClick);
      document.removeEventListener("keydown", onKey);
    },
  };
}
