import assert from "node:assert/strict";
import { test } from "node:test";

import { registrationConfirm } from "../src/events/fold.js";
import { identitySuperseded, publishNotice, publishReason, registrationNotice } from "../src/frame/notices.js";
import { createTranslator } from "../src/i18n/translate.js";
import { backupBack, backupContents, backupRefusal, creationPasswordOk, dateAndTime, generatedBackupName, lastSegment } from "../src/screens/backupModel.js";
import { addedAtMs, deviceRow, devicesSubTitle, donorAnswer, syncStateKey } from "../src/screens/devicesModel.js";
import {
  centredSquare, createHiddenEntry, cutName, hubHint, HUB_PAGES, pageErrorText, photoLetter, privacyChangeAllowed, privacySwitches, profileSaveError,
} from "../src/settings/model.js";
import { chooseDelivery } from "../src/settings/notificationsView.js";
import { hopRows, offersEngineStart, routePolicy, routeState, summaryRows, transportLabel, unavailableDetail } from "../src/settings/route.js";
import { answeredCheck, isComparableVersion, updateSummary, versionText } from "../src/settings/updates.js";
import { dictionaries } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;
const en = (key, values) => i18n.translateIn("en", key, values);

test("a version is comparable only as three decimal parts without leading zeros", () => {
  const rows = [
    ["0.3.0", true], ["1.2.3", true], ["10.0.12", true],
    ["1.2.03", false], ["01.2.3", false], ["1.2", false], ["1.2.3.4", false], ["1.2.3-rc1", false], ["v1.2.3", false], ["", false], [null, false],
  ];
  for (const [version, comparable] of rows) assert.equal(isComparableVersion(version), comparable, String(version));
  assert.equal(versionText("1.2.03", t), "1.2.03 · предрелизная версия, сравнение с X.Y.Z недоступно");
  assert.equal(versionText("0.3.0", t), "0.3.0");
  assert.equal(versionText("", t), "неизвестна");
  // The release version wins over the build's version; blanks count as missing.
  assert.deepEqual(answeredCheck({ release_version: " ", version: "0.3.0", build_id: "b7" }, 1_700_000_000_000),
    { phase: "answered", version: "0.3.0", buildId: "b7", at: 1_700_000_000_000, error: "" });
  assert.equal(answeredCheck({ release_version: "1.0.0", version: "0.3.0" }, "").version, "1.0.0");
  assert.equal(updateSummary({ phase: "checking" }, t).title, "Получаю версию…");
  const failed = updateSummary({ phase: "error", error: "" }, en);
  assert.equal(failed.title, "Could not get the version");
  assert.match(failed.notice, /^Could not get the version: unknown error\. Verifying an update needs 2 distinct valid signatures and 2 agreeing/);
  assert.equal(updateSummary({ phase: "answered" }, t).title, "Эта сборка не может проверить подпись обновления");
});

test("a publication failure's reason is a class for identifiers and the words themselves otherwise", () => {
  const rows = [
    ["", null],
    ["   ", null],
    ["Server(503)", "ui.publish.reasonUnavailable"],
    ["RelayUnavailable", "ui.publish.reasonUnavailable"],
    ["Relay(Unauthorized)", "ui.publish.reasonUnauthorized"],
    ["Relay(ProxyRequired)", "ui.publish.reasonProxy"],
    ["QuotaExceeded", "ui.publish.reasonBusy"],
    ["Relay{RateLimited}", "ui.publish.reasonBusy"],
    ["Server(abc)", "ui.publish.reasonUnknown"],
    ["Timeout", "ui.publish.reasonUnknown"],
    ["_internal", "ui.publish.reasonUnknown"],
    // Several plain words, or anything that is not one identifier, are shown as they are.
    ["relay did not answer in time", { words: "relay did not answer in time" }],
    ["Server (503)", { words: "Server (503)" }],
    ["Server(503) again", { words: "Server(503) again" }],
    ["9lives", { words: "9lives" }],
    ["Relay(Server(503))", { words: "Relay(Server(503))" }],
  ];
  for (const [detail, expected] of rows) {
    const reason = publishReason(detail);
    if (expected === null || typeof expected === "object") assert.deepEqual(reason, expected, detail);
    else assert.equal(reason.key, expected, detail);
  }
});

