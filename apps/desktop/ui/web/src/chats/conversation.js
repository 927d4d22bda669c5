// The open one-to-one conversation in the chats section's main pane: the header with the
// route chip and the details panel, the consent gate, the history pager behind a virtual list
// of messages (texts set apart by the tokenizer, always as text nodes), delivery chips, the
// attachment boxes with their previews, the inline voice player and the attachment page.
// The composer at its foot is composer.js; on a computer unlinked from its account the notice
// that says so stands in its place, and no row offers Retry (unlinked.js).

import { capabilitiesOf } from "../frame/model.js";
import { personName, shortMailbox } from "../names.js";
import {
  attachmentState, buildMessages, CHECK_LABEL, chipText, CONSENT_TEXT, consentOf, decodeBody, deliveryOf, headerLetters, kindLabel, previewable,
  routeChip, sealOf, shortText, withKeyLine,
} from "./messages.js";
import { createPager } from "./pager.js";
import { createPreviewCache, previewCost, scaledSize } from "./previewCache.js";
import { failureTitle, resendRow } from "./sending.js";
import { tokenize } from "./tokens.js";
import { unlinkedNotice, watchUnlinked } from "./unlinked.js";
import { createVirtualList } from "./virtualList.js";
import { voiceDataType, VOICE_LABELS, watchVoice } from "./voicePlayer.js";

const MESSAGE_ESTIMATE = 100;
const SLICE_ROWS = 256;
const SLICE_MS = 8;
const PAUSE_EVERY = 128;

const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0));

// Scales an image data URL down to 640 px on its longer side, re-encoded as PNG.
async function previewImage(url) {
  const image = new Image();
  image.src = url;
  await image.decode();
  const size = scaledSize(image.naturalWidth, image.naturalHeight);
  if (!size) return { url, width: image.naturalWidth, height: image.naturalHeight };
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext("2d").drawImage(image, 0, 0, size.width, size.height);
  return { url: canvas.toDataURL("image/png"), ...size };
}

