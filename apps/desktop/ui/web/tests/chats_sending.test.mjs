import assert from "node:assert/strict";
import { test } from "node:test";

import { OUTSIDE_SHELL } from "../src/backend/adapter.js";
import { routeChip } from "../src/chats/messages.js";
import {
  cardSize, clientId, createAttemptTracker, dismissMark, failureTitle, mayCompose, mayRecord, refusalCard, selectCard, sendHold, sendReadiness, textBody, textTooLong,
} from "../src/chats/sending.js";
import { createTranslator } from "../src/i18n/translate.js";
import { dictionaries } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;
const unit = (u) => t(`common.bytes.${u}`);
const read = (card) => (card ? [t(card.title.key, card.title.values), t(card.text.key, card.text.values) + (card.text.suffix ?? ""), card.tone, card.action] : null);

test("may compose and may record follow consent, route, room and hold", () => {
  const main = routeChip("main");
  const ghost = routeChip("ghost");
  const facts = { consent: "accepted", chip: main, messagesAllowed: true, hold: "" };
  assert.equal(mayCompose(facts), true);
  assert.equal(mayRecord(facts), true);
  assert.equal(mayCompose({ ...facts, consent: "pending" }), false);
  assert.equal(mayCompose({ ...facts, hold: "Отправка невозможна" }), false);
  assert.equal(mayCompose({ ...facts, chip: ghost }), false);
  assert.equal(mayCompose({ ...facts, chip: { roomKind: "ghost", policy: "onion-only", state: "protected" } }), true);
  assert.equal(mayRecord({ ...facts, chip: { roomKind: "main", policy: "standard", state: "protected" } }), false);
  assert.equal(mayCompose({ ...facts, chip: { roomKind: "main", policy: "standard", state: "protected" } }), true);
});

test("the outgoing body carries the trimmed text and a client id", () => {
  const cid = clientId(() => 0.5, () => 36 ** 3);
  assert.equal(cid, "ci1000");
  assert.deepEqual(JSON.parse(textBody("привет", cid)), { _m: 1, t: "text", text: "привет", cid: "ci1000" });
  assert.match(clientId(), /^c[0-9a-z]+$/);
});

test("the attempt tracker resends the last attempt of its chat and says why it cannot", async () => {
  const tracker = createAttemptTracker(() => 7);
  const sent = [];
  const senders = { text: (c, p) => sent.push(["text", c, p]), file: (c, p) => sent.push(["file", c, p]) };
  await assert.rejects(tracker.resend("a", senders), (e) => e === "повторять нечего: попытки отправки для этого чата не осталось");
  assert.throws(() => tracker.record("", "text", "x"), (e) => e === "попытка отправки без чата — повторять было бы некуда");
  assert.throws(() => tracker.record("a", "gif", "x"), (e) => e === "неизвестный вид отправки «gif»: повтор молча не сработал бы");
  tracker.record("a", "file", "/tmp/f");
  assert.equal(tracker.belongsTo("a"), true);
  await tracker.resend("a", senders);
  assert.deepEqual(sent, [["file", "a", "/tmp/f"]]);
  await assert.rejects(tracker.resend("b", senders));
  tracker.record("a", "voice", { bytes: [1], ext: "wav" });
  await assert.rejects(tracker.resend("a", senders), (e) => e === "нечем повторить отправку вида «voice»");
});

