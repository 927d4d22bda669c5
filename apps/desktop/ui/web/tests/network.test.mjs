import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter } from "../src/backend/adapter.js";
import { createTranslator } from "../src/i18n/translate.js";
import { ageText, gatewayPinLine, lanFieldsFrom, lastSyncView, networkError, relayEntries, relayPinLine, syncOutcomeText, syncResult } from "../src/settings/network.js";
import { createNetworkFlow, PENDING_POLL_MS, ROOT_REPIN_NEEDS_PASSWORD } from "../src/settings/networkFlow.js";
import { deferred, dictionaries, fakeBridge, settle } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;

test("the page's error texts", () => {
  assert.equal(networkError("gateway: SpkiPinMissing(https://g)", t), t("ui.netset.gatewayPin.spkiPinMissingError"));
  assert.equal(networkError("", t), "Запрос отклонён без указания причины.");
  assert.equal(networkError("locked", t), t("ui.calls.profileIsLocked"));
  assert.equal(networkError(new Error("outside-shell"), t), t("ui.channels.onlyAvailableInsideTheApp"));
  assert.equal(networkError("relay address is not a URL", t), "relay address is not a URL");
  const english = createTranslator(dictionaries());
  english.setLanguage("en");
  assert.equal(networkError("адрес релея не разбирается как адрес", english.translate), "The relay address is not a valid address");
});

test("sync outcomes, ages and the last sync block", () => {
  assert.equal(syncOutcomeText("RejectedRollback", t), "реестр отдал СТАРУЮ эпоху списка — откат отклонён.");
  assert.equal(syncOutcomeText("SomethingNew", t), "SomethingNew");
  const ages = [[0, "только что"], [59, "только что"], [60, "1 мин"], [3599, "59 мин"], [3600, "1 ч"], [86399, "23 ч"], [86400, "1 дн"]];
  for (const [seconds, shown] of ages) assert.equal(ageText(seconds, t), shown, String(seconds));
  const when = (sec) => `@${sec}`;
  assert.deepEqual(lastSyncView({ last_sync_at: null, source: "None", state: "Connected" }, 1000, t, when),
    { refused: false, line: t("ui.netset.lastSyncNever"), swarm: "", refusal: "", stale: "" });
  const view = lastSyncView({
    last_sync_at: 1000, last_sync: "RejectedRollback", source: "SignedList", registry_refusal: "NotLive", state: "RelayListExpired", bootstrap_refused: true,
  }, 1000 + 7200, t, when);
  assert.equal(view.line, "Последняя синхронизация: @1000, 2 ч назад — реестр отдал СТАРУЮ эпоху списка — откат отклонён.");
  assert.deepEqual([view.refused, view.swarm, view.refusal, view.stale],
    [true, "Источник реле: подписанный список", "Реестр отказал: реестр не в работе", "status.detail.listExpired"]);
  assert.deepEqual(syncResult("UpToDate", { reachable: 2, total: 3, epoch: null }, t), { ok: true, text: "Список реле проверен: 2 из 3, эпоха —." });
  assert.deepEqual(syncResult("NotConfigured", null, t), { ok: false, text: "Список реле не обновлён: реестр не настроен." });
});