test("the key-bundle notice picks its title, text and fix line", () => {
  const notice = (fail) => publishNotice({ ok: false, source: "bundle", code: "", detail: "", ...fail }, t);
  const unavailable = notice({ detail: "Server(503)" });
  assert.equal(unavailable.title, "Набор ключей не опубликован на реле");
  assert.equal(unavailable.text, "Без набора ключей собеседник не сможет начать с вами переписку. Реле недоступно.");
  assert.equal(unavailable.fix, t("ui.publish.bundleNotPublishedFix"));
  assert.equal(notice({ detail: "the relay hung up" }).text, "Без набора ключей собеседник не сможет начать с вами переписку. the relay hung up");
  assert.equal(notice({}).text, t("ui.publish.bundleNotPublishedNoWhy"));
  assert.equal(notice({ detail: "Relay(Unauthorized)" }).fix, t("ui.publish.bundleNotPublishedFixRefused"));
  assert.equal(notice({ code: "owner-refused" }).fix, t("ui.publish.bundleNotPublishedFixRefused"));
  assert.equal(notice({ code: "superseded", detail: "Relay(Unauthorized)" }).fix, t("ui.publish.bundleSupersededFix"));
  // An identity restored on another computer is said plainly, in its title, and for the request
  // channel too.
  for (const source of ["bundle", "request-channel"]) {
    const superseded = notice({ source, code: "superseded", detail: "эта личность восстановлена по фразе на другом устройстве" });
    assert.equal(superseded.title, "Эта личность теперь на другом компьютере", source);
    assert.match(superseded.fix, /^Пишите теперь с того компьютера/);
    assert.equal(identitySuperseded({ source, code: " superseded " }), true, source);
  }
  assert.equal(en("ui.publish.bundleSupersededTitle"), "This identity now lives on another computer");
  assert.equal(identitySuperseded({ source: "unreadable-letter", code: "superseded" }), false);
  assert.equal(identitySuperseded({ source: "bundle", code: "owner-refused" }), false);
  assert.equal(identitySuperseded(null), false);
  const letter = notice({ source: "unreadable-letter", code: "superseded" });
  assert.equal(letter.title, "Письмо, которое здесь не открыть");
  assert.equal(letter.fix, t("ui.publish.unreadableLetterFix"));
  assert.equal(publishNotice(null, t), null);
});

test("registration notices by state, with a missing wait read as zeros and an empty id", () => {
  const event = (fields) => ({ kind: "reg", chat_id: "confirm", detail: "", ok: false, code: "", ...fields });
  const wait = { txid: "ab".repeat(32), attempt: 2, max_attempts: 5, retry_in_secs: 30 };
  const rows = [
    [event({ code: "awaiting-block", wait }), "neutral", "Транзакция abababababab… уже в сети, но ещё не в блоке. Это не ошибка: приложение спросит снова через 30 с (попытка 2 из 5).", null],
    [event({ code: "awaiting-block" }), "neutral", "Транзакция … уже в сети, но ещё не в блоке. Это не ошибка: приложение спросит снова через 0 с (попытка 0 из 0).", null],
    [event({ code: "confirm-gave-up", wait, detail: " mempool dropped it " }), "warning",
      "Транзакция abababababab… не вошла в блок за 2 попыток. Регистрация не продвинута; можно подтвердить ещё раз. mempool dropped it", "confirm-again"],
    [event({ ok: true, detail: "name@height 120" }), "success", "Запись найдена в цепи и сверена: name@height 120", "dismiss"],
    [event({ ok: true, code: "stale" }), "danger", "Причина не указана.", "dismiss"],
    [event({ code: "chain-mismatch", detail: "owner differs" }), "danger", "Причина: owner differs", "dismiss"],
  ];
  for (const [ev, tone, text, action] of rows) {
    const notice = registrationNotice(registrationConfirm(ev, 1), t);
    assert.deepEqual([notice.tone, notice.text, notice.action], [tone, text, action], JSON.stringify(ev));
  }
  // A gave-up confirmation keeps the full id for confirming again.
  assert.equal(registrationConfirm(event({ code: "confirm-gave-up", wait }), 1).txid, wait.txid);
  assert.equal(registrationNotice(null, t), null);
});

