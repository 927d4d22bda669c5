import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { test } from "node:test";

import { createAdapter, OUTSIDE_SHELL } from "../src/backend/adapter.js";
import { METHODS } from "../src/backend/methods.js";
import { deferred, fakeBridge, generatedLines, settle } from "./support.mjs";

// One line per method of the table, as the command list declares it: its command, whether it
// changes the profile, and the arguments object the core receives (as JSON) when the method is
// called with the parameters "p1", "p2", ... and when it is called with none.
const fixture = () => generatedLines("fixtures/adapter-methods.txt").map((line) => {
  const [method, command, changing, given, none] = line.split("\t");
  return { method, command, changing: changing === "changing", given: JSON.parse(given), none: JSON.parse(none) };
});
// The methods the adapter writes itself rather than from the table, as the fixture's lines.
const OWN_METHODS = [
  { method: "updatePrivacyPref", command: "set_privacy_prefs", given: { prefs: { p1: "p2" } }, none: { prefs: {} } },
];
const PARAMS = ["p1", "p2", "p3", "p4", "p5", "p6", "p7"];
const asSent = (args) => JSON.parse(JSON.stringify(args));

test("every method sends its command with its arguments in place, defaults and forms", async () => {
  const rows = fixture();
  const byName = (list) => [...list].sort((a, b) => a.method.localeCompare(b.method));
  assert.deepEqual(byName(METHODS.map(({ method, command, changing }) => ({ method, command, changing }))),
    byName(rows.map(({ method, command, changing }) => ({ method, command, changing }))));

  const bridge = fakeBridge(new Proxy({}, { get: (_, command) => () => (command === "privacy_prefs" ? { user: {}, effective: {} } : null) }));
  const adapter = createAdapter({ bridge: () => bridge });
  for (const { method, command, given, none } of [...rows, ...OWN_METHODS]) {
    for (const [params, expected] of [[PARAMS, given], [[], none]]) {
      await adapter[method](...params);
      const sent = bridge.calls.at(-1);
      assert.equal(sent.command, command, method);
      assert.deepEqual(asSent(sent.args), expected, `${method}(${params.join(", ")})`);
    }
  }
});