test("worker failures select their row with sizes filled", () => {
  const rows = [
    [{ code: "attachment-too-large", size: 30 * 1024 * 1024, limit: 25 * 1024 * 1024 },
      ["Файл больше допустимого размера", "Размер файла: 30 МиБ. Реле принимают до 25 МиБ. Ничего не загружено: файл отклонён до чтения.", "warning", "pick-smaller"]],
    [{ code: "attachment-too-large" }, ["Файл больше допустимого размера", t("chats.sendFail.tooLarge.descriptionBare"), "warning", "pick-smaller"]],
    [{ code: "text-too-long", size: 70000, limit: 65536 },
      ["Текст слишком длинный", t("chats.sendFail.textTooLong.description", { size: "70000 Б", limit: "65536 Б" }), "warning", "none"]],
    [{ code: "relay-unreachable" }, ["Реле недоступно", t("chats.sendFail.unreachable.description"), "danger", "retry"]],
    [{ code: "relay-throttled" }, ["Слишком часто", t("chats.sendFail.throttled.description"), "warning", "retry-later"]],
    [{ code: "internal" }, ["Не отправлено", "Не удалось завершить отправку. Повторите.", "danger", "retry"]],
    [{ code: "martian", detail: "x" }, ["Не отправлено", "Причина ошибки неизвестна: martian — x", "danger", "retry"]],
    [{ code: "" }, ["Не отправлено", "Причина ошибки неизвестна: —", "danger", "retry"]],
  ];
  for (const [fail, expected] of rows) {
    const card = selectCard({ chatId: "c", workerFail: { chatId: "c", at: 5, ...fail }, attemptHere: true, unit });
    assert.deepEqual(read(card), expected, fail.code);
  }
  // Only "internal" shows the core's detail, on a line of its own.
  const internal = selectCard({ chatId: "c", workerFail: { chatId: "c", at: 5, code: "internal", detail: " Relay(Conflict) " }, attemptHere: true, unit });
  assert.equal(internal.detail, "Relay(Conflict)");
  assert.equal(selectCard({ chatId: "c", workerFail: { chatId: "c", at: 5, code: "internal", detail: "" }, attemptHere: true, unit }).detail, undefined);
  // A relay that wants a first-contact token for the recipient's mailbox: the card says so and
  // what helps, never the core's name of the refusal; its Retry stays for when the recipient wrote.
  const token = selectCard({ chatId: "c", workerFail: { chatId: "c", at: 5, code: "internal", detail: "Relay(Unauthorized)" }, attemptHere: true, unit });
  assert.deepEqual(read(token), ["Не принято без токена первого контакта", t("chats.sendFail.tokenRequired.description"), "warning", "retry"]);
  assert.equal(token.detail, undefined);
  assert.match(t("chats.sendFail.tokenRequired.description"), /карточку/);
  assert.equal(selectCard({ chatId: "c", workerFail: { chatId: "c", at: 5, code: "relay-unreachable", detail: "x" }, attemptHere: true, unit }).detail, undefined);
  assert.equal(cardSize(1536, "x", unit), "1.5 КиБ");
  assert.equal(cardSize(2048, "x", unit), "2 КиБ");
  assert.equal(cardSize(1000, "x", unit), "1000 Б");
});

// A failed row names its reason under it: the codes of the failure events, and the one that
// only rows carry (a file whose upload the program's end cut short, an MLS text whose group
// changed first); nothing for no reason.
test("a failed row's reason reads as its card's title", () => {
  const rows = [
    ["relay-unreachable", "Реле недоступно"],
    ["route-unavailable", "Маршрут недоступен"],
    ["send-interrupted", "Отправка прервана"],
    ["group-changed", "Группа успела измениться"],
    ["internal", "Не отправлено"],
    ["device-unlinked", "Не отправлено: компьютер отвязан"],
  ];
  for (const [code, title] of rows) assert.equal(t(failureTitle(code)), title, code);
  for (const code of ["", "martian", undefined]) assert.equal(failureTitle(code), null, String(code));
  // A refusal for a contact whose key changed names the change; for a blocked one it stays.
  assert.equal(t(failureTitle("contact-not-trusted", "IdentityChanged")), "Ключ контакта изменился");
  assert.equal(t(failureTitle("contact-not-trusted", "Blocked")), "Контакт не подтверждён или заблокирован");
});

