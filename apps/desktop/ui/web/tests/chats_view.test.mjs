import assert from "node:assert/strict";
import { test } from "node:test";

import {
  attachmentState, buildMessages, chipText, chipValid, consentOf, decodeBody, deliveryOf, kindLabel, routeChip, sealOf, senderKey, shortText,
  withKeyLine,
} from "../src/chats/messages.js";
import { createPager, PAGE_SIZE } from "../src/chats/pager.js";
import { createPreviewCache, previewCost, scaledSize } from "../src/chats/previewCache.js";
import { tokenize } from "../src/chats/tokens.js";
import { SPEEDS, voiceDataType, watchVoice } from "../src/chats/voicePlayer.js";
import { createTranslator } from "../src/i18n/translate.js";
import { deferred, dictionaries, settle } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;
const body = (fields) => JSON.stringify({ _m: 1, ...fields });
let nextId = 0;
const row = (direction, fields, extra = {}) => ({
  message_id: `m${(nextId += 1)}`, direction, status: direction === "out" ? "Acked" : "Fetched", timestamp: 1700000000,
  body: typeof fields === "string" ? fields : body(fields), ...extra,
});

test("the message model folds edits, deletions, reactions and replies by sender", () => {
  const rows = [
    row("in", { t: "text", text: "первое", cid: "a" }),
    row("out", { t: "text", text: "моё", cid: "b" }),
    row("in", { t: "text", text: "ответ", cid: "c", reply: "b" }),
    row("in", { t: "text", text: "в никуда", cid: "d", reply: "zzz" }),
    // A foreign edit and a foreign deletion of our message are ignored.
    row("in", { t: "edit", target: "b", text: "подмена" }),
    row("in", { t: "del", target: "b" }),
    // The author's own edit and deletion count.
    row("in", { t: "edit", target: "a", text: "первое (испр.)" }),
    row("out", { t: "del", target: "d" }),
    row("in", { t: "del", target: "c" }),
    row("in", { t: "react", target: "b", emoji: "👍" }),
    row("out", { t: "react", target: "b", emoji: "👍" }),
    row("in", { t: "react", target: "b", emoji: "👍" }),
    row("in", { t: "react", target: "b", emoji: "❤️" }),
    row("in", { t: "react", target: "b", emoji: "" }),
    // A later row with the same cid and sender updates the status only.
    row("out", { t: "text", text: "другое", cid: "b" }, { status: "Expired", reason: "r" }),
    row("in", { t: "text", text: "чужой повтор", cid: "b" }, { status: "X" }),
    row("in", "<script>alert(1)</script>"),
  ];
  const messages = buildMessages(rows, "chat-1");
  const view = messages.map((m) => [m.cid, m.text, m.edited, m.reactions, m.replyText, m.status]);
  assert.deepEqual(view, [
    ["a", "первое (испр.)", true, [], null, "Fetched"],
    ["b", "моё", false, ["👍 3", "❤️"], null, "Expired"],
    ["d", "в никуда", false, [], null, "Fetched"],
    [rows.at(-1).message_id, "<script>alert(1)</script>", false, [], null, "Fetched"],
  ]);
  assert.equal(messages[1].id, rows[14].message_id);
  assert.equal(messages[1].reason, "r");
  // A reply shows the replied-to text when that cid is known.
  const replied = buildMessages([row("in", { t: "text", text: "q", cid: "q" }), row("out", { t: "text", text: "a", cid: "r", reply: "q" })], "chat-1");
  assert.equal(replied[1].replyText, "q");
});

test("sender keys: author, self, the one-to-one chat, none in groups", () => {
  assert.equal(senderKey({ direction: "in", author: "k1" }, "group:x"), "in:k1");
  assert.equal(senderKey({ direction: "out" }, "c"), "out:self");
  assert.equal(senderKey({ direction: "in", author: " " }, "c"), "in:c");
  for (const chat of ["group:1", "mls:2", "channel:3"]) assert.equal(senderKey({ direction: "in" }, chat), null);
  // Rows without a sender key are ignored by edits and deletions.
  const rows = [row("in", { t: "text", text: "x", cid: "x" }), row("in", { t: "del", target: "x" }), row("in", { t: "edit", target: "x", text: "y" })];
  assert.deepEqual(buildMessages(rows, "group:1").map((m) => [m.text, m.edited]), [["x", false]]);
});

