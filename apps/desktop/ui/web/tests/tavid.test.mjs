import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter } from "../src/backend/adapter.js";
import { createEventStore } from "../src/events/store.js";
import { createTranslator } from "../src/i18n/translate.js";
import { createTavidFlow, HISTORY_WAIT_MS } from "../src/tavid/flow.js";
import { mayEnter, nameProblem, readinessText, revealReadiness } from "../src/tavid/model.js";
import { dictionaries, fakeBridge } from "./support.mjs";

const i18n = createTranslator(dictionaries());
const t = i18n.translate;

test("a name is checked as typed: length, characters, then the project's reserved names", () => {
  const rows = [
    ["", ""], ["  ", ""], ["a", "ui.tavid.length1IsReservedAndCannot"], ["Ab", "ui.tavid.allowedAZ09"], ["ab.c", "ui.tavid.allowedAZ09"],
    ["a".repeat(33), "ui.tavid.nameIsTooLongMax32"], ["a".repeat(32), ""], ["tav", "ui.tavid.nameIsReservedForTheProject"],
    ["tavrin-fan", "ui.tavid.nameIsReservedForTheProject"], ["xtav1", "ui.tavid.nameIsReservedForTheProject"], ["tavx", ""], ["my_name-2", ""],
  ];
  for (const [name, problem] of rows) assert.equal(nameProblem(name), problem, name);
});

test("pages open only with their data, commit and reveal only with the capability", () => {
  const q = { name: "alice" };
  const c = { txid: "c1" };
  const rows = [
    ["quote", { allowed: true }, false], ["quote", { allowed: false, quote: q }, true],
    ["commit", { allowed: true, quote: q }, true], ["commit", { allowed: false, quote: q }, false], ["commit", { allowed: true, quote: q, commit: c }, false],
    ["wait", { commit: c }, true], ["reveal", { allowed: true, commit: c }, true], ["reveal", { allowed: true, commit: c, reveal: {} }, false],
    ["result", { reveal: {} }, true], ["start", {}, true], ["elsewhere", { allowed: true, quote: q }, false],
  ];
  for (const [page, data, may] of rows) assert.equal(mayEnter(page, { allowed: false, quote: null, commit: null, reveal: null, ...data }), may, `${page} ${JSON.stringify(data)}`);
});

test("the reveal is ready once the tip is the delay past the commit's block", () => {
  const commit = { txid: "c1", min_commit_delay: 6 };
  const rows = [{ txid: "other", height: 90 }, { txid: "c1", height: 100 }];
  assert.deepEqual(revealReadiness(rows, 105, commit), { state: "immature", delay: 6, commitHeight: 100, tip: 105, left: 1 });
  assert.equal(revealReadiness(rows, 106, commit).state, "ready");
  assert.equal(revealReadiness(rows, null, commit).state, "no-tip");
  assert.equal(revealReadiness([{ txid: "c1", height: 0 }], 106, commit).state, "unconfirmed");
  assert.equal(revealReadiness(rows, 103, { txid: "c1", min_commit_delay: 0 }).left, 3);
  assert.equal(readinessText(revealReadiness(rows, 105, commit), t), "Commit в блоке 100, вершина цепи 105: до Reveal осталось 1 бл.");
  assert.equal(readinessText(revealReadiness([], 105, commit), t), "Commit ещё не в блоке — после него нужно 6 блоков.");
});

// A TavID flow over a stubbed core whose clock moves by the sleeps it is asked for.
function tavidOver({ onSleep = () => {}, ...handlers }) {
  const bridge = fakeBridge({ tavid_quote_name: ({ name }) => ({ name, price_atoms: 500_000, price_height: 90, tip_height: 100 }), ...handlers });
  const backend = createAdapter({ bridge: () => bridge });
  const events = createEventStore();
  let clock = 1000;
  const slept = [];
  const left = [];
  const flow = createTavidFlow({
    backend, events, t, navigate: (to) => left.push(to), now: () => clock,
    sleep: async (ms) => {
      slept.push(ms);
      clock += ms;
      onSleep(clock, events);
    },
  });
  return { bridge, events, flow, s: flow.state, slept, left, at: () => clock };
}

async function committed(handlers) {
  const run = tavidOver({ tavid_commit_name: ({ name }) => ({ name, txid: "c1", commitment_hex: "ab12", min_commit_delay: 6 }), ...handlers });
  run.flow.editName("alice");
  await run.flow.quote();
  run.flow.open("commit");
  run.flow.editPassword("pw");
  await run.flow.sendCommit();
  return run;
}