test("refusals: exact matches and containment in order; 'locked.' is unclassified", () => {
  const rows = [
    ["locked", ["Профиль заперт", t("chats.refusal.profileLocked.description"), "danger", "none"]],
    ["locked.", ["Не отправлено", "Причина отказа неизвестна: locked.", "danger", "none"]],
    ["", ["Не отправлено", "Причина отказа неизвестна: —", "danger", "none"]],
    ["identity-rotation-pending", ["Ожидается восстановление ключа", t("chats.refusal.rotationPending.description"), "warning", "none"]],
    [new Error(OUTSIDE_SHELL), ["Только в приложении", t("chats.refusal.notInApp.description"), "warning", "none"]],
    ["send: нельзя отправить системный файл /etc/passwd", ["Это системный файл", t("chats.refusal.pathSystem.description"), "danger", "none"]],
    ["не настроен relay (вкладка Настройки)", ["Реле не настроено", t("chats.refusal.noRelay.description"), "warning", "none"]],
    ["send_voice: пустая запись", ["Ничего не записано", t("chats.refusal.emptyRecording.description"), "warning", "none"]],
    ["не удалось прочитать выбранный файл «notes (2).bin»",
      ["Файл не читается", t("chats.refusal.fileUnreadable.description", { name: "notes (2).bin" }), "danger", "none"]],
    ["text-too-long size=16300 limit=16210",
      ["Текст слишком длинный", t("chats.sendFail.textTooLong.description", { size: "16300 Б", limit: "16210 Б" }), "warning", "none"]],
    ["text-too-long size=16300", ["Не отправлено", "Причина отказа неизвестна: text-too-long size=16300", "danger", "none"]],
  ];
  for (const [error, expected] of rows) {
    assert.deepEqual(read(selectCard({ chatId: "c", refusal: { chatId: "c", error, at: 3 }, attemptHere: true, unit })), expected, String(error));
  }
  assert.equal(refusalCard({ error: "Одобрите контакт, чтобы писать" }).code, "contact-not-trusted");
  // The file's name reaches the card's text in both languages.
  const unreadable = refusalCard({ error: "не удалось прочитать выбранный файл «отчёт.pdf»" });
  assert.match(t(unreadable.text.key, unreadable.text.values), /«отчёт\.pdf»/);
  assert.match(i18n.translateIn("en", unreadable.text.key, unreadable.text.values), /^Could not read the file “отчёт\.pdf”/);
  // A failed file row sent again when the program holds no copy of its file: the same card,
  // under the row's name; the core's own name wins where it gives one.
  const retried = selectCard({
    chatId: "c", refusal: { chatId: "c", error: "файла этого сообщения больше нет на устройстве — выберите его заново", file: "notes.bin", at: 3 },
    attemptHere: false, unit,
  });
  assert.equal(retried.code, "fileUnreadable");
  assert.deepEqual(read(retried), ["Файл не читается", t("chats.refusal.fileUnreadable.description", { name: "notes.bin" }), "danger", "none"]);
  assert.equal(refusalCard({ error: "не удалось прочитать выбранный файл «a.txt»", file: "b.txt" }).text.values.name, "a.txt");
  assert.equal(refusalCard({ error: "файла этого сообщения больше нет на устройстве — выберите его заново" }).text.values.name, "—");
  assert.deepEqual(textTooLong(new Error("text-too-long size=20000 limit=16210")), { size: 20000, limit: 16210 });
  assert.equal(textTooLong("locked"), null);
});

test("the newer source wins, the key-changed adjustment and actions that need the chat's attempt", () => {
  const base = { chatId: "c", unit, attemptHere: true };
  const worker = { chatId: "c", code: "relay-unreachable", at: 10 };
  assert.equal(selectCard({ ...base, workerFail: worker, refusal: { chatId: "c", error: "locked", at: 10 } }).source, "refusal");
  assert.equal(selectCard({ ...base, workerFail: worker, refusal: { chatId: "c", error: "locked", at: 9 } }).source, "worker");
  assert.equal(selectCard({ ...base, workerFail: worker, dismissedAt: 10 }), null);
  assert.equal(selectCard({ ...base, workerFail: { ...worker, chatId: "other" } }), null);
  const untrusted = { chatId: "c", code: "contact-not-trusted", at: 4 };
  const changed = selectCard({ ...base, workerFail: untrusted, trustState: "IdentityChanged", attemptHere: false });
  assert.deepEqual(read(changed).slice(0, 1).concat([changed.action, changed.acceptKey]), ["Ключ контакта изменился", "retry", true]);
  assert.deepEqual(read(selectCard({ ...base, workerFail: untrusted, trustState: "Verified" })),
    ["Не отправлено", "Не удалось завершить отправку. Повторите.", "warning", "retry"]);
  assert.equal(selectCard({ ...base, workerFail: untrusted, trustState: "Blocked" }).action, "none");
  // A not-approved refusal counts as contact-not-trusted.
  assert.equal(selectCard({ ...base, refusal: { chatId: "c", error: "Одобрите контакт", at: 2 }, trustState: "IdentityChanged" }).acceptKey, true);
  // A retry stays only while the last attempt was made in this chat.
  assert.equal(selectCard({ ...base, workerFail: worker, attemptHere: false }).action, "none");
  assert.equal(dismissMark(3, worker, { at: 12 }), 12);
});