// The keys each command's binding reads, in the order it reads them, from the core's command
// table (its rows are written in groups of families, one file each): command -> key -> optional.
function coreArguments() {
  const sources = new URL("../../../commands/src/", import.meta.url);
  const rows = readdirSync(sources).filter((name) => name.endsWith("_rows.cpp")).flatMap((name) => {
    const group = readFileSync(new URL(name, sources), "utf8");
    return group.slice(group.indexOf("Rows[] = {")).split(/\n {4}row\((?=")/).slice(1);
  });
  return new Map(rows.map((row) => [
    /^"(\w+)"/.exec(row)[1],
    new Map([...row.matchAll(/(\w+)<(?:[^"<>]|<[^"]*?>)*?"(\w+)">/g)].map(([, kind, key]) => [key, kind.startsWith("Opt")])),
  ]));
}

test("every method sends a command of the core's table with the keys it reads, in its order, null only where optional; the table is the declared one", () => {
  const core = coreArguments();
  for (const { method, command, args } of METHODS) {
    const reads = core.get(command);
    assert.ok(reads, `${method}: the core has no ${command}`);
    assert.deepEqual(args.map((arg) => arg.split(":")[0]), [...reads.keys()], `${method}: the keys of ${command}`);
  }
  for (const { method, command, none } of fixture()) {
    for (const [key, value] of Object.entries(none)) {
      if (value === null) assert.equal(core.get(command).get(key), true, `${method}: null sent for the required ${key}`);
    }
  }
  const declared = generatedLines("fixtures/command-set.txt").map((line) => line.split(" ")[0]);
  assert.deepEqual([...core.keys()].sort(), declared);
});

test("arguments are built from the parameters with their defaults and forms", async () => {
  const bridge = fakeBridge(new Proxy({}, { get: () => () => null }));
  const adapter = createAdapter({ bridge: () => bridge });
  const rows = [
    [() => adapter.provisionRooms("w1 w2", undefined, "testnet", "main"),
     { mnemonic: "w1 w2", password: null, network: "testnet", mode: "main", kinds: null, recoverRotation: false, passwordForgotten: false }],
    [() => adapter.setProfile("Ann", "contacts"), { name: "Ann", avatar: "", avatarImg: "", visibility: "contacts" }],
    [() => adapter.sendVoice("c1", new Uint8Array([1, 255]), "ogg"), { chatId: "c1", bytes: [1, 255], ext: "ogg", retry: false }],
    [() => adapter.setRelaySettings("https://r", true, undefined, "yes"), { relayUrl: "https://r", useProxy: true, socks5Url: "", proxyRequired: true }],
    [() => adapter.createBackup("/b.tavbak", "pw"),
     { path: "/b.tavbak", password: "pw", wallet: true, messages: true, contacts: true, groups: true, media: true }],
    [() => adapter.wipeData(true, false, true, false), { messages: true, contacts: false, groups: true, wallet: false, password: null }],
    [() => adapter.pairingComplete(undefined, "mainnet"), { password: "", network: "mainnet" }],
    [() => adapter.discoverByAddress("k"), { byCommitment: false, key: "k" }],
    [() => adapter.listChats(), {}],
  ];
  for (const [run, expected] of rows) {
    await run();
    assert.deepEqual(bridge.calls.at(-1).args, expected, bridge.calls.at(-1).command);
  }
});

test("outside the shell every method fails with outside-shell; dialogs answer null, listen nothing", async () => {
  const adapter = createAdapter({ bridge: () => undefined });
  for (const { method } of METHODS) {
    await assert.rejects(adapter[method](), (e) => e instanceof Error && e.message === OUTSIDE_SHELL, method);
  }
  await assert.rejects(adapter.updatePrivacyPref("notif_content", true), { message: OUTSIDE_SHELL });
  assert.equal(await adapter.openDialog({}), null);
  assert.equal(await adapter.saveDialog({}), null);
  assert.equal(adapter.listen("global-panic-lock", () => {}), undefined);
});

test("a failed command fails with the core's text; dialogs never throw", async () => {
  const bridge = {
    ...fakeBridge({ unlock: () => Promise.reject("неверный пароль") }),
    dialog: { open: async () => ["/a", "/b"], save: async () => { throw new Error("portal gone"); } },
  };
  const ends = [];
  const adapter = createAdapter({ bridge: () => bridge, measure: (name) => () => ends.push(name) });
  await assert.rejects(adapter.unlock("x"), (e) => e === "неверный пароль");
  assert.deepEqual(ends, ["unlock"]);
  assert.equal(await adapter.openDialog({}), "/a");
  assert.equal(await adapter.saveDialog({}), null);
});

test("profile-changing calls announce start and done or failed, and clear the content flag", async () => {
  const unlock = deferred();
  const bridge = fakeBridge({
    unlock: () => unlock.promise,
    lock: () => Promise.reject("locked"),
    privacy_prefs: () => ({ effective: { notif_content: true }, user: {} }),
  });
  const adapter = createAdapter({ bridge: () => bridge });
  const seen = [];
  adapter.subscribe((phase) => seen.push(phase));
  await adapter.privacyPrefs();
  assert.equal(adapter.notificationContentAllowed(), true);
  const pending = adapter.unlock("pw");
  assert.equal(adapter.notificationContentAllowed(), false);
  // A read that finishes while the unlock is still running leaves the flag off.
  await adapter.privacyPrefs();
  assert.equal(adapter.notificationContentAllowed(), false);
  unlock.resolve(null);
  await pending;
  await assert.rejects(adapter.lock());
  assert.deepEqual(seen, ["start", "done", "start", "failed"]);
  assert.equal(adapter.notificationContentAllowed(), false);
});

test("only a true notif_content allows content", async () => {
  for (const [effective, allowed] of [[{ notif_content: true }, true], [{ notif_content: "true" }, false],
    [{ notif_content: 1 }, false], [{}, false], [null, false]]) {
    const adapter = createAdapter({ bridge: () => fakeBridge({ privacy_prefs: () => ({ user: {}, effective }) }) });
    await adapter.privacyPrefs();
    assert.equal(adapter.notificationContentAllowed(), allowed, JSON.stringify(effective));
  }
  const failing = createAdapter({ bridge: () => fakeBridge({ privacy_prefs: () => Promise.reject("locked") }) });
  const before = failing.revision();
  await assert.rejects(failing.privacyPrefs());
  assert.equal(failing.revision(), before + 2);  // the read's own step and the failure's
});

test("a privacy read that started before a profile change cannot set the flag after it", async () => {
  const read = deferred();
  const bridge = fakeBridge({ privacy_prefs: () => read.promise, lock: () => null });
  const adapter = createAdapter({ bridge: () => bridge });
  const late = adapter.privacyPrefs();
  await adapter.lock();
  read.resolve({ effective: { notif_content: true }, user: {} });
  await late;
  assert.equal(adapter.notificationContentAllowed(), false);
});

test("privacy writes run one after another; an update reads what the previous one wrote", async () => {
  let stored = { notif_content: false, read_receipts: true };
  const gate = deferred();
  const bridge = fakeBridge({
    privacy_prefs: () => ({ user: { ...stored }, effective: { notif_content: stored.notif_content } }),
    set_privacy_prefs: async ({ prefs }) => {
      if (prefs.notif_content === true) await gate.promise;  // the first write is slow
      stored = prefs;
      return { user: prefs, effective: { notif_content: prefs.notif_content } };
    },
  });
  const adapter = createAdapter({ bridge: () => bridge });
  const quiet = [];
  adapter.subscribe((phase) => quiet.push(phase));
  const first = adapter.updatePrivacyPref("notif_content", true);
  const second = adapter.updatePrivacyPref("read_receipts", false);
  await settle();
  gate.resolve();
  await Promise.all([first, second]);
  assert.deepEqual(stored, { notif_content: true, read_receipts: false });
  assert.equal(adapter.notificationContentAllowed(), true);
  assert.deepEqual(quiet, []);  // writes are quiet: no listener hears them

  const unreadable = createAdapter({ bridge: () => fakeBridge({ privacy_prefs: () => ({ user: null }) }) });
  await assert.rejects(unreadable.updatePrivacyPref("x", 1), (e) => e === "privacy-prefs-unreadable");
  // A failed write does not stop the queue.
  const failing = fakeBridge({ set_privacy_prefs: () => Promise.reject("store") });
  const queued = createAdapter({ bridge: () => failing });
  await assert.rejects(queued.setPrivacyPrefs({}));
  await assert.rejects(queued.setPrivacyPrefs({}));
  assert.equal(failing.calls.length, 2);
});

test("copying with expiry", async () => {
  const copied = [];
  const bridge = fakeBridge({ expire_copied_clipboard: () => Promise.reject("unsupported") });
  const adapter = createAdapter({ bridge: () => bridge, clipboard: { writeText: async (t) => copied.push(t) } });
  assert.equal(await adapter.copyWithExpiry(""), false);
  assert.deepEqual(copied, []);
  assert.equal(await adapter.copyWithExpiry("tavrin:invite#x"), true);
  assert.deepEqual(copied, ["tavrin:invite#x"]);
  assert.deepEqual(bridge.calls.at(-1), { command: "expire_copied_clipboard", args: { copied: "tavrin:invite#x" } });
  const refused = createAdapter({ bridge: () => bridge, clipboard: { writeText: async () => { throw new Error("denied"); } } });
  await assert.rejects(refused.copyWithExpiry("x"), { message: "denied" });
});