test("the route state takes the first rule that matches", () => {
  const base = { load: "ready", route: { active: false, hops: [] }, engineRunning: false, transport: null, policy: "standard" };
  const rows = [
    [{ load: "error", route: { active: true } }, "unavailable"],
    [{ load: "loading", route: { active: true } }, "building"],
    [{ route: { active: true }, policy: "onion-only" }, "protected"],
    [{ policy: "onion-only", engineRunning: true, transport: { active: true } }, "building"],
    [{ policy: "onion-only", transport: { active: true } }, "unavailable"],
    [{ transport: { active: true }, engineRunning: true }, "direct"],
    [{ engineRunning: true }, "building"],
    [{}, "unavailable"],
  ];
  for (const [change, state] of rows) assert.equal(routeState({ ...base, ...change }), state, JSON.stringify(change));
  assert.equal(routePolicy(null, "ghost"), "onion-only");
  assert.equal(routePolicy(null, "main"), "standard");
  assert.equal(routePolicy({ active: false }, "ghost"), "standard");
  assert.equal(routePolicy({ onion_mandatory: true }, "main"), "onion-only");
  assert.equal(unavailableDetail({ policy: "onion-only", transport: { reason: "x" }, language: "ru" }, t), t("ui.path.vazovoRoutesOnlyOverOnionStart"));
  assert.equal(unavailableDetail({ policy: "standard", transport: { reason: "нет сети" }, language: "ru" }, t), "нет сети");
  assert.equal(unavailableDetail({ policy: "standard", transport: { reason: "нет сети" }, language: "en" }, en), "The network is unreachable right now.");
  assert.equal(offersEngineStart({ load: "ready", engineRunning: false, route: { active: false } }), true);
  assert.equal(offersEngineStart({ load: "ready", engineRunning: false, route: { active: true } }), false);
  assert.equal(offersEngineStart({ load: "loading", engineRunning: false, route: null }), false);
});

test("transport labels, the fallback ladder and hop rows", () => {
  assert.equal(transportLabel("vpn", t), "VPN (WireGuard)");
  assert.equal(transportLabel("obfs4", t), "obfs4-мост");
  assert.equal(transportLabel("meek", t), "meek");
  assert.equal(transportLabel("", t), "неизвестно");
  const rows = summaryRows({ engineRunning: false, transport: { active: true, kind: "direct" }, options: { ladder: [{ kind: "bridge" }, { kind: "obfs4" }] }, loadedAt: 0 },
    t, () => "");
  assert.equal(rows.find((r) => r.id === "transport").detail, "Резервные подключения: Мост (PT) → obfs4-мост");
  const idle = summaryRows({ engineRunning: true, transport: { active: false, reason: "нет сети" }, options: null, loadedAt: 5 }, t, () => "10:00");
  assert.deepEqual(idle.map((r) => [r.value, r.detail]), [["работает", ""], ["нет", "нет сети"], ["10:00", ""]]);
  assert.deepEqual(hopRows([{ label: "guard", host: "10.0.0.1" }, { host: "relay.example" }, {}, { label: "exit", host: "exit" }], t),
    [{ label: "guard", detail: "10.0.0.1" }, { label: "relay.example", detail: "" }, { label: "Узел 3", detail: "" }, { label: "exit", detail: "" }]);
  assert.deepEqual(hopRows(undefined, t), []);
});