test("the waiting-for-key card shows until all its messages are dismissed", () => {
  const base = { chatId: "c", unit, attemptHere: true };
  const card = selectCard({ ...base, waiting: ["m1", "m2"], dismissedWaiting: new Set(["m1"]) });
  assert.deepEqual(read(card).slice(0, 1).concat([card.tone, card.action]), ["Письмо ждёт ключа собеседника", "neutral", "none"]);
  assert.equal(selectCard({ ...base, waiting: ["m1", "m2"], dismissedWaiting: new Set(["m1", "m2"]) }), null);
});

test("send readiness by path, with the hold text", () => {
  const rows = [
    [undefined, ["send.unchecked", "send.detail.checking", false, false]],
    [{ error: new Error(OUTSIDE_SHELL) }, ["send.unchecked", "send.detail.previewOffline", false, false]],
    [{ error: "boom" }, ["send.unchecked", "send.detail.checkFailed", false, false]],
    [{ answer: { send_path: 1, send_ready: true } }, ["send.unchecked", "send.detail.checkFailed", false, false]],
    [{ answer: { send_path: "locked", send_ready: false } }, ["send.unchecked", "send.detail.locked", false, false]],
    [{ answer: { send_path: "swarm", send_ready: false } }, ["send.blocked", "send.detail.swarmEmpty", false, true]],
    [{ answer: { send_path: "no-relay", send_ready: false } }, ["send.blocked", "send.detail.noRelay", false, true]],
    [{ answer: { send_path: "list-unavailable", send_ready: false } }, ["send.blocked", "send.detail.listUnavailable", false, true]],
    [{ answer: { send_path: "mars", send_ready: false } }, ["send.blocked", "send.detail.blockedUnexplained", false, true]],
    [{ answer: { send_path: "swarm", send_ready: true } }, ["send.swarm", "send.detail.swarm", true, false]],
    [{ answer: { send_path: "self-host", send_ready: true } }, ["send.selfHost", "send.detail.selfHost", true, false]],
    [{ answer: { send_path: "mars", send_ready: true } }, ["send.unknown", "send.detail.unknown", false, true]],
  ];
  for (const [outcome, expected] of rows) {
    const r = sendReadiness(outcome);
    assert.deepEqual([r.title, r.detail, r.maySend, r.notice], expected, JSON.stringify(outcome));
  }
  const entry = sendReadiness({ answer: { send_path: "no-relay", send_ready: false } }, { entry: true });
  assert.deepEqual([entry.title, entry.notice], ["status.connecting", false]);
  const blocked = sendReadiness({ answer: { send_path: "no-relay", send_ready: false } });
  assert.equal(sendHold(blocked, t), `${t("send.blocked")} · ${t("send.detail.noRelay")} ${t("send.fix.recordRelay")}`);
  assert.equal(sendHold(sendReadiness({ answer: { send_path: "swarm", send_ready: true } }), t), "");
  const network = { entry: true, text: "status.connecting", detail: "status.detail.entryStarting", values: {} };
  assert.equal(sendHold(entry, t, network), `${t("status.connecting")} · ${t("status.detail.entryStarting")}`);
  assert.equal(t("send.detail.blockedUnexplained", { path: "mars" }).includes("mars"), true);
});