test("attachment lines and bodies decode to their kinds, states and marks", () => {
  const sealed = `/home/u/.local/share/tavrin-messenger/attachments/${"ab".repeat(32)}.tavm`;
  const rows = [
    [row("in", `[attachment: фото.JPG → ${sealed}]`), "image", "ready", "chats.att.seal.verified", false],
    [row("in", "[attachment: voice-0f3a.ogg → /tmp/x.ogg]"), "voice", "ready", "chats.att.seal.unverified", false],
    // An audio file that was not recorded in the program is a file under its name.
    [row("in", "[attachment: запись.ogg → /tmp/x.ogg]"), "file", "ready", "chats.att.seal.unverified", false],
    [row("out", 'MATT01{"filename":"voice-memo.wav"}', { att_path: "/tmp/m.wav" }), "file", "ready", "chats.att.seal.sender", false],
    [row("in", "[attachment: отчёт.pdf — загрузка не удалась: 503]"), "file", "unavailable", "chats.att.seal.unverified", true],
    [row("in", "[attachment: clip.mov]"), "video", "unavailable", "chats.att.seal.unverified", false],
    [row("out", 'MATT01{"filename":"план.docx","size":3}'), "file", "sent", "chats.att.seal.sender", false],
    [row("out", 'MATT01{"filename":"voice.webm"}', { att_path: "/tmp/v.webm" }), "voice", "ready", "chats.att.seal.sender", false],
    [row("out", "MATT01{broken"), "file", "sent", "chats.att.seal.sender", false],
    // The row the core stores for a sent voice note: the descriptor payload with its zero bytes.
    [row("out", '\u0000TATT01\u0000{"blob_id":"","size":54284,"filename":"voice-2e84.wav","mime":"application/octet-stream"}'),
      "voice", "sent", "chats.att.seal.sender", false],
    [row("in", { t: "text", text: "", cid: "q", att: { filename: "a.png", path: "/x/attachments/a.png" } }), "image", "ready", "chats.att.seal.unverified", false],
  ];
  for (const [r, type, state, seal, failed] of rows) {
    const [m] = buildMessages([r], "c", { unnamed: "файл" });
    assert.deepEqual([m.type, attachmentState(m), sealOf(m), m.att.failed], [type, state, seal, failed], r.body);
  }
  assert.equal(buildMessages([rows[8][0]], "c", { unnamed: "файл" })[0].att.name, "файл");
  assert.equal(kindLabel(buildMessages([rows[0][0]], "c")[0], t), "Изображение · шифрование проверено на этом устройстве");
  assert.equal(kindLabel(buildMessages([rows[1][0]], "c")[0], t), "шифрование не подтверждено");
  assert.deepEqual(decodeBody('{"_m":2,"t":"text"}'), { kind: "plain", text: '{"_m":2,"t":"text"}', att: null });
});

test("delivery states follow the status; an outgoing Fetched has no proof", () => {
  const rows = [
    ["LocalDraft", "local-only", "Черновик"],
    ["Sending", "sending", "Отправка…"],
    ["Degraded", "accepted-by-relay", "Отправлено, без резерва"],
    ["AcceptedByRelay", "stored-by-quorum", t("notif.test.sent")],
    ["Acked", "delivered", "Доставлено"],
    ["Failed", "failed", "Не отправлено"],
    ["Expired", "expired", "Истекло"],
  ];
  for (const [status, state, label] of rows) {
    const d = deliveryOf({ direction: "out", status });
    assert.deepEqual([d.state, t(d.label)], [state, label], status);
  }
  assert.equal(deliveryOf({ direction: "out", status: "Fetched" }), null);
  assert.equal(t("ui.copy.messages.noDeliveryProof"), "Нет доказательства доставки");
  assert.equal(deliveryOf({ direction: "in", status: "Fetched" }).tone, "success");
  assert.equal(deliveryOf({ direction: "out", status: "Failed" }).tone, "danger");
  assert.equal(deliveryOf({ direction: "out", status: "Expired" }).tone, "warning");
});