test("a forced identity has every privacy switch fixed except the token requirement", () => {
  const effective = { read_receipts: false, typing_indicators: false, link_previews: false, calls_enabled: false, channels_enabled: false, multidevice_sync: false };
  const forced = privacySwitches({ effective, forced: true, user: { read_receipts: true } }, { ghost: true, token: true });
  assert.deepEqual(forced.filter((s) => !s.disabled).map((s) => s.key), ["require_token"]);
  assert.equal(forced.find((s) => s.key === "require_token").on, true);
  for (const key of ["read_receipts", "typing_indicators", "link_previews", "multidevice_sync"]) {
    assert.equal(forced.find((s) => s.key === key).hint, "ui.settingsPage.fixed", key);
  }
  assert.equal(forced.find((s) => s.key === "calls_enabled").hint, "ui.prefs.disabledInVazovoByDesign");
  const free = privacySwitches({ effective: { ...effective, read_receipts: true }, forced: false, user: {} }, { writing: new Set(["typing_indicators"]) });
  assert.deepEqual(free.filter((s) => !s.disabled).map((s) => s.key), ["read_receipts", "link_previews", "multidevice_sync", "require_token"]);
  assert.equal(free[0].on, true);
  assert.equal(free.find((s) => s.key === "app_lock").on, false);
  // Not loaded yet: only the token requirement can be used.
  assert.deepEqual(privacySwitches(null).filter((s) => !s.disabled).map((s) => s.key), ["require_token"]);
  // The token requirement is drawn neither on nor off until it is set from this window, and
  // says why; once set, it reads as set, with its plain hint.
  const token = (state) => privacySwitches(null, { token: state }).find((s) => s.key === "require_token");
  assert.deepEqual([token(null).on, token(null).unknown, token(null).hint], [false, true, "prefs.network.requireTokenUnknownHint"]);
  assert.deepEqual([token(undefined).unknown, privacySwitches(null).find((s) => s.key === "require_token").unknown], [true, true]);
  assert.deepEqual([token(true).on, token(true).unknown, token(true).hint], [true, false, "prefs.network.requireTokenHint"]);
  assert.deepEqual([token(false).on, token(false).unknown, token(false).hint], [false, false, "prefs.network.requireTokenHint"]);
  assert.equal(privacySwitches(null).filter((s) => s.unknown).length, 1);
  assert.equal(privacyChangeAllowed({ forced: true }, "read_receipts"), false);
  assert.equal(privacyChangeAllowed({ forced: false }, "calls_enabled"), false);
  assert.equal(privacyChangeAllowed({ forced: false }, "read_receipts"), true);
  assert.equal(privacyChangeAllowed(null, "read_receipts"), false);
});

test("six quick clicks reveal nothing, the seventh does, and a long pause starts again", () => {
  const clicks = (times) => {
    const entry = createHiddenEntry();
    return times.map((at) => entry.click(at));
  };
  assert.deepEqual(clicks([0, 100, 200, 300, 400, 500]), [false, false, false, false, false, false]);
  assert.deepEqual(clicks([0, 1400, 2800, 4200, 5600, 7000, 8400]).at(-1), true);
  // A pause of 1.5 s (not less) breaks the run; the seventh click after it is only the second.
  assert.deepEqual(clicks([0, 100, 200, 300, 400, 500, 2000]).at(-1), false);
  assert.deepEqual(clicks([0, 100, 200, 300, 400, 500, 2000, 2100, 2200, 2300, 2400, 2500]).at(-1), false);
  assert.deepEqual(clicks([0, 100, 200, 300, 400, 500, 2000, 2100, 2200, 2300, 2400, 2500, 2600]).at(-1), true);
  // Once revealed it stays.
  assert.deepEqual(clicks([0, 1, 2, 3, 4, 5, 6, 9000]).slice(-2), [true, true]);
});