test("quote, commit and a readiness check that opens the reveal, which pays the fresh price", async () => {
  let tip = 105;
  const run = await committed({
    tavid_quote_name: ({ name }) => ({ name, price_atoms: tip === 105 ? 500_000 : 600_000, price_height: tip, tip_height: tip }),
    request_payment_history: () => null,
    // The worker's answer arrives a second after the request.
    onSleep: (clock, events) => clock === 2000 && events.apply({ kind: "pay_history", ok: true, detail: '{"rows":[{"txid":"c1","height":100}],"refusals":[]}' }, clock),
    tavid_reveal_name: () => ({ txid: "r1" }),
  });
  const { s, flow, bridge } = run;
  assert.deepEqual(bridge.calls.find((c) => c.command === "tavid_commit_name").args, { name: "alice", password: "pw" });
  assert.deepEqual([s.page, s.password], ["wait", ""]);
  await flow.checkReadiness();
  assert.deepEqual([s.readiness.state, s.readiness.left, s.page], ["immature", 1, "wait"]);
  tip = 106;
  run.events.apply({ kind: "pay_history", ok: true, detail: '{"rows":[{"txid":"c1","height":100}],"refusals":[]}' }, run.at() + 1);
  await flow.checkReadiness();
  assert.equal(s.page, "reveal");
  await flow.sendReveal();
  assert.deepEqual(bridge.calls.find((c) => c.command === "tavid_reveal_name").args, { commitmentHex: "ab12", password: null, confirmedPriceAtoms: 600_000 });
  assert.deepEqual([s.page, s.reveal.txid], ["result", "r1"]);
});

test("no payment-history event within 20 seconds ends the check with the history error", async () => {
  const run = await committed({ request_payment_history: () => null });
  await run.flow.checkReadiness();
  assert.equal(run.s.readiness.state, "error");
  assert.equal(run.s.readiness.error, "История платежей недоступна: —");
  assert.equal(run.slept.reduce((a, b) => a + b, 0), HISTORY_WAIT_MS);
  assert.ok(run.slept.every((ms) => ms === 250));
  // An event older than the request does not count; a failed one reports its error.
  const failed = await committed({
    request_payment_history: () => null, onSleep: (clock, events) => events.apply({ kind: "pay_history", ok: false, detail: "gateway down" }, clock),
  });
  failed.events.apply({ kind: "pay_history", ok: true, detail: '{"rows":[],"refusals":[]}' }, 0);
  await failed.flow.checkReadiness();
  assert.equal(failed.s.readiness.error, "История платежей недоступна: gateway down");
});

test("password errors stay under the field; other errors go to the step; the quote is dropped by a new name", async () => {
  const run = await committed({ tavid_reveal_name: () => Promise.reject("vault: wrong password") });
  const { s, flow } = run;
  s.fresh = { price_atoms: 1 };
  flow.open("reveal");
  await flow.sendReveal();
  assert.deepEqual([s.page, s.passwordError, s.revealError], ["reveal", "vault: wrong password", ""]);
  // While a commit waits for its reveal, no new quote is asked for.
  flow.editName("bob");
  assert.equal(flow.quoteBlocked(), true);

  const fresh = tavidOver({ tavid_quote_name: () => Promise.reject("") });
  fresh.flow.editName("Ab");
  await fresh.flow.quote();
  assert.equal(fresh.s.nameError, t("ui.tavid.allowedAZ09"));
  assert.equal(fresh.bridge.calls.length, 0);
  fresh.flow.editName("carol");
  await fresh.flow.quote();
  assert.equal(fresh.s.startError, t("ui.calls.unknownError"));
  const quoted = tavidOver({});
  quoted.flow.editName("carol");
  await quoted.flow.quote();
  quoted.flow.editName("carol2");
  assert.equal(quoted.s.quote, null);
  await quoted.flow.sendCommit();
  assert.equal(quoted.s.commitError, "Сначала получите котировку.");
  quoted.flow.back();
  quoted.flow.back();
  assert.deepEqual(quoted.left, ["wallet"]);
});

test("a quote without a price or a commit without its commitment is refused, not taken as done", async () => {
  const run = tavidOver({ tavid_quote_name: () => ({ name: "alice" }) });
  run.flow.editName("alice");
  await run.flow.quote();
  assert.deepEqual([run.s.page, run.s.quote, run.s.startError], ["start", null, t("ui.calls.unknownError")]);
  const half = tavidOver({ tavid_commit_name: () => ({ txid: "c1" }) });
  half.flow.editName("alice");
  await half.flow.quote();
  half.flow.open("commit");
  await half.flow.sendCommit();
  assert.deepEqual([half.s.page, half.s.commit, half.s.commitError], ["commit", null, t("ui.calls.unknownError")]);
});

