import assert from "node:assert/strict";
import { test } from "node:test";

import { createAdapter, OUTSIDE_SHELL } from "../src/backend/adapter.js";
import { activeEntry, entryLabel, identityEntries, launcherRows } from "../src/frame/identities.js";
import { showLauncher, showUnlock } from "../src/frame/launcher.js";
import { chipFromFailure, chipFromSwarm, roomKindOf, sectionFor, startCheck, visibleSections } from "../src/frame/model.js";
import { fakeBridge } from "./support.mjs";

test("the start check goes where the status and the profile list lead", async () => {
  const two = [{ id: "a" }, { id: "b" }];
  const rows = [
    // [app_status answer (or a thrown text), unlock outcome, list_profiles outcome, state, calls]
    [{ profile_exists: false, platform: "linux" }, null, null, "onboarding", ["app_status"]],
    [{ profile_exists: true, unlocked: true }, null, null, "ready", ["app_status"]],
    [{ profile_exists: true, unlocked: false, password_protected: true }, null, [{ id: "a" }], "unlock", ["app_status", "list_profiles"]],
    [{ profile_exists: true, unlocked: false, password_protected: true }, null, two, "launcher", ["app_status", "list_profiles"]],
    [{ profile_exists: true, unlocked: false, password_protected: true }, null, { throws: "boom" }, "unlock", ["app_status", "list_profiles"]],
    [{ profile_exists: true, unlocked: false, password_protected: false }, "ok", null, "ready", ["app_status", "unlock"]],
    [{ profile_exists: true, unlocked: false, password_protected: false }, { throws: "no" }, two, "launcher", ["app_status", "unlock", "list_profiles"]],
    [{ profile_exists: true, unlocked: false, password_protected: false }, { throws: "no" }, [], "unlock", ["app_status", "unlock", "list_profiles"]],
    [{ throws: "disk on fire" }, null, null, "error", ["app_status"]],
  ];
  for (const [status, unlock, list, state, calls] of rows) {
    const answer = (v) => () => {
      if (v && v.throws) throw v.throws;
      return v;
    };
    const bridge = fakeBridge({ app_status: answer(status), unlock: answer(unlock), list_profiles: answer(list) });
    const adapter = createAdapter({ bridge: () => bridge });
    const result = await startCheck(adapter);
    assert.equal(result.state, state, JSON.stringify(status));
    assert.deepEqual(bridge.calls.map((c) => c.command), calls, JSON.stringify(status));
    if (state === "error") assert.equal(result.error, "ui.app.startupCheckFailed");
    const unlockCall = bridge.calls.find((c) => c.command === "unlock");
    if (unlockCall) assert.deepEqual(unlockCall.args, { password: null });
  }
  // Outside the shell the page can be previewed: onboarding, not the error.
  const outside = await startCheck(createAdapter({ bridge: () => undefined }));
  assert.deepEqual(outside, { state: "onboarding", platform: "" });
});

test("launcher fingerprints tell apart only rows that read the same", () => {
  // Two open main profiles sharing their first six characters, a Vazovo and a protected one.
  const rows = launcherRows([
    { id: "abcdef1aaa", account_kind: "private", password_protected: false, active: true, network: "" },
    { id: "abcdef2bbb", account_kind: "open", password_protected: false },
    { id: "abcdef9ccc", account_kind: "max", network: "mainnet" },
    { id: "fedc000001", account_kind: "private", password_protected: true },
  ]);
  assert.deepEqual(rows.map((r) => [r.kind, r.detail, r.fingerprint, r.network, r.last]), [
    ["main", "ui.launcher.mainOpen", "#abcdef1", "testnet", true],
    ["main", "ui.launcher.mainOpen", "#abcdef2", "testnet", false],
    ["ghost", "ui.launcher.ghostDetail", "", "mainnet", false],
    ["main", "ui.launcher.mainProtected", "", "testnet", false],
  ]);
  const rows2 = launcherRows([
    { id: "abcdef12aa", account_kind: "private" },
    { id: "abcdef13bb", account_kind: "private" },
  ]);
  assert.deepEqual(rows2.map((r) => r.fingerprint), ["#abcdef12", "#abcdef13"]);
  const table = [
    [["1234abcd", "5678abcd"], ["#1234", "#5678"]],
    [["aaaaaaaaaaaaaaaaX", "aaaaaaaaaaaaaaaaY"], ["#aaaaaaaaaaaaaaaa", "#aaaaaaaaaaaaaaaa"]],
    [["ab", "abc"], ["#ab", "#abc"]],
  ];
  for (const [ids, expected] of table) {
    const got = launcherRows(ids.map((id) => ({ id, account_kind: "private" }))).map((r) => r.fingerprint);
    assert.deepEqual(got, expected, ids.join(","));
  }
});