test("once the identity lives on another computer, a text on its way may not arrive; the rest reads as it did", () => {
  const superseded = { superseded: true };
  for (const status of ["Sending", "Degraded", "AcceptedByRelay"]) {
    const d = deliveryOf({ direction: "out", status }, superseded);
    assert.deepEqual([d.state, d.tone, t(d.label)], ["may-not-arrive", "warning", "Может не дойти: личность на другом компьютере"], status);
    assert.equal(i18n.translateIn("en", d.label), "May not arrive: the identity is on another computer");
  }
  const rows = [["Acked", "delivered"], ["Failed", "failed"], ["LocalDraft", "local-only"], ["Expired", "expired"]];
  for (const [status, state] of rows) assert.equal(deliveryOf({ direction: "out", status }, superseded).state, state, status);
  assert.equal(deliveryOf({ direction: "in", status: "Fetched" }, superseded).state, "delivered");
});

test("the key's line stands where the key came, once the history reaches back to it", () => {
  const messages = [{ cid: "a", timestamp: 1_700_000_040_000 }, { cid: "b", timestamp: 1_700_000_100_000 }];
  const at = (keySince, options) => withKeyLine(messages, keySince, { line: "ключ", ...options }).map((m) => m.cid);
  assert.deepEqual(at(1_700_000_059_000), ["a", "key-arrived", "b"]);
  // The message written in the minute the key came, before it, stays before the line.
  assert.deepEqual(at(1_700_000_040_500), ["a", "key-arrived", "b"]);
  assert.deepEqual(at(1_700_000_200_000), ["a", "b", "key-arrived"]);
  assert.deepEqual(at(1_600_000_000_000), ["key-arrived", "a", "b"]);
  assert.deepEqual(at(1_600_000_000_000, { hasMore: true }), ["a", "b"]);
  for (const none of [0, undefined, null, -1]) assert.equal(withKeyLine(messages, none), messages);
  assert.equal(withKeyLine(messages, 1_700_000_059_000, { line: "ключ" })[1].text, "ключ");
});

test("consent, route chips and short texts", () => {
  assert.deepEqual(consentOf({ trust_state: "PendingInbound", chat_id: "c", contact_id: "" }), { state: "pending", requestId: "c", contactId: "c" });
  assert.deepEqual(consentOf({ trust_state: "Blocked" }), { state: "blocked" });
  assert.deepEqual(consentOf({ trust_state: "IdentityChanged" }), { state: "accepted" });
  assert.equal(chipText(routeChip("main"), t).label, "Обычный маршрут · Прямой");
  assert.equal(chipValid(routeChip("ghost")), true);
  assert.equal(chipValid({ roomKind: "ghost", policy: "standard", state: "building" }), false);
  assert.equal(chipValid({ roomKind: "main", policy: "onion-only", state: "direct" }), false);
  assert.equal(chipText({ roomKind: "lite", policy: "standard", state: "direct" }, t).label, t("chats.sendFail.noRoute.title"));
  assert.equal(shortText({ text: "я".repeat(48) }), "я".repeat(48));
  assert.equal(shortText({ text: "я".repeat(49) }), `${"я".repeat(47)}…`);
});

