import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter } from "../src/backend/adapter.js";
import { relayStake } from "../src/events/fold.js";
import { createEventStore } from "../src/events/store.js";
import { createTranslator } from "../src/i18n/translate.js";
import { createRelayFlow } from "../src/relay/flow.js";
import {
  clampStep, deregAllowed, epochBoundary, relayFacts, stakeUnknownText, shortAddress, shortRelayId, stakeAllowed, stakeCause, STAKE_CAUSES, stakeEventNotice, xtav,
} from "../src/relay/model.js";
import { dictionaries, fakeBridge, settle } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;
const HEX64 = "0123456789abcdef".repeat(4);

test("relay amounts, ids and addresses as the page shows them", () => {
  assert.equal(xtav(123_456_789, "ru"), "1,23456789 XTAV");
  assert.equal(xtav(100_000_000, "en"), "1.00000000 XTAV");
  assert.equal(shortRelayId("r".repeat(18)), "r".repeat(18));
  assert.equal(shortRelayId("0123456789abcdefXYZ"), "0123456789…defXYZ");
  assert.equal(shortAddress("ttav1qqqqqqqqqqqqqqq"), "ttav1qqqqqqqqqqqqqqq");
  assert.equal(shortAddress("ttav1qqqqqqqqqqqqqqqwxyz12"), "ttav1qqqqqqq…wxyz12");
  assert.deepEqual([0, 1, 7, 13, 14, "x", 2.5].map(clampStep), [1, 1, 7, 13, 13, 1, 1]);
});

test("a stake event is accepted only with 64 hexadecimal digits and no code", () => {
  const rows = [
    [{ chat_id: "stake", ok: true, detail: HEX64, code: "" }, "accepted", "Стейк реле: принято сетью."],
    [{ chat_id: "stake", ok: true, detail: HEX64.slice(1), code: "" }, "unclear", "Стейк реле: приложение сообщило об успехе"],
    [{ chat_id: "dereg", ok: true, detail: HEX64, code: "odd" }, "unclear", "Дерегистрация реле: приложение сообщило"],
    [{ chat_id: "other", ok: false, detail: "", code: "tx-error" }, "refused", "Операция реле: НЕ ПРИНЯТО сетью. Ответ: причина не названа"],
  ];
  for (const [event, outcome, start] of rows) {
    const folded = relayStake({ kind: "relay_stake", ...event }, 1);
    assert.equal(folded.outcome, outcome, JSON.stringify(event));
    assert.ok(stakeEventNotice(folded, t).text.startsWith(start), stakeEventNotice(folded, t).text);
  }
  assert.equal(stakeEventNotice(null, t), null);
});

test("every refusal code has its advice; an unknown one names itself", () => {
  for (const [code, cause] of Object.entries(STAKE_CAUSES)) {
    const advice = stakeCause(code, t);
    assert.equal(advice.tone, cause.tone, code);
    assert.notEqual(advice.text, `ui.relay.stakeCause.${cause.copy}`, code);
  }
  assert.deepEqual(stakeCause("no-binding", t), {
    tone: "warning", action: "bind", text: "Код привязки реле не сохранён: вставьте код из `tavrin-relay setup` (шаг «Привязка») и повторите.",
  });
  assert.deepEqual(stakeCause("new-thing", t), { tone: "danger", action: null, text: `${t("ui.relay.stakeCauseUnknown")}: new-thing` });
  assert.equal(stakeCause("", t).text, `${t("ui.relay.stakeCauseUnknown")}: —`);
});

test("the stake is allowed only when enough, not staked and not waiting for a boundary", () => {
  const ok = { enough: true, already_staked: false, wait_for_boundary: false };
  assert.equal(stakeAllowed(ok), true);
  for (const change of [{ enough: false }, { already_staked: true }, { wait_for_boundary: true }]) assert.equal(stakeAllowed({ ...ok, ...change }), false, JSON.stringify(change));
  assert.equal(stakeAllowed(null), false);
  assert.equal(deregAllowed({ on_chain: { status: "Active" } }), true);
  assert.equal(deregAllowed({ on_chain: { status: "deregistering" } }), false);
  assert.equal(deregAllowed({ on_chain: null }), false);
  assert.deepEqual(epochBoundary({ wait_for_boundary: true, epoch: { boundary_height: 1200, blocks_left: 4 } }), { last: 1199, left: 4, boundary: 1200 });
  assert.equal(epochBoundary({ wait_for_boundary: false, epoch: { boundary_height: 1200 } }), null);
  assert.deepEqual(relayFacts({ bound: { relay_id: "r" }, on_chain: { status: "" } }, t), { transport: t("ui.relay.endpointBound"), chain: t("ui.relay.registered"), note: "" });
  assert.deepEqual(relayFacts(null, t), { transport: "Реле не привязано", chain: "Нет подтверждённой записи", note: "" });
  // The chain record in the page's words, never the gateway's upper-case name of the state.
  const chain = (status) => relayFacts({ bound: { relay_id: "r" }, on_chain: { status } }, t).chain;
  assert.deepEqual(["ACTIVE", "active", "DEREGISTERING", "JAILED"].map(chain),
    ["Работает", "Работает", "Дерегистрация уже идёт", "Не работает (шлюз называет «JAILED»)"]);
});