// `superseded()`: whether the identity now lives on another computer (frame/notices.js);
// `events`: the page's event store, whose mirror syncs tell that this computer was unlinked.
export function openConversation({
  h, mount, t, i18n, backend, chat, section, roomKind = "main", createComposer = null, superseded = () => false, events = null,
}) {
  let current = chat;
  let open = true;
  const chatId = chat.chat_id;
  const c = {
    messages: [], decodeRun: 0, lastDecoded: null, historyError: "", deletedNotice: "", details: false, page: null,
    previews: new Map(), notices: new Map(), loading: new Set(), players: new Map(), echoes: [], autoloaded: new Set(),
  };
  let composer = null;
  const cache = createPreviewCache();
  const pager = createPager((before, limit) => backend.listMessages(chatId, before, limit), { onChange: () => decode() });
  const chip = routeChip(roomKind);
  const caps = capabilitiesOf(roomKind);

  // --- history -------------------------------------------------------------------------------

  const rowsKey = (rows) => rows.map((r) => `${r.message_id}\u0001${r.status}\u0001${r.reason}\u0001${r.body}`).join("\u0002");

  // What the drawn messages were made of: a change in any part draws them again.
  const decodedKey = (language, history) =>
    `${language}\u0003${superseded()}\u0003${rowsKey(history)}\u0003${rowsKey(c.echoes.map((e) => e.row))}`;

  // Decodes the loaded rows and the unconfirmed echoes (those the history now holds are
  // dropped); long lists in slices between frames.
  async function decode() {
    if (!open) return;
    const history = pager.rows();
    const language = i18n.currentLanguage();
    if (decodedKey(language, history) === c.lastDecoded) return;
    const run = (c.decodeRun += 1);
    const bodies = new Map();
    let started = performance.now();
    for (let i = 0; i < history.length; i += 1) {
      bodies.set(history[i], decodeBody(history[i].body));
      const sliced = history.length > SLICE_ROWS && performance.now() - started >= SLICE_MS;
      if ((i + 1) % PAUSE_EVERY === 0 || sliced) {
        await yieldToPage();
        if (!open || run !== c.decodeRun) return;
        started = performance.now();
      }
    }
    const sent = new Set(history.filter((r) => r.direction === "out").map((r) => bodies.get(r).cid).filter(Boolean));
    c.echoes = c.echoes.filter((e) => !sent.has(e.cid));
    for (const echo of c.echoes) bodies.set(echo.row, decodeBody(echo.row.body));
    const rows = [...history, ...c.echoes.map((e) => e.row)];
    c.lastDecoded = decodedKey(language, history);
    c.messages = buildMessages(rows, chatId, { language, unnamed: t("chats.att.unnamed"), decode: (row) => bodies.get(row) });
    renderMessages();
  }

  async function refresh() {
    try {
      await pager.refresh();
      c.historyError = "";
    } catch (error) {
      c.historyError = section.errorText(error) || t("ui.calls.unknownError");
    }
    if (open) renderHistoryLine();
  }

  // The rows of this chat that a poll brought: shown without reading the history again.
  async function arrived(rows) {
    if (rows.length > 0) await pager.arrived(rows);
  }

  async function older() {
    if (!pager.hasMore()) return;
    try {
      await pager.older();
      c.historyError = "";
    } catch (error) {
      c.historyError = section.errorText(error) || t("ui.calls.unknownError");
    }
    if (open) renderHistoryLine();
  }

  // --- attachments ---------------------------------------------------------------------------

  const previewKey = (m) => `${cache.generation()}:${chatId}:${m.id}`;

  async function togglePreview(m) {
    const key = previewKey(m);
    if (c.previews.has(m.id)) {
      c.previews.delete(m.id);
      c.players.get(m.id)?.voice.stop();
      c.players.delete(m.id);
      redrawRows();
      renderPage();
      return;
    }
    const cached = cache.get(key);
    if (cached) {
      c.previews.set(m.id, cached);
      redrawRows();
      renderPage();
      return;
    }
    if (c.loading.has(key)) return;
    c.loading.add(key);
    const generation = cache.generation();
    c.notices.delete(m.id);
    redrawRows();
    try {
      const url = await backend.readAttachmentDataUrl(m.att.path);
      if (!open || generation !== cache.generation()) return;
      let value;
      if (m.type === "voice") {
        const type = voiceDataType(url);
        // An answer without audio data leaves the player with nothing loaded.
        if (type === null) {
          c.previews.set(m.id, { url: null, image: false });
          return;
        }
        if (document.createElement("audio").canPlayType(type) === "") {
          c.notices.set(m.id, t("ui.chats.voiceUnplayable"));
          return;
        }
        value = { url, image: false };
      } else if (m.type === "image") {
        if (!String(url).startsWith("data:image/")) throw "local-image-required";
        value = { ...(await previewImage(url)), image: true };
      } else {
        value = { url, image: false };
      }
      if (!open || generation !== cache.generation()) return;
      cache.put(key, value, previewCost(value));
      c.previews.set(m.id, value);
    } catch (error) {
      if (open && generation === cache.generation()) c.notices.set(m.id, section.errorText(error) || t("chats.previewFailed"));
    } finally {
      c.loading.delete(key);
      if (open && generation === cache.generation()) {
        redrawRows();
        renderPage();
      }
    }
  }

  async function save(m) {
    const dest = await backend.saveDialog({ defaultPath: m.att.name });
    if (!dest || !open) return;
    try {
      await backend.saveAttachmentAs(m.att.path, dest);
      c.notices.set(m.id, t("ui.chats.saved"));
    } catch (error) {
      c.notices.set(m.id, section.errorText(error) || t("ui.calls.unknownError"));
    }
    redrawRows();
    renderPage();
  }

  function openAttachment(m) {
    if (m.type === "voice") {
      togglePreview(m);
      return;
    }
    c.page = m.id;
    render();
    // The page of an image or a video opens with its preview; its button hides it again.
    if (previewable(m) && !c.previews.has(m.id)) togglePreview(m);
  }

  // A voice note's player shows with its row: the audio of a ready note is read once, when its
  // row is first drawn; hiding the player leaves it hidden.
  function autoload(m) {
    if (m.type !== "voice" || attachmentState(m) !== "ready" || c.autoloaded.has(m.id)) return;
    c.autoloaded.add(m.id);
    if (!c.previews.has(m.id)) queueMicrotask(() => togglePreview(m));
  }

  // --- the voice player ----------------------------------------------------------------------

  function player(m, preview) {
    let state = c.players.get(m.id);
    if (!state) {
      state = { voice: watchVoice(preview.url ? new Audio(preview.url) : null, () => updatePlayer(m.id)), box: null };
      c.players.set(m.id, state);
    }
    state.box = h("div", { class: "voice-player", "data-role": "voice-player", "data-id": m.id });
    drawPlayer(m, state);
    return state.box;
  }

  function drawPlayer(m, { voice, box }) {
    const playing = voice.playing();
    const broken = voice.feedback() === "unavailable" || voice.feedback() === "error";
    mount(box,
      h("button", { type: "button", class: "ghost", "data-action": "play", disabled: broken,
        "aria-label": t(playing ? VOICE_LABELS.pause : VOICE_LABELS.play), onclick: () => voice.toggle() }, playing ? "❚❚" : "▶"),
      h("input", { type: "range", min: "0", max: String(voice.length()), step: "0.1", value: String(voice.position()),
        disabled: broken, "aria-label": t(VOICE_LABELS.position), oninput: (e) => voice.seek(Number(e.target.value)) }),
      h("small", { "data-role": "voice-clock" }, voice.clockText()),
      h("button", { type: "button", class: "ghost", "data-action": "speed", "aria-label": t(VOICE_LABELS.speed),
        onclick: () => voice.cycleSpeed() }, `${voice.speed()}×`),
      voiceFeedback(voice.feedback(), () => reloadVoice(m)));
  }

  // The line under a voice note while its audio loads, when it did not load or cannot be
  // played; the last two offer to read the attachment again.
  function voiceFeedback(feedback, reload) {
    if (!feedback) return null;
    return h("p", { class: "note voice-feedback", role: "status", "data-role": "voice-feedback", "data-state": feedback },
      feedback === "error" ? t("ui.chats.voiceUnplayable") : t(VOICE_LABELS[feedback]),
      feedback !== "loading" && h("button", { type: "button", class: "link", "data-action": "voice-reload", onclick: reload },
        t(VOICE_LABELS.reload)));
  }

  function reloadVoice(m) {
    c.players.get(m.id)?.voice.stop();
    c.players.delete(m.id);
    c.previews.delete(m.id);
    cache.drop(previewKey(m));
    togglePreview(m);
  }

  function updatePlayer(id) {
    const state = c.players.get(id);
    const m = c.messages.find((x) => x.id === id);
    if (m && state?.box?.isConnected) drawPlayer(m, state);
  }

  function stopPlayers() {
    for (const state of c.players.values()) state.voice.stop();
    c.players.clear();
  }

  // --- rendering -----------------------------------------------------------------------------

  const tokens = (value) => tokenize(value).map((p) => (p.token ? h("span", { class: "token" }, p.text) : p.text));

  function deliveryChip(m) {
    const d = deliveryOf(m, { superseded: superseded() });
    if (!d) return h("small", { class: "delivery", "data-role": "delivery", "data-state": "none" }, t("ui.copy.messages.noDeliveryProof"));
    return h("small", { class: `delivery ${d.tone}`, "data-role": "delivery", "data-state": d.state, title: t(d.detail),
      "aria-live": d.state === "sending" ? "polite" : null }, t(d.label));
  }

  function attachmentBox(m) {
    autoload(m);
    const state = attachmentState(m);
    const preview = c.previews.get(m.id);
    const notice = c.notices.get(m.id);
    const name = m.type === "voice" ? t("chats.att.kind.voice") : m.att.name;
    return h("div", { class: `attachment ${state}`, "data-role": "attachment", "data-state": state, "data-type": m.type },
      h("strong", { "data-role": "attachment-name" }, name),
      h("small", { "data-role": "attachment-kind" }, kindLabel(m, t)),
      state === "unavailable" && h("p", { class: "notice warn", "data-role": "not-downloaded" },
        h("strong", {}, t("ui.copy.messages.fileNotDownloaded")), " ", t("ui.copy.messages.theMessageNamesAFileBut")),
      state === "ready" && h("div", { class: "actions" },
        h("button", { type: "button", class: "ghost", "data-action": "open-attachment", onclick: () => openAttachment(m) },
          m.type === "voice" && preview ? t("ui.copy.messages.hide") : t("chats.attachment")),
        h("button", { type: "button", class: "ghost", "data-action": "save-attachment", onclick: () => save(m) }, t("chats.saveAs"))),
      preview && m.type === "voice" && player(m, preview),
      !preview && m.type === "voice" && c.loading.has(previewKey(m)) && voiceFeedback("loading"),
      notice && h("p", { class: "notice", role: "status", "data-role": "attachment-notice" }, notice));
  }

  // --- a failed outgoing row ----------------------------------------------------------------

  // The stored row is what is sent again, also after a restart, under its own id: the core
  // journals a text again from its body, and a file from its kept copy. A file the core will
  // not send again is explained by the composer's card under the row's name, as its first send
  // was. A row waiting for the network goes at once.
  async function resend(m) {
    try {
      await resendRow(backend, chatId, m);
      c.notices.delete(m.id);
    } catch (error) {
      if (m.att && composer) composer.retryRefused(error, m.att.name);
      else c.notices.set(m.id, section.errorText(error) || t("ui.calls.unknownError"));
    }
    await refreshWithNotices();
  }

  // The core says whether the message was never sent or only this device's copy went.
  async function remove(m) {
    try {
      const deleted = await backend.deleteMessage(m.id);
      c.notices.delete(m.id);
      c.deletedNotice = deleted === "this-device" ? t("chats.deletedOnThisDevice") : "";
    } catch (error) {
      c.notices.set(m.id, section.errorText(error) || t("ui.calls.unknownError"));
    }
    await refreshWithNotices();
    renderHistoryLine();
  }

  // The history read again, and the rows drawn with their notices: a refused retry or deletion
  // leaves the history as it was, and the list draws a row again only when its message changed.
  async function refreshWithNotices() {
    if (!open) return;
    await refresh();
    redrawRows();
  }

  const unsent = (m) => m.direction === "out" && (m.status === "Failed" || m.status === "WaitingForNetwork") && !String(m.id).startsWith("echo:");

  // A file the relay refused for its size fails the same way however often it is sent, and an
  // unlinked computer sends nothing again.
  const curable = (m) => !(m.status === "Failed" && m.att && m.reason === "attachment-too-large") && !link.unlinked();

  // A row that waits says why as a failed one does: "waiting for the network" reads the same
  // whether no relay answered or the relays take nothing more from this sender for now.
  function failedActions(m) {
    const notice = m.att ? null : c.notices.get(m.id);
    const reason = failureTitle(m.reason, current.trust_state);
    return h("div", { class: "actions failed-actions", "data-role": "failed-actions" },
      reason && h("small", { class: "failure-reason", "data-role": "failure-reason" }, t(reason)),
      curable(m) && h("button", { type: "button", class: "ghost", "data-action": "message-retry", onclick: () => resend(m) }, t("common.retry")),
      h("button", { type: "button", class: "ghost", "data-action": "message-delete", onclick: () => remove(m) }, t("chats.deleteMessage")),
      notice && h("p", { class: "notice", role: "status", "data-role": "failed-notice" }, notice));
  }

  function messageRow(m) {
    if (m.notice) return h("p", { class: "system-line", role: "status", "data-role": "key-arrived" }, m.text);
    return h("article", { class: `message ${m.direction}`, "data-role": "message", "data-cid": m.cid, "data-id": m.id },
      h("div", { class: "bubble" },
        m.replyText !== null && h("blockquote", { class: "reply", "data-role": "reply" }, m.replyText),
        m.text && h("p", { class: "text", "data-role": "message-text" }, tokens(m.text)),
        m.att && attachmentBox(m),
        m.reactions.length > 0 && h("p", { class: "reactions", "data-role": "reactions" }, m.reactions.join(" ")),
        h("footer", {},
          m.edited && h("small", { class: "edited" }, t("chats.edited")),
          h("small", { class: "time", title: m.stamp }, m.time),
          m.direction === "out" && deliveryChip(m)),
        unsent(m) && failedActions(m)));
  }

  const list = createVirtualList({
    h, estimate: MESSAGE_ESTIMATE, keyOf: (m) => m.cid, renderRow: messageRow, stickToBottom: true, onNearTop: () => older(),
    label: t("ui.copy.messages.messages"),
  });
  const historyLine = h("div", { class: "history-line", "data-role": "history-line" });
  const empty = h("p", { class: "placeholder", "data-role": "feed-empty" });
  const composerHost = h("div", { class: "composer-host" });
  const gate = h("div", { class: "consent-host" });
  const head = h("header", { class: "chat-main-head" });
  const details = h("aside", { class: "details-host" });
  const body = h("div", { class: "conversation-body" }, gate, historyLine, list.element, empty);
  const element = h("div", { class: "conversation", "data-role": "conversation", "data-id": chatId }, head, details, body, composerHost);
  let first = true;

  // An attachment's preview or notice changed: the drawn rows are drawn again.
  function redrawRows() {
    if (open && !c.page) list.redraw();
  }

  function renderHistoryLine() {
    const failed = c.historyError !== "";
    mount(historyLine,
      (pager.hasMore() || failed) && h("button", { type: "button", class: "ghost", "data-action": failed ? "history-retry" : "history-more",
        onclick: () => (failed ? refresh() : older()) }, t(failed ? "common.retry" : "nav.more")),
      failed && h("span", { class: "error-line", role: "alert" }, c.historyError),
      c.deletedNotice && h("p", { class: "notice", role: "status", "data-role": "deleted-notice" }, c.deletedNotice));
  }

  function renderMessages() {
    if (!open) return;
    empty.textContent = c.messages.length === 0 ? t("notif.test.genericBody") : "";
    empty.hidden = c.messages.length > 0;
    list.setItems(withKeyLine(c.messages, current.key_since, {
      hasMore: pager.hasMore(),
      line: t("ui.chats.keyArrived", { address: shortMailbox(current.address), name: personName(current, t) }),
    }), { atBottom: first });
    if (c.messages.length > 0) first = false;
    if (c.details) renderDetails();
    renderHistoryLine();
    composer?.historyChanged();
  }

  function renderHead() {
    const name = personName(current, t);
    const route = chipText(chip, t);
    mount(head,
      h("span", { class: "icon", "aria-hidden": "true" }, headerLetters(name)),
      h("h2", { "data-role": "conversation-name" }, name),
      h("span", { class: `route ${route.tone}`, "data-role": "route-chip", title: route.detail }, route.label),
      networkChip(),
      h("button", { type: "button", class: "ghost", "data-action": "details", "aria-expanded": c.details ? "true" : "false",
        onclick: () => ((c.details = !c.details), renderDetails()) }, t("ui.chats.chatDetails")));
  }

  function networkChip() {
    const network = section.network();
    if (!network) return null;
    return h("button", { type: "button", class: `chip ${network.tone}`, "data-role": "conversation-network", title: t(network.detail, network.values),
      onclick: section.openNetworkSettings }, h("span", { class: "dot", "aria-hidden": "true" }), t(network.text));
  }

  function renderGate() {
    const consent = consentOf(current);
    if (consent.state === "accepted") {
      mount(gate);
      return;
    }
    const [label, description] = CONSENT_TEXT[consent.state];
    mount(gate, h("section", { class: "consent card", "data-role": "consent-gate", "data-state": consent.state },
      h("strong", {}, t(label)), h("h3", {}, t("ui.contacts.contactConsent")), h("p", {}, t(description)),
      consent.state === "pending" && h("div", { class: "actions" },
        h("button", { type: "button", class: "primary", "data-action": "accept-contact", onclick: acceptContact }, t("ui.copy.messages.accept")),
        h("button", { type: "button", "data-action": "decline-contact", onclick: () => section.askDecline(chatId) }, t("ui.chats.decline")),
        h("button", { type: "button", "data-action": "block-contact", onclick: blockContact }, t("ui.chats.block"))),
      consent.state === "blocked" && h("div", { class: "actions" },
        h("button", { type: "button", class: "primary", "data-action": "unblock-contact", onclick: () => setBlocked(false) }, t("chats.unblock")))));
  }

  async function acceptContact() {
    try {
      await backend.acceptContact(chatId);
    } catch (error) {
      section.reportError(error);
      return;
    }
    await section.reloadChats();
    await refresh();
  }

  async function setBlocked(block) {
    try {
      await backend.blockContact(chatId, block);
    } catch (error) {
      section.reportError(error);
      return;
    }
    await section.reloadChats();
  }
  const blockContact = () => setBlocked(true);

  function lastOutgoing() {
    const echo = c.echoes.length > 0 ? c.messages.find((m) => m.cid === c.echoes.at(-1).cid) : null;
    if (echo) return echo;
    return [...c.messages].reverse().find((m) => m.direction === "out") ?? null;
  }

  function renderDetails() {
    if (!c.details) {
      mount(details);
      return;
    }
    const route = chipText(chip, t);
    const consent = consentOf(current);
    const [label, description] = CONSENT_TEXT[consent.state];
    const last = lastOutgoing();
    const earlier = c.messages.filter((m) => m.direction === "out" && m !== last);
    mount(details, h("section", { class: "details card", "data-role": "details" },
      h("div", { class: "sheet-head" }, h("h3", {}, t("ui.chats.chatDetails")),
        h("button", { type: "button", class: "link", "data-action": "close-details", onclick: () => ((c.details = false), renderDetails()) }, t("ui.chats.close"))),
      h("p", { class: `route ${route.tone}` }, route.label), route.detail && h("p", { class: "note" }, route.detail),
      h("h4", {}, t("ui.contacts.contactConsent")), h("p", {}, `${t(label)} · ${t(description)}`),
      consent.state !== "blocked" && h("button", { type: "button", "data-action": "block-contact", onclick: blockContact }, t("ui.chats.block")),
      consent.state === "blocked" && h("button", { type: "button", "data-action": "unblock-contact", onclick: () => setBlocked(false) }, t("chats.unblock")),
      h("h4", {}, t("ui.copy.messages.deliveryProof")), h("p", { class: "note" }, t("ui.copy.messages.theLastOutgoingMessageSHonest")),
      h("p", { "data-role": "last-delivery" }, last ? deliveryChip(last) : t("ui.copy.messages.noDeliveryProof")),
      earlier.length > 0 && [h("h4", {}, t("ui.chats.earlierStatuses")),
        h("ul", { class: "earlier" }, earlier.map((m) => h("li", {}, h("small", {}, m.time), " ", shortText(m), " ", deliveryChip(m))))]));
  }

  function renderPage() {
    const m = c.page && c.messages.find((x) => x.id === c.page);
    if (!m) return;
    const preview = c.previews.get(m.id);
    const notice = c.notices.get(m.id);
    mount(body, h("section", { class: "attachment-page", "data-role": "attachment-page" },
      h("div", { class: "sheet-head" },
        h("button", { type: "button", class: "link", "data-action": "back", onclick: () => ((c.page = null), render()) }, t("common.back")),
        h("h3", {}, t("chats.attachment"))),
      h("p", { "data-role": "attachment-name" }, m.att.name),
      h("p", { class: "note" }, kindLabel(m, t)),
      h("p", {}, `${t("chats.att.check.label")}: ${t(CHECK_LABEL[sealOf(m)])}`),
      h("div", { class: "actions" },
        h("button", { type: "button", class: "primary", "data-action": "save-attachment", onclick: () => save(m) }, t("chats.saveAs")),
        previewable(m) && h("button", { type: "button", class: "ghost", "data-action": "toggle-preview", onclick: () => togglePreview(m) },
          preview ? t("ui.copy.messages.hide") : t("chats.attachment"))),
      preview && m.type === "image" && h("img", { src: preview.url, alt: m.att.name, "data-role": "image-preview" }),
      preview && m.type === "video" && h("video", { src: preview.url, controls: true }),
      notice && h("p", { class: "notice", role: "status", "data-role": "attachment-notice" }, notice)));
  }

  function render() {
    if (!open) return;
    renderHead();
    renderGate();
    renderDetails();
    if (c.page) {
      renderPage();
    } else {
      mount(body, gate, historyLine, list.element, empty);
      renderMessages();
      list.redraw();
    }
    if (composer) composer.update(current);
  }

  const onKey = (e) => {
    if (e.key === "Escape" && c.details) {
      c.details = false;
      renderDetails();
    }
  };
  document.addEventListener("keydown", onKey);

  const view = {
    element,
    chatId,
    messages: () => c.messages,
    lastOutgoing,
    refresh,
    arrived,
    // The composer's unconfirmed echoes, shown with the history until it holds their cid.
    addEcho(echo) {
      c.echoes.push(echo);
      decode();
    },
    settleEcho(cid, status) {
      c.echoes = c.echoes.map((e) => (e.cid === cid ? { ...e, row: { ...e.row, status } } : e));
      decode();
    },
    // An echo of a text the core refused before storing anything: no bubble stays.
    dropEcho(cid) {
      c.echoes = c.echoes.filter((e) => e.cid !== cid);
      decode();
    },
    restoreScroll: () => list.restore(),
    recorderChanged: (snapshot) => composer?.recorderChanged(snapshot),
    sendVoice: (id, bytes, ext) => composer?.sendVoice(id, bytes, ext),
    chatChanged(next) {
      if (!open) return;
      const keyCame = next && next.key_since !== current.key_since;
      if (next) current = next;
      if (keyCame) renderMessages();
      renderHead();
      renderGate();
      renderDetails();
      if (composer) composer.update(current);
    },
    close() {
      open = false;
      link.stop();
      pager.close();
      cache.clear();
      stopPlayers();
      composer?.close();
      document.removeEventListener("keydown", onKey);
    },
  };

  // The composer, or the unlinked notice in its place; the rows drawn again for their Retry.
  function renderFoot() {
    if (!composer) return;
    mount(composerHost, link.unlinked() ? unlinkedNotice(h, t) : composer.element);
    redrawRows();
  }
  const link = watchUnlinked({ backend, events, onChange: () => open && renderFoot() });
  if (createComposer && caps.messages) {
    composer = createComposer({ view, chat: current });
    renderFoot();
  }
  render();

  (async () => {
    await backend.openChat(current.contact_id || current.chat_id, null).catch(() => {});
    if (!open) return;
    await refresh();
    if (!open) return;
    await backend.markRead(chatId).catch(() => {});
    if (open) section.reloadChats();
  })();
  return view;
}