test("the tokenizer sets apart addresses, links, keys and codes", () => {
  const tokens = (text) => tokenize(text).filter((p) => p.token).map((p) => p.text);
  const rows = [
    ["см. https://example.org/a?b=1, ок", ["https://example.org/a?b=1"]],
    ["(www.example.com)", ["www.example.com"]],
    ["«abcdefghijklmnop.onion:8080/x»", ["abcdefghijklmnop.onion:8080/x"]],
    ["пиши anna@example.org!", ["anna@example.org"]],
    ["mb-0123456789abcdef и mb-req-0123456789ABCDEF", ["mb-0123456789abcdef", "mb-req-0123456789ABCDEF"]],
    ["tavi1qqq9xyz, xtav1abc tav1z", ["tavi1qqq9xyz", "xtav1abc", "tav1z"]],
    ["hash 0123456789abcdef0 short 0123456789abcde", ["0123456789abcdef0"]],
    ["код 7K9M-QRST и k9mqrstv, не код 1BCD-EFGH", ["7K9M-QRST", "k9mqrstv"]],
    // Words spelt in the code alphabet stay words unless written as codes are shown.
    ["a stranger, standard cash-back; STRANGER", ["STRANGER"]],
    ["ключ QQQQQQQQQQQQQQQQQQQQQQQ/ и qqqqqqqqqqqqqqqqqqqqqqqqqqqq", ["QQQQQQQQQQQQQQQQQQQQQQQ/"]],
    ["обычный текст без меток.", []],
  ];
  for (const [text, expected] of rows) {
    assert.deepEqual(tokens(text), expected, text);
    assert.equal(tokenize(text).map((p) => p.text).join(""), text);
  }
});

function pagedHistory(total) {
  const all = Array.from({ length: total }, (_, i) => ({ message_id: `m${String(i).padStart(4, "0")}` }));
  const calls = [];
  const load = async (before, limit) => {
    calls.push(before);
    const end = before === null ? all.length : all.findIndex((r) => r.message_id === before);
    return all.slice(Math.max(0, end - limit), end);
  };
  return { all, calls, load };
}

test("the pager loads newest first, and More disappears after a full page followed by an empty one", async () => {
  const history = pagedHistory(PAGE_SIZE);
  const pager = createPager(history.load);
  await pager.refresh();
  assert.equal(pager.rows().length, 50);
  assert.equal(pager.hasMore(), true);
  await pager.older();
  assert.equal(pager.hasMore(), false);
  assert.deepEqual(history.calls, [null, "m0000"]);
  // A refresh reloads at least the loaded rows, keeping the oldest.
  const long = pagedHistory(130);
  const p2 = createPager(long.load);
  await p2.refresh();
  await p2.older();
  assert.equal(p2.rows().length, 100);
  await p2.refresh();
  assert.equal(p2.rows().length, 100);
  assert.equal(p2.rows()[0].message_id, "m0030");
  assert.equal(p2.hasMore(), true);
});

test("rows that arrived replace the loaded ones of their id and follow the newest, without a read", async () => {
  let reads = 0;
  const pager = createPager(async () => ((reads += 1), [{ message_id: "m1", status: "Sending" }, { message_id: "m2", status: "Fetched" }]));
  await pager.refresh();
  await pager.arrived([{ message_id: "m3", status: "Fetched" }, { message_id: "m1", status: "Acked" }, { message_id: "m3", status: "Fetched", body: "again" }]);
  assert.equal(reads, 1);
  assert.deepEqual(pager.rows(), [
    { message_id: "m1", status: "Acked" }, { message_id: "m2", status: "Fetched" }, { message_id: "m3", status: "Fetched", body: "again" },
  ]);
  // Queued behind a read still running, and nothing once closed.
  const late = deferred();
  const waiting = createPager(() => late.promise);
  const read = waiting.refresh();
  const added = waiting.arrived([{ message_id: "new" }]);
  late.resolve([{ message_id: "old" }]);
  await Promise.all([read, added]);
  assert.deepEqual(waiting.rows().map((r) => r.message_id), ["old", "new"]);
  waiting.close();
  await waiting.arrived([{ message_id: "after" }]);
  assert.deepEqual(waiting.rows().map((r) => r.message_id), ["old", "new"]);
});