// The core's words for a gateway that names no registration stake, as the devnet's does.
const STAKE_UNKNOWN = "залог регистрации реле неизвестен: шлюз не назвал relay_min_stake_effective_sat (S(E) на tip+1; " +
  "шлюз старше G5 или узел старше Slice F); relay_min_stake_sat — пол, вместо залога не подставляется";

test("a stake the gateway does not name reads in the page's words, with the gateway's note, never the field names", () => {
  const english = createTranslator(dictionaries());
  english.setLanguage("en");
  const rows = [
    [STAKE_UNKNOWN, "шлюз не сообщает минимальный стейк.", "the gateway does not expose the minimum stake."],
    [`${STAKE_UNKNOWN}; пол для показа: 500 атомов`, "шлюз не сообщает минимальный стейк.", "the gateway does not expose the minimum stake."],
    [`${STAKE_UNKNOWN}; пол для показа: 500 атомов; пометка шлюза: the devnet's relays are roster members without a stake`,
      "шлюз не сообщает минимальный стейк. Пометка шлюза: the devnet's relays are roster members without a stake",
      "the gateway does not expose the minimum stake. Gateway's note: the devnet's relays are roster members without a stake"],
    [`${STAKE_UNKNOWN}; пометка шлюза: нет залогов`, "шлюз не сообщает минимальный стейк. Пометка шлюза: нет залогов",
      "the gateway does not expose the minimum stake. Gateway's note: нет залогов"],
  ];
  for (const [words, ru, en] of rows) {
    assert.equal(stakeUnknownText(words, t), ru, words);
    assert.equal(stakeUnknownText(words, english.translate), en, words);
  }
  for (const other of ["", "gateway/network error: x", null, undefined]) assert.equal(stakeUnknownText(other, t), null, String(other));
  const note = relayFacts({ bound: null, on_chain: null, note: `${STAKE_UNKNOWN}; пометка шлюза: нет залогов` }, english.translate).note;
  assert.equal(note, "Stake estimate unavailable: the gateway does not expose the minimum stake. Gateway's note: нет залогов");
  assert.equal(relayFacts({ note: "как есть" }, t).note, "как есть");
});

test("the estimate a gateway cannot give says so in the page's words; another refusal is shown as the core gave it", async () => {
  const run = relayOver({ relay_stake_prepare: () => Promise.reject(`${STAKE_UNKNOWN}; пометка шлюза: нет залогов`) });
  await run.flow.load();
  run.flow.open("setup");
  run.flow.goStep(11);
  await settle();
  assert.equal(run.s.estimateError, "шлюз не сообщает минимальный стейк. Пометка шлюза: нет залогов");
  const refused = relayOver({ relay_stake_prepare: () => Promise.reject("gateway/network error: timeout") });
  await refused.flow.load();
  refused.flow.open("setup");
  refused.flow.goStep(11);
  await settle();
  assert.equal(refused.s.estimateError, "gateway/network error: timeout");
});

const ESTIMATE = { min_stake_sat: 5_000_000_000, balance_sat: 6_000_000_000, fee_est_sat: 2000, enough: true, missing_sat: 0, already_staked: false, wait_for_boundary: false };

function relayOver(handlers) {
  const bridge = fakeBridge({ my_relay_status: () => ({ bound: null, on_chain: null }), relay_stake_prepare: () => ESTIMATE, relay_service_key: () => null, ...handlers });
  const events = createEventStore();
  const flow = createRelayFlow({ backend: createAdapter({ bridge: () => bridge }), events, t });
  return { bridge, events, flow, s: flow.state, count: (c) => bridge.calls.filter((x) => x.command === c).length };
}

test("jumping to step 13 fetches both the estimate and the service key, once", async () => {
  const run = relayOver({});
  await run.flow.load();
  run.flow.open("setup");
  run.flow.goStep(10);
  assert.equal(run.count("relay_stake_prepare"), 0);
  run.flow.goStep(99);
  await settle();
  assert.equal(run.s.step, 13);
  run.flow.goStep(12);
  run.flow.goStep(13);
  await settle();
  assert.deepEqual([run.count("relay_stake_prepare"), run.count("relay_service_key")], [1, 1]);
});