test("the connection chip follows the swarm state, the entry walk and failures", () => {
  const rows = [
    [{ state: "Connected", reachable: 3, total: 5 }, ["ok", "status.online", "status.detail.connected", { r: 3, t: 5 }]],
    [{ state: "UsingCachedRelayList" }, ["warn", "status.online", "status.detail.cached", {}]],
    [{ state: "UsingFallbackRelay" }, ["warn", "status.online", "status.detail.fallback", {}]],
    [{ state: "Degraded", reachable: 1, total: 4 }, ["warn", "status.partial", "status.detail.degraded", { r: 1, t: 4 }]],
    [{ state: "SyncingRelayList" }, ["warn", "status.connecting", "status.detail.syncing", {}]],
    [{ state: "RelayListExpired" }, ["bad", "status.offline", "status.detail.listExpired", {}]],
    [{ state: "RegistryUnavailable" }, ["bad", "status.offline", "status.detail.registryUnavailable", {}]],
    [{ state: "NoValidRelayList" }, ["bad", "status.offline", "status.detail.noList", {}]],
    [{ state: "RelayUnavailable" }, ["bad", "status.offline", "status.detail.relayUnavailable", {}]],
    [{ state: "NoChainRelaysYet" }, ["bad", "status.offline", "status.detail.noChainRelaysYet", {}]],
    [{ state: "RegistryListRefused" }, ["bad", "status.offline", "status.detail.registryListRefused", {}]],
    [{ state: "Weird" }, ["bad", "status.offline", "status.detail.unknown", { state: "Weird" }]],
    [{ state: "SyncingRelayList", entry: { height: 0, target: 0 } }, ["warn", "status.connecting", "status.detail.entryStarting", {}]],
    [{ state: "SyncingRelayList", entry: { height: 50, target: 200 } }, ["warn", "status.connecting", "status.detail.entryWalking", { height: 50, target: 200, percent: 25 }]],
    [{ state: "Degraded", entry: { height: 200, target: 200 } }, ["warn", "status.connecting", "status.detail.entryWalking", { height: 200, target: 200, percent: 99 }]],
    [{ state: "Connected", reachable: 1, total: 1, entry: { height: 5, target: 9 } }, ["ok", "status.online", "status.detail.connected", { r: 1, t: 1 }]],
  ];
  for (const [answer, [tone, text, detail, values]] of rows) {
    const chip = chipFromSwarm(answer);
    assert.deepEqual([chip.tone, chip.text, chip.detail, chip.values], [tone, text, detail, values], JSON.stringify(answer));
  }
  const seen = chipFromSwarm({ state: "Connected", reachable: 1, total: 1, checkpoint: { state: "pending", height: 1, target: 9 } });
  const failed = chipFromFailure("timeout", seen);
  assert.deepEqual([failed.tone, failed.detail, failed.checkpoint], ["bad", "status.detail.checkFailed", seen.checkpoint]);
  assert.equal(chipFromFailure(new Error(OUTSIDE_SHELL), null).detail, "status.detail.previewOffline");
});

test("a Vazovo identity keeps only the sections it may use", () => {
  assert.deepEqual([roomKindOf("MAX"), roomKindOf("v3"), roomKindOf("ghost"), roomKindOf("private"), roomKindOf(undefined)],
    ["ghost", "ghost", "ghost", "main", "main"]);
  assert.equal(visibleSections("main").length, 13);
  assert.deepEqual(visibleSections("ghost").map((s) => s.id),
    ["chats", "contacts", "settings", "groups", "path", "devices", "backup", "notifications"]);
  assert.equal(sectionFor("wallet", "ghost"), "chats");
  assert.equal(sectionFor("devices", "ghost"), "devices");
});

test("identity entries are numbered within their kind by creation time", () => {
  const entries = identityEntries([
    { id: "m", account_kind: "private", active: true, password_protected: true, created_at: 10 },
    { id: "g2", account_kind: "max", created_at: 300 },
    { id: "g1", account_kind: "max", created_at: 200, password_protected: true },
    { id: "", account_kind: "max" },
  ], "main");
  const label = (kind) => (kind === "ghost" ? "Vazovo" : "Tavrin");
  assert.deepEqual(entries.map((e) => [entryLabel(e, label), e.detail, e.locked, e.showCreated]), [
    ["Tavrin", "ui.identitySheet.activeNow", false, false],
    ["Vazovo 2", "ui.identitySheet.vazovoHint", false, true],
    ["Vazovo 1", "ui.identitySheet.locked", true, true],
  ]);
  assert.equal(activeEntry(entries).id, "m");
  const none = identityEntries("oops", "ghost");
  assert.deepEqual([none.length, none[0].id, none[0].kind, none[0].detail], [1, "active", "ghost", "ui.identitySheet.vazovoActive"]);
});