test("the own profile: the name cut to 64 characters, the photo letter and the centred square", () => {
  assert.equal(cutName("я".repeat(80)), "я".repeat(64));
  assert.equal(cutName("😀".repeat(70)), "😀".repeat(64));
  assert.equal(cutName(null), "");
  assert.equal(photoLetter("  ёжик ", "Tavrin", "ru"), "Ё");
  assert.equal(photoLetter("   ", "Vazovo", "ru"), "V");
  assert.equal(photoLetter("", "", "en"), "·");
  assert.equal(photoLetter("istanbul", "", "tr"), "İ");
  const rows = [
    [[600, 900], { x: 0, y: 150, size: 600 }],
    [[900, 600], { x: 150, y: 0, size: 600 }],
    [[256, 256], { x: 0, y: 0, size: 256 }],
    [[601, 300], { x: 150, y: 0, size: 300 }],
  ];
  for (const [[w, h], square] of rows) assert.deepEqual(centredSquare(w, h), square, `${w}×${h}`);
  assert.equal(profileSaveError("avatar-too-large", t), t("ui.settingsList.ownProfileTooLarge"));
  assert.equal(profileSaveError("avatar-not-image", t), t("ui.settingsList.ownProfileUnreadable"));
  assert.equal(profileSaveError("locked", t), t("ui.calls.profileIsLocked"));
  assert.equal(pageErrorText("", t), t("ui.calls.unknownError"));
  assert.equal(pageErrorText(new Error("outside-shell"), t), t("ui.channels.onlyAvailableInsideTheApp"));
  assert.equal(pageErrorText("store: disk full", t), "store: disk full");
});

test("hub rows: ten pages, Vazovo's notifications hint and the chip's text for the network", () => {
  assert.deepEqual(HUB_PAGES.map((p) => p.page), ["ownprofile", "privacy", "notifications", "theme", "language", "devices", "backup", "network", "updates", "device"]);
  const notifications = HUB_PAGES.find((p) => p.page === "notifications");
  const network = HUB_PAGES.find((p) => p.page === "network");
  assert.deepEqual(hubHint(notifications, { ghost: true }), { key: "ui.settingsList.notificationsHintVazovo" });
  assert.deepEqual(hubHint(notifications, {}), { key: "ui.settingsList.notificationsHintDesktop" });
  assert.deepEqual(hubHint(network, { chipText: "В сети" }), { text: "В сети" });
  assert.deepEqual(hubHint(network, {}), { key: "ui.prefs.connectionsToTheRelayGatewayAnd" });
});

test("the backup password counts its characters after trimming and the name is UTC", () => {
  const rows = [["1234567", false], ["       1234567       ", false], [" ".repeat(20), false], ["12345678", true], ["  12345678  ", true], ["пароль12", true], ["😀😀😀😀😀😀😀", false]];
  for (const [password, ok] of rows) assert.equal(creationPasswordOk(password), ok, JSON.stringify(password));
  assert.equal(generatedBackupName(new Date(Date.UTC(2026, 0, 5, 3, 4, 9))), "tavrin-backup-20260105-030409.tavbak");
  assert.equal(lastSegment("/home/u/backups/a.tavbak"), "a.tavbak");
  assert.equal(lastSegment("C:\\Users\\u\\a.tavbak"), "a.tavbak");
  assert.equal(lastSegment("plain.tavbak"), "plain.tavbak");
  const steps = [[["overview", false], null], [["create", true], null], [["review", false], "pick"], [["error", false], "pick"], [["pick", false], "overview"],
    [["done", false], "overview"], [["create", false], "overview"]];
  for (const [[view, busy], next] of steps) assert.equal(backupBack(view, busy), next, view);
});