test("key pins of relay and gateway", () => {
  const relay = [
    [{ tls_pin: "PinMismatch", url: "https://r" }, "mismatch", "danger"], [{ tls_pin: "PinUnproven" }, "unproven", "danger"], [{ tls_pin: "NoPin" }, "noPin", "warning"],
    [{ tls_pin: "NotHttps" }, "notHttps", "warning"], [{ tls_pin: "Odd" }, "unknown", "warning"], [{ url: "https://r", online: true }, "online", "success"],
    [{ url: "https://r", online: false }, "noAnswer", "neutral"], [{}, "unset", "neutral"], [null, "unset", "neutral"],
  ];
  for (const [health, state, tone] of relay) assert.deepEqual([relayPinLine(health, t).state, relayPinLine(health, t).tone], [state, tone], JSON.stringify(health));
  assert.equal(relayPinLine({ tls_pin: "Odd" }, t).text, "неизвестное состояние ключа: Odd.");
  // Unset is this profile's own relay only: the network's relays still carry its messages.
  const english = createTranslator(dictionaries());
  english.setLanguage("en");
  assert.deepEqual([relayPinLine({}, t).text, relayPinLine({}, english.translate).text],
    ["своё реле не сохранено — используются реле сети.", "no relay of your own is saved — the network's relays are used."]);
  const gateway = [
    [{ refusal: "SpkiPinMissing", base: "https://g" }, "spkiPinMissing", "warning"], [{ refusal: "InsecureTransport" }, "insecure", "warning"],
    [{ refusal: "Else" }, "unknown", "warning"], [{ source: "unset", base: "https://g" }, "unset", "neutral"], [{ source: "file", base: "" }, "unset", "neutral"],
    [{ source: "bootstrap-file", base: "https://g", spki_sha256: "ab" }, "pinned", "success"], [{ source: "loopback", base: "http://127.0.0.1" }, "loopback", "neutral"],
    [{ source: "onion", base: "http://x.onion" }, "onion", "neutral"], [{ source: "typed", base: "https://g" }, "unknown", "warning"],
  ];
  for (const [pin, state, tone] of gateway) assert.deepEqual([gatewayPinLine(pin, t).state, gatewayPinLine(pin, t).tone], [state, tone], JSON.stringify(pin));
  assert.equal(gatewayPinLine({ source: "bootstrap-file", base: "https://g", spki_sha256: "ab" }, t).text, "https://g закреплён ключом ab (из файла начальной загрузки).");
});

test("the LAN fields come from the profile, else the build, and the relays list reads any shape", () => {
  const stored = { registry_url: "https://reg", root_pubkey_hex: "aa", network: "testnet", ca_path: "" };
  assert.equal(lanFieldsFrom(stored, { registry_url: "https://b" }).source, "profile");
  assert.deepEqual(lanFieldsFrom({ registry_url: " " }, { registry_url: "https://b", network: "closedtest" }),
    { fields: { registry_url: "https://b", root_pubkey_hex: "", network: "closedtest", ca_path: "" }, source: "build" });
  assert.equal(lanFieldsFrom(null, null).source, "none");
  assert.deepEqual(relayEntries([{ url: "https://a", status: "ok" }, { relay_url: "https://b" }, "https://c", { id: 1 }], t),
    [{ text: "https://a", detail: "Не работает (шлюз называет «ok»)" }, { text: "https://b", detail: "" }, { text: "https://c", detail: "" },
      { text: '{"id":1}', detail: "" }]);
  assert.deepEqual(relayEntries({ text: "one" }, t), [{ text: "one", detail: "" }]);
  assert.deepEqual(relayEntries(null, t), []);
  // The core's answer: the chain's list, each relay by its id, never the answer's JSON; its
  // status in the page's words, never the gateway's upper-case name alone.
  const chain = { height: 9, relay_reward_active: false, next_payee: null, relays: [
    { relay_id: "1d24", status: "ACTIVE", payout_address: "tav1payout0", stake: { txid: "c0", vout: 1, amount_sat: 7 } },
    { relay_id: "4047", status: "UNBONDING", payout_address: "tav1payout1", stake: null }] };
  assert.deepEqual(relayEntries(chain, t), [{ text: "1d24", detail: "Работает" }, { text: "4047", detail: "Не работает (шлюз называет «UNBONDING»)" }]);
  const english = createTranslator(dictionaries());
  english.setLanguage("en");
  assert.deepEqual(relayEntries(chain, english.translate).map((e) => e.detail), ["Active", "Not active (the gateway says “UNBONDING”)"]);
  // As the roster reads a member: "active" in any case, and nothing around it.
  for (const [status, shown] of [["active", "Active"], ["Active", "Active"], [" ACTIVE", "Not active (the gateway says “ ACTIVE”)"],
    ["ACTIVE_PENDING", "Not active (the gateway says “ACTIVE_PENDING”)"]])
    assert.equal(relayEntries({ relays: [{ relay_id: "1d24", status }] }, english.translate)[0].detail, shown, status);
  assert.deepEqual(relayEntries({ ...chain, relays: [] }), []);
});

const SETTINGS = { relay_url: "https://relay.one", use_proxy: false, socks5_url: "", proxy_required: false, gateway_url: "https://gw", gateway_backup_url: "" };