test("the pager queues its operations, drops answers after close and reloads on a lost cursor", async () => {
  const gates = [];
  const pager = createPager((before) => {
    const d = deferred();
    gates.push({ before, d });
    return d.promise;
  });
  const first = pager.refresh();
  const second = pager.older();
  await settle();
  assert.equal(gates.length, 1);
  gates[0].d.resolve(Array.from({ length: 50 }, (_, i) => ({ message_id: `r${i}` })));
  await first;
  await settle();
  assert.equal(gates.length, 2);
  assert.equal(gates[1].before, "r0");
  gates[1].d.reject("history-cursor-missing");
  await settle();
  // The reload to 100 rows starts from the newest page again.
  assert.equal(gates[2].before, null);
  gates[2].d.resolve(Array.from({ length: 50 }, (_, i) => ({ message_id: `n${i + 50}` })));
  await settle();
  gates[3].d.resolve(Array.from({ length: 10 }, (_, i) => ({ message_id: `n${i}` })));
  await second;
  assert.equal(pager.rows().length, 60);
  assert.equal(pager.hasMore(), false);
  // Other errors stay in the history line; a closed pager applies nothing.
  const failing = createPager(async () => {
    throw "boom";
  });
  await assert.rejects(failing.refresh());
  assert.equal(failing.error(), "boom");
  const late = deferred();
  const closing = createPager(() => late.promise);
  const pending = closing.refresh();
  closing.close();
  late.resolve([{ message_id: "x" }]);
  await pending;
  assert.deepEqual(closing.rows(), []);
});

test("the preview cache keeps four entries and 8 MiB, least recently used out", () => {
  const cache = createPreviewCache();
  for (const k of ["a", "b", "c", "d"]) cache.put(k, k, 10);
  cache.get("a");
  cache.put("e", "e", 10);
  assert.deepEqual(cache.keys(), ["c", "d", "a", "e"]);
  const big = previewCost({ url: "x".repeat(10), width: 1000, height: 1000, image: true });
  assert.equal(big, 4000020);
  cache.put("f", "f", big);
  cache.put("g", "g", big);
  assert.deepEqual(cache.keys(), ["a", "e", "f", "g"]);
  cache.put("i", "i", big);
  assert.deepEqual(cache.keys(), ["g", "i"]);
  assert.equal(previewCost({ url: "data:audio/ogg;base64,AA" }), 48);
  assert.equal(cache.put("h", "h", 8 * 1024 * 1024 + 1), false);
  assert.equal(cache.get("h"), undefined);
  const used = cache.used();
  cache.drop("g");
  assert.deepEqual([cache.keys(), cache.used()], [["i"], used - big]);
  const before = cache.generation();
  cache.clear();
  assert.deepEqual([cache.keys(), cache.used(), cache.generation()], [[], 0, before + 1]);
  assert.deepEqual(scaledSize(1280, 960), { width: 640, height: 480 });
  assert.deepEqual(scaledSize(300, 2000), { width: 96, height: 640 });
  assert.equal(scaledSize(640, 100), null);
});

// An audio element as the player sees it: its properties, the events it fires and play()'s answer.
class FakeAudio extends EventTarget {
  constructor(play = () => Promise.resolve()) {
    super();
    Object.assign(this, { paused: true, currentTime: 0, duration: NaN, playbackRate: 1, error: null, playCalls: 0 });
    this.answerPlay = play;
  }
  fire(name, props = {}) {
    Object.assign(this, props);
    this.dispatchEvent(new Event(name));
  }
  play() {
    this.playCalls += 1;
    return this.answerPlay();
  }
  pause() {
    this.paused = true;
  }
}