// The core's backup refusals in its fixed English words, each shown in the person's language;
// a text that is no backup refusal is left to the core's own words.
test("the core's backup refusals read in Russian and in English", () => {
  const made = Date.UTC(2026, 11, 1, 9, 30);
  const newest = Date.UTC(2026, 11, 20, 18, 5);
  const rows = [
    ["backup error: wrong password or damaged file", "Неверный пароль копии или файл повреждён.", "Wrong backup password, or the file is damaged."],
    ["backup error: wrong password", "Неверный пароль копии или файл повреждён.", "Wrong backup password, or the file is damaged."],
    ["backup error: wrong network", "Эта копия сделана в другой сети.", "This backup was made on another network."],
    ["backup error: corrupt or truncated container", "Файл копии повреждён или обрезан.", "The backup file is damaged or cut short."],
    ["backup error: not a .tavbak container (bad magic)", "Это не файл копии Tavrin (.tavbak).", "This is not a Tavrin backup file (.tavbak)."],
    ["backup error: unsupported container/KDF version", "Копия сделана в более новом формате, чем знает эта версия программы.",
      "This backup is in a newer format than this version of the program knows."],
    ["backup error: wrong app id", "Эта копия сделана другой программой.", "This backup was made by another program."],
    ["backup error: kdf failure or weak parameters", "Ключ копии не удалось вывести: её параметры защиты слабые или неверные.",
      "The backup's key could not be derived: its protection parameters are weak or wrong."],
    ["this .tavbak belongs to mb-aaaa, but the open profile is mb-bbbb — a backup is imported onto its OWN identity, never merged into another",
      "Эта копия принадлежит другой личности (mb-aaaa), а открыта mb-bbbb. Копия переносится только на свою личность и никогда не смешивается с чужой.",
      "This backup belongs to another identity (mb-aaaa), while mb-bbbb is open. A backup goes onto its own identity only and is never merged into another."],
    ["this .tavbak does not say which identity it belongs to (it predates identity binding) — restore the identity by its phrase and import a copy taken after the update",
      "Копия не говорит, какой личности она принадлежит (сделана до привязки к личности). Восстановите личность по фразе и импортируйте копию, сделанную после обновления.",
      "This backup does not say which identity it belongs to (it predates identity binding). Restore the identity from its phrase and import a backup made after the update."],
    [`this .tavbak was taken at ${made} (ms since epoch), which is OLDER than the newest copy already imported into this profile (${newest}) — restoring it would move this profile backwards in time and drop everything since. Import the newer copy instead`,
      `Эта копия сделана ${dateAndTime(made)} — раньше, чем последняя уже импортированная (${dateAndTime(newest)}). Она вернула бы профиль назад во времени и стёрла бы всё, что было после. Импортируйте более новую копию.`,
      `This backup was made ${dateAndTime(made)}, before the newest one already imported (${dateAndTime(newest)}). It would move this profile back in time and drop everything since. Import the newer backup.`],
    ["this .tavbak would hold 2000 bytes, more than the 1000 bytes a backup may hold — make the backup without media, or remove large attachments first",
      "Копия получилась бы размером 2000 байт — больше допустимых 1000 байт. Сделайте копию без медиа или удалите большие вложения.",
      "This backup would take 2000 bytes, more than the 1000 bytes allowed. Make it without media, or remove large attachments first."],
    ["this profile's payment seed predates derivation and cannot be reproduced from the phrase — move the mini-wallet funds to the derived address before backing up (canon forbids a payment seed inside a .tavbak)",
      "Платёжный ключ этого профиля старше производной схемы и не восстанавливается из фразы. Переведите средства мини-кошелька на производный адрес, прежде чем делать копию.",
      "This profile's payment key predates derivation and cannot be restored from the phrase. Move the mini-wallet funds to the derived address before making a backup."],
  ];
  for (const [core, russian, english] of rows) {
    const refusal = backupRefusal(core);
    assert.ok(refusal, core);
    assert.equal(t(refusal.key, refusal.values), russian, core);
    assert.equal(en(refusal.key, refusal.values), english, core);
  }
  for (const other of ["backup error: something new", "не удалось прочитать файл бэкапа", "store error: database is locked", "", null]) {
    assert.equal(backupRefusal(other), null, String(other));
  }
});