// A network page over a stubbed core whose `relay_settings` answers come from `answers` in turn
// (the last one repeating); sleeps resolve at once and are counted unless `sleep` is given.
function networkOver({ answers = [SETTINGS], roomKind = "main", sleep = null, ...handlers } = {}) {
  let read = 0;
  const bridge = fakeBridge({
    relay_settings: () => answers[Math.min(read++, answers.length - 1)], lan_get_config: () => ({ registry_url: "" }), lan_suggested_anchors: () => ({}),
    lan_status: () => ({ last_sync_at: null }), relay_health: () => ({}), set_relay_settings: () => null, set_gateway: () => null, ...handlers,
  });
  const sleeps = [];
  const flow = createNetworkFlow({
    backend: createAdapter({ bridge: () => bridge }), t, roomKind, network: "testnet", sleep: sleep ?? (async (ms) => sleeps.push(ms)),
  });
  return { bridge, flow, s: flow.state, sleeps, calls: (c) => bridge.calls.filter((x) => x.command === c) };
}

test("saving with an unchanged gateway sends only the relay and shows no gateway mark", async () => {
  const run = networkOver();
  await run.flow.load();
  run.flow.edit("relay", "url", " https://relay.two ");
  run.flow.edit("relay", "socks5", " socks5h://127.0.0.1:9050 ");
  run.flow.edit("relay", "useProxy", true);
  await run.flow.save();
  assert.deepEqual(run.calls("set_relay_settings").map((c) => c.args),
    [{ relayUrl: "https://relay.two", useProxy: true, socks5Url: "socks5h://127.0.0.1:9050", proxyRequired: false }]);
  assert.equal(run.calls("set_gateway").length, 0);
  assert.deepEqual([run.s.save.relaySaved, run.s.save.gatewaySaved, run.s.save.partial], [true, false, false]);
  // A changed gateway is written with the profile's network.
  run.flow.edit("gateway", "backup", "https://gw2");
  await run.flow.save();
  assert.deepEqual(run.calls("set_gateway").map((c) => c.args), [{ url: "https://gw", network: "testnet", backup: "https://gw2" }]);
  assert.equal(run.s.save.gatewaySaved, true);
});

test("a changed relay address warns of the contacts that cannot be told, before it is saved", async () => {
  const cases = [
    ["a new address, two untold", { ...SETTINGS, untold_contacts: 2 }, " https://relay.two ", 2],
    ["the saved address typed again", { ...SETTINGS, untold_contacts: 2 }, " https://relay.one", 0],
    ["an emptied field", { ...SETTINGS, untold_contacts: 2 }, "  ", 0],
    ["nobody untold", { ...SETTINGS, untold_contacts: 0 }, "https://relay.two", 0],
    ["nothing saved before", { ...SETTINGS, relay_url: "", untold_contacts: 2 }, "https://relay.two", 0],
  ];
  for (const [name, answer, typed, untold] of cases) {
    const run = networkOver({ answers: [answer] });
    await run.flow.load();
    assert.equal(run.flow.untoldOfMove(), 0, name);
    run.flow.edit("relay", "url", typed);
    assert.equal(run.flow.untoldOfMove(), untold, name);
  }
  assert.match(t("ui.netset.relayMoveUntold", { n: 2 }), /^Новый адрес узнают не все: 2 из ваших контактов/);
});

test("a queued relay change is followed until it ends, and its later failure fails the relay part", async () => {
  const pending = { ...SETTINGS, pending_change: { relay_url: "https://relay.two" } };
  const run = networkOver({ answers: [SETTINGS, pending, pending, { ...SETTINGS, change_failure: "relay refused the new address" }] });
  await run.flow.load();
  run.flow.edit("relay", "url", "https://relay.two");
  await run.flow.save();
  assert.deepEqual(run.sleeps, [PENDING_POLL_MS, PENDING_POLL_MS]);
  assert.deepEqual([run.s.save.relaySaved, run.s.save.relayError, run.s.save.pending],
    [false, "Реле не сохранено: relay refused the new address", false]);
  // The typed values are put back.
  assert.equal(run.s.relay.url, "https://relay.two");
});