test("binding: an empty code is refused here, a code is sent trimmed and the status re-read", async () => {
  const run = relayOver({ relay_bind_code: ({ code }) => (code === "bad" ? Promise.reject("binding code damaged") : { relay_id: "0123456789abcdefXYZ" }) });
  await run.flow.load();
  run.flow.edit("bindCode", "   ");
  await run.flow.bind();
  assert.equal(run.s.bindError, "Введите код привязки tavrin-relay.");
  run.flow.edit("bindCode", " code-1 ");
  await run.flow.bind();
  assert.deepEqual(run.bridge.calls.find((c) => c.command === "relay_bind_code").args, { code: "code-1" });
  assert.deepEqual([run.s.bindNotice, run.s.bindCode, run.count("my_relay_status")], ["Привязано: 0123456789…defXYZ", "", 2]);
  run.flow.edit("bindCode", "bad");
  await run.flow.bind();
  assert.equal(run.s.bindError, "binding code damaged");
});

test("the stake is sent once with its password, clearing the old event; failures stay on the page", async () => {
  let answer = () => null;
  const run = relayOver({ relay_stake_send: () => answer(), relay_dereg_send: () => Promise.reject("Неверный пароль") });
  await run.flow.load();
  run.events.apply({ kind: "relay_stake", chat_id: "stake", ok: false, detail: "old", code: "tx-error" }, 1);
  run.flow.open("quote");
  await settle();
  assert.equal(run.flow.open("auth"), true);
  run.flow.edit("password", "pw");
  answer = () => Promise.reject("gateway timeout");
  await run.flow.send();
  assert.equal(run.events.get().relayStake, null);
  assert.deepEqual([run.s.page, run.s.password, run.s.notice], ["auth", "", { tone: "danger", text: "gateway timeout" }]);
  // The refused stake is dropped: it goes out again only from the auth page opened anew.
  answer = () => null;
  await run.flow.send();
  assert.equal(run.count("relay_stake_send"), 1);
  run.flow.back();
  assert.equal(run.s.page, "quote");
  assert.equal(run.flow.open("auth"), true);
  await run.flow.send();
  assert.deepEqual(run.bridge.calls.filter((c) => c.command === "relay_stake_send").map((c) => c.args), [{ password: "pw" }, { password: null }]);
  assert.equal(run.s.page, "result");
  assert.equal(run.s.notice.text, t("ui.relay.stakeDispatchedConfirmationIsOnChain"));
  assert.equal(run.s.estimate, null);
  // Deregistration needs an on-chain record; a password refusal stays under the field.
  assert.equal(run.flow.open("exit"), false);
  run.s.status = { on_chain: { status: "Active" } };
  run.flow.open("exit");
  await run.flow.send();
  assert.deepEqual([run.s.page, run.s.passwordError], ["exit", "Неверный пароль"]);
});

test("a refusal about the password keeps the spend pending; any other refusal drops it", async () => {
  const rows = [
    { page: "auth", command: "relay_stake_send", refusal: "Неверный пароль", pending: true },
    { page: "auth", command: "relay_stake_send", refusal: "Wrong PASSWORD for the vault", pending: true },
    { page: "auth", command: "relay_stake_send", refusal: "insufficient-funds", pending: false },
    { page: "exit", command: "relay_dereg_send", refusal: "нужен пароль для подтверждения оплаты", pending: true },
    { page: "exit", command: "relay_dereg_send", refusal: "nothing-to-dereg", pending: false },
  ];
  for (const row of rows) {
    const label = `${row.page}: ${row.refusal}`;
    const run = relayOver({
      my_relay_status: () => ({ bound: null, on_chain: { status: "Active" } }),
      [row.command]: () => Promise.reject(row.refusal),
    });
    await run.flow.load();
    run.flow.open("quote");
    await settle();
    assert.equal(run.flow.open(row.page), true, label);
    assert.equal(run.flow.sendable(), true, label);
    await run.flow.send();
    assert.equal(run.s.page, row.page, label);
    assert.equal(run.s.passwordError !== "", row.pending, label);
    assert.equal(run.s.notice?.text === row.refusal, !row.pending, label);
    assert.equal(run.flow.sendable(), row.pending, label);
    await run.flow.send();
    assert.equal(run.count(row.command), row.pending ? 2 : 1, label);
    // Leaving and opening the page again sets the spend up anew.
    run.flow.back();
    run.flow.open(row.page);
    assert.equal(run.flow.sendable(), true, label);
  }
});

test("waiting for an epoch boundary keeps the confirmation closed even when funds suffice", async () => {
  const run = relayOver({ relay_stake_prepare: () => ({ ...ESTIMATE, wait_for_boundary: true, epoch: { boundary_height: 50, blocks_left: 3 } }) });
  await run.flow.load();
  run.flow.open("quote");
  await settle();
  assert.equal(run.flow.open("auth"), false);
  run.flow.back();
  run.flow.back();
  assert.equal(run.s.page, "overview");
});