test("what the core read in a backup is shown as the review's facts", () => {
  const made = new Date(2026, 11, 30, 9, 5).getTime();
  const read = backupContents({
    accountKind: "private", address: "mb-0123", network: "devnet", createdAtMs: made, threads: 2, messages: 7, contacts: 1, groups: 0, attachments: 3,
  });
  assert.deepEqual(read, {
    accountKind: "private", address: "mb-0123", network: "devnet", made: "2026-12-30 09:05",
    counts: { threads: 2, messages: 7, contacts: 1, groups: 0, attachments: 3 }, empty: false,
  });
  assert.equal(t("ui.backup.holdsCounts", read.counts), "чатов: 2 · сообщений: 7 · контактов: 1 · групп: 0 · вложений: 3");
  // A copy of the binding alone holds nothing; numbers that are no counts read as none.
  const bare = backupContents({ accountKind: "ghost", address: "mb-9", network: "testnet", createdAtMs: made, threads: -1, messages: "5", contacts: 1.5 });
  assert.deepEqual(bare.counts, { threads: 0, messages: 0, contacts: 0, groups: 0, attachments: 0 });
  assert.equal(bare.empty, true);
  for (const answer of [null, undefined, "x", 5]) assert.equal(backupContents(answer), null, String(answer));
  assert.equal(dateAndTime(undefined), "");
  assert.equal(dateAndTime(-1), "");
});

test("device rows, their times and the sub-page title", () => {
  const own = deviceRow({ pubkey: "aa", platform: "linux", label: "", added_at: 1_700_000_000, is_self: true }, t);
  assert.deepEqual([own.label, own.status, own.removable], ["Устройство", "current", false]);
  const other = deviceRow({ pubkey: "bb", label: "Ноутбук", is_self: false }, en);
  assert.deepEqual([other.label, other.status, other.removable, other.platform], ["Ноутбук", "linked", true, ""]);
  assert.equal(deviceRow({ pubkey: "cc", label: "  " }, en).label, "Device");
  assert.equal(addedAtMs(1_700_000_000), 1_700_000_000_000);
  assert.equal(addedAtMs(1_700_000_000_123), 1_700_000_000_123);
  assert.equal(addedAtMs(null), null);
  assert.equal(addedAtMs(0), null);
  assert.equal(devicesSubTitle({ removal: { pubkey: "bb" }, selected: other }, t), t("ui.settingsPage.revokeTitle"));
  assert.equal(devicesSubTitle({ removal: null, selected: own }, t), "Это устройство");
  assert.equal(devicesSubTitle({ removal: null, selected: other }, t), "Ноутбук");
  assert.equal(devicesSubTitle({ removal: null, selected: null }, t), null);
  assert.equal(devicesSubTitle({ removal: null, selected: null, explain: true }, t), "Привязать новый компьютер");
});

test("the donor's answer needs both texts, and the sync state reads the status", () => {
  assert.deepEqual(donorAnswer({ sas: " 042117 ", response: "ab:cd\n" }), { sas: "042117", response: "ab:cd" });
  for (const answer of [null, "042117", { sas: "042117" }, { sas: "", response: "ab:cd" }, { sas: 42117, response: "ab:cd" }]) {
    assert.equal(donorAnswer(answer), null, JSON.stringify(answer));
  }
  assert.equal(syncStateKey(null), "devices.syncStatusUnavailable");
  assert.equal(syncStateKey({ device_id: "d", enabled: true }), "devices.syncAvailable");
  assert.equal(syncStateKey({ device_id: "d", enabled: "yes" }), "devices.syncNeedsRelay");
});

test("only the available delivery option can be chosen", () => {
  assert.equal(chooseDelivery("off", "wake_server"), "off");
  assert.equal(chooseDelivery("off", "android_google"), "off");
  assert.equal(chooseDelivery("off", "off"), "off");
});