test("one part failing while the other saves says so; leaving the page ends the wait for a queued change", async () => {
  const run = networkOver({ set_gateway: () => Promise.reject("gateway: SpkiPinMissing") });
  await run.flow.load();
  run.flow.edit("gateway", "url", "https://gw.new");
  await run.flow.save();
  assert.deepEqual([run.s.save.relaySaved, run.s.save.partial, run.s.gateway.url], [true, true, "https://gw.new"]);
  assert.equal(run.s.save.gatewayError, `Шлюз не сохранён: ${t("ui.netset.gatewayPin.spkiPinMissingError")}`);

  const gate = deferred();
  const waiting = networkOver({ answers: [SETTINGS, { ...SETTINGS, pending_change: {} }], sleep: () => gate.promise });
  await waiting.flow.load();
  const saving = waiting.flow.save();
  await settle();
  assert.equal(waiting.s.save.pending, true);
  const reads = waiting.calls("relay_settings").length;
  waiting.flow.destroy();
  gate.resolve();
  await saving;
  assert.equal(waiting.calls("relay_settings").length, reads);
  assert.equal(waiting.s.save.relaySaved, false);
});

test("a Vazovo room keeps onion only and SOCKS5 on and never sends a gateway", async () => {
  const run = networkOver({ roomKind: "ghost" });
  await run.flow.load();
  assert.deepEqual([run.s.relay.onionOnly, run.s.relay.useProxy], [true, true]);
  run.flow.edit("relay", "onionOnly", false);
  run.flow.edit("gateway", "url", "https://gw.new");
  await run.flow.save();
  assert.deepEqual(run.calls("set_relay_settings")[0].args, { relayUrl: "https://relay.one", useProxy: true, socks5Url: "", proxyRequired: true });
  assert.equal(run.calls("set_gateway").length, 0);
});

test("the registry is saved with the profile's network when blank, then synced; an invitation is trimmed", async () => {
  const run = networkOver({
    lan_get_config: () => ({ registry_url: "" }), lan_suggested_anchors: () => ({ registry_url: "https://reg.suggested", network: "" }),
    lan_configure: () => null, lan_sync: () => "Updated", lan_status: () => ({ reachable: 3, total: 4, epoch: 9 }),
    enroll_relay: ({ invite }) => (invite === "bad" ? Promise.reject("") : null),
  });
  await run.flow.load();
  assert.equal(run.s.lan.source, "build");
  await run.flow.saveRegistry();
  assert.deepEqual(run.calls("lan_configure")[0].args, { registryUrl: "https://reg.suggested", rootPubkeyHex: "", caPath: "", network: "testnet", password: null });
  assert.deepEqual([run.s.lan.source, run.s.sync.result.text], ["profile", "Список реле проверен: 3 из 4, эпоха 9."]);
  run.flow.edit("invite", "text", "  tavrin-invite:abc \n");
  await run.flow.acceptInvite();
  assert.deepEqual(run.calls("enroll_relay")[0].args, { invite: "tavrin-invite:abc" });
  assert.equal(run.s.invite.result.text, "Приглашение принято. Отправку можно повторить.");
  run.flow.edit("invite", "text", "bad");
  await run.flow.acceptInvite();
  assert.equal(run.s.invite.result.text, "Не удалось принять приглашение. Проверьте его и попробуйте снова.");
});

test("a new registry root key asks for the vault password, which goes with the next save only", async () => {
  const run = networkOver({
    lan_get_config: () => ({ registry_url: "https://reg", root_pubkey_hex: "aa".repeat(32), network: "testnet", ca_path: "" }),
    lan_configure: ({ password }) => (password === "pw" ? null : Promise.reject(ROOT_REPIN_NEEDS_PASSWORD)),
    lan_sync: () => "UpToDate",
  });
  await run.flow.load();
  run.flow.edit("lan", "root_pubkey_hex", "bb".repeat(32));
  await run.flow.saveRegistry();
  assert.deepEqual([run.s.lan.needsPassword, run.s.lan.error], [true, `Запрос отклонён: ${ROOT_REPIN_NEEDS_PASSWORD}`]);
  run.flow.edit("lan", "password", "pw");
  await run.flow.saveRegistry();
  assert.deepEqual(run.calls("lan_configure").map((c) => c.args.password), [null, "pw"]);
  assert.deepEqual([run.s.lan.needsPassword, run.s.lan.password, run.s.sync.result.ok], [false, "", true]);
});