test("local measurements are kept only while switched on, one row per label, six at most", async () => {
  const { createPerformanceStore, performanceLabelKey } = await import("../src/frame/performance.js");
  const { fakeStorage } = await import("./support.mjs");
  let clock = 0;
  const storage = fakeStorage();
  const perf = createPerformanceStore({ storage, now: () => clock });
  assert.equal(perf.enabled(), false);
  perf.measure("unlock")();
  assert.deepEqual(perf.rows(), []);

  perf.setEnabled(true);
  assert.equal(storage.items.get("tavrin-local-performance"), "1");
  const running = perf.measure("switch-identity");
  clock = 40;
  perf.measure("unlock", 10)();
  perf.measure("not-a-label")();
  clock = 100;
  const again = perf.measure("unlock");
  clock = 130;
  again();
  running();
  assert.deepEqual(perf.rows(), [{ label: "unlock", ms: 30 }, { label: "switch-identity", ms: 130 }]);

  // Switching off and on again empties the rows and voids what was running.
  const stale = perf.measure("startup", 0);
  perf.setEnabled(false);
  assert.equal(storage.items.has("tavrin-local-performance"), false);
  perf.setEnabled(true);
  stale();
  assert.deepEqual(perf.rows(), []);
  assert.equal(createPerformanceStore({ storage: fakeStorage({ "tavrin-local-performance": "1" }) }).enabled(), true);
  assert.equal(createPerformanceStore({ storage: fakeStorage({ "tavrin-local-performance": "true" }) }).enabled(), false);
  assert.equal(performanceLabelKey("send-backend"), "ui.localPerformance.sendBackend");
});

// Just enough of the document for the prompt: elements with their attributes, children, text,
// value and listeners.
function fakeElements() {
  const h = (tag, attrs = {}, ...children) => {
    const element = {
      tag, attrs: attrs ?? {}, children: children.flat().filter((c) => c !== null && c !== undefined && c !== false),
      dataset: {}, listeners: {}, value: "", disabled: false, textContent: "", focused: false,
      addEventListener(type, fn) {
        (this.listeners[type] ??= []).push(fn);
      },
      focus() {
        this.focused = true;
      },
    };
    for (const [key, value] of Object.entries(element.attrs)) {
      if (key.startsWith("data-")) element.dataset[key.slice(5).replace(/-(.)/g, (_, c) => c.toUpperCase())] = value;
    }
    return element;
  };
  const all = (element) => [element, ...element.children.filter((c) => typeof c === "object").flatMap(all)];
  const find = (root, test) => all(root).find(test);
  return { h, find, all };
}

test("the unlock prompt keeps what was typed when the profile list answers after it", async () => {
  const { h, find } = fakeElements();
  let answerList;
  const mounted = [];
  const unlocks = [];
  showUnlock({
    host: {},
    mount: (_, element) => mounted.push(element),
    h,
    t: (key) => key,
    backend: {
      listProfiles: () => new Promise((resolve) => (answerList = resolve)),
      unlock: (password) => (unlocks.push(password), new Promise(() => {})),
    },
    done: () => {},
    back: () => {},
  });
  assert.equal(mounted.length, 1);
  const prompt = mounted[0];
  const field = find(prompt, (e) => e.dataset.role === "password");
  const submit = find(prompt, (e) => e.dataset.action === "submit");
  const lead = find(prompt, (e) => e.attrs.class === "lead");
  assert.equal(lead.textContent, "unlock.eyebrow · ui.launcher.vaultOnDevice");
  field.value = "typed before the list";
  field.listeners.input.forEach((fn) => fn());
  assert.equal(submit.disabled, false);

  answerList([{ id: "default", account_kind: "ghost", password_protected: true, active: true, network: "mainnet" }]);
  await new Promise((resolve) => setTimeout(resolve, 0));
  // The same prompt, now naming the identity; the field as typed.
  assert.equal(mounted.length, 1);
  assert.equal(prompt.dataset.kind, "ghost");
  assert.notEqual(lead.textContent, "unlock.eyebrow · ui.launcher.vaultOnDevice");
  assert.equal(find(prompt, (e) => e.attrs.class === "network").textContent, "TAVRIN · MAINNET");
  assert.equal(field.value, "typed before the list");
  find(prompt, (e) => e.tag === "form").attrs.onsubmit({ preventDefault: () => {} });
  assert.deepEqual(unlocks, ["typed before the list"]);
  assert.equal(submit.disabled, true);
});

test("the launcher's lead says whether the device holds one identity or several", async () => {
  const main = { id: "default", account_kind: "private", password_protected: true, network: "testnet" };
  const ghost = { id: "ghost", account_kind: "ghost", password_protected: true, network: "testnet" };
  for (const [list, lead] of [
    [[main], "ui.launcher.chooseLeadOne"],
    [[main, ghost], "ui.launcher.chooseLead"],
  ]) {
    const { h, find, all } = fakeElements();
    const mounted = [];
    showLauncher({
      host: { querySelector: () => null },
      mount: (_, element) => mounted.push(element),
      h,
      t: (key) => key,
      backend: { listProfiles: async () => list },
      done: () => {},
      create: () => {},
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const shown = mounted.at(-1);
    assert.equal(all(shown).filter((e) => e.dataset.role === "launcher-row").length, list.length);
    assert.deepEqual(find(shown, (e) => e.attrs.class === "lead").children, [lead]);
  }
});