test("the voice player's feedback follows the audio element: loading, working, not loaded, unplayable", async () => {
  const cases = [
    // [what the element does, the feedback then]
    [(a) => a.fire("loadedmetadata", { duration: 61.5 }), null],
    [(a) => a.fire("error", { error: { code: 1 } }), "unavailable"],
    [(a) => a.fire("error", { error: { code: 2 } }), "unavailable"],
    [(a) => a.fire("abort"), "unavailable"],
    [(a) => a.fire("error", { error: { code: 3 } }), "error"],
    [(a) => a.fire("error", { error: { code: 4 } }), "error"],
    [(a) => (a.fire("loadedmetadata", { duration: 3 }), a.fire("abort")), null],
  ];
  for (const [act, expected] of cases) {
    const audio = new FakeAudio();
    let changes = 0;
    const voice = watchVoice(audio, () => (changes += 1));
    assert.equal(voice.feedback(), "loading");
    act(audio);
    assert.equal(voice.feedback(), expected, act.toString());
    assert.ok(changes > 0);
  }
  // No audio at all is not loaded, and nothing can be started.
  const none = watchVoice(null, () => {});
  assert.deepEqual([none.feedback(), none.clockText(), none.playing()], ["unavailable", "00:00 / 00:00", false]);
  none.toggle();
  none.stop();

  // A player whose element failed does not try to play it.
  const failed = new FakeAudio();
  const broken = watchVoice(failed, () => {});
  failed.fire("error", { error: { code: 4 } });
  broken.toggle();
  assert.equal(failed.playCalls, 0);

  // A source refused by play() turns into the error; a refused gesture does not.
  for (const [name, expected] of [["NotSupportedError", "error"], ["NotAllowedError", null], ["AbortError", null]]) {
    const audio = new FakeAudio(() => Promise.reject(Object.assign(new Error("x"), { name })));
    const voice = watchVoice(audio, () => {});
    audio.fire("loadedmetadata", { duration: 2 });
    voice.toggle();
    await settle();
    assert.equal(voice.feedback(), expected, name);
  }
});

test("the voice player's clock, seek, speed steps and stop", () => {
  const audio = new FakeAudio();
  let changes = 0;
  const voice = watchVoice(audio, () => (changes += 1));
  assert.equal(voice.clockText(), "00:00 / 00:00");
  audio.fire("loadedmetadata", { duration: 75.9 });
  voice.seek(61.2);
  audio.fire("timeupdate");
  assert.deepEqual([voice.clockText(), voice.length(), voice.position()], ["01:01 / 01:15", 75.9, 61.2]);
  voice.seek(NaN);
  assert.equal(audio.currentTime, 61.2);
  // Infinity is what a recording without a written length reports: no slider range, no clock.
  audio.fire("durationchange", { duration: Infinity });
  assert.deepEqual([voice.length(), voice.clockText()], [0, "01:01 / 00:00"]);
  const rates = [];
  for (let i = 0; i < 4; i += 1) {
    voice.cycleSpeed();
    rates.push([voice.speed(), audio.playbackRate]);
  }
  assert.deepEqual(rates, [[1.5, 1.5], [2, 2], [1, 1], [1.5, 1.5]]);
  assert.deepEqual(SPEEDS, [1, 1.5, 2]);
  voice.toggle();
  assert.equal(audio.playCalls, 1);
  audio.fire("play", { paused: false });
  assert.equal(voice.playing(), true);
  voice.toggle();
  assert.equal(audio.paused, true);
  // Once stopped, the element's events no longer reach the conversation.
  audio.paused = false;
  voice.stop();
  assert.equal(audio.paused, true);
  const seen = changes;
  audio.fire("timeupdate");
  audio.fire("error", { error: { code: 3 } });
  assert.deepEqual([changes, voice.feedback()], [seen, null]);
});

test("a voice attachment's answer holds audio data or it is not loaded", () => {
  const cases = [
    ["data:audio/ogg;base64,T2dnUw==", "audio/ogg"],
    ["data:audio/webm;codecs=opus;base64,GkXf", "audio/webm"],
    ["data:,abc", ""],
    ["data:audio/wav;base64,", null],
    ["data:audio/wav", null],
    ["/tmp/note.ogg", null],
    ["", null],
    [null, null],
    [{ url: "data:audio/ogg;base64,AA" }, null],
  ];
  for (const [url, expected] of cases) assert.equal(voiceDataType(url), expected, String(url));
});
