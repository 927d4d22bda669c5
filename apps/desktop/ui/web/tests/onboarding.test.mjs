import assert from "node:assert/strict";
import { test } from "node:test";

import { OUTSIDE_SHELL } from "../src/backend/adapter.js";
import {
  challengePositions, createHold, cryptoRandom32, failureText, HOLD_MS, restorePhraseOk, vaultCheck, verifyState,
} from "../src/onboarding/model.js";

test("challenge positions are four different ascending numbers from 1 to 24", () => {
  const seen = new Set();
  for (let i = 0; i < 200; i += 1) {
    const p = challengePositions(cryptoRandom32);
    assert.equal(p.length, 4);
    assert.equal(new Set(p).size, 4);
    assert.deepEqual([...p].sort((a, b) => a - b), p);
    assert.ok(p.every((n) => Number.isInteger(n) && n >= 1 && n <= 24), String(p));
    seen.add(p.join(","));
  }
  assert.ok(seen.size > 150, `only ${seen.size} different draws`);
  // The shuffle itself, against fixed draws (expected values worked out by a separate script).
  assert.deepEqual(challengePositions(() => 0), [2, 3, 4, 5]);
  assert.deepEqual(challengePositions(() => 0xffffffff), [2, 3, 5, 10]);
});

test("answers pass trimmed and in any case; partial or wrong answers are invalid", () => {
  const words = Array.from({ length: 24 }, (_, i) => `w${i + 1}`);
  const positions = [2, 7, 13, 24];
  const rows = [
    [["w2", "w7", "w13", "w24"], "valid"],
    [[" W2 ", "w7", "W13", "w24\t"], "valid"],
    [["", "", "", ""], "empty"],
    [["w2", "", "", ""], "invalid"],
    [["w2", "w7", "w13", "w23"], "invalid"],
  ];
  for (const [answers, state] of rows) assert.equal(verifyState(words, positions, answers), state, answers.join("|"));
});

test("a restore phrase needs exactly 24 words, blanks between them do not matter", () => {
  const words = (n) => Array.from({ length: n }, () => "abandon").join("  \n ");
  assert.deepEqual([restorePhraseOk(words(23)), restorePhraseOk(words(24)), restorePhraseOk(words(25)), restorePhraseOk("")],
    [false, true, false, false]);
});

test("the vault stage takes eight characters and a matching repeat, or the device key", () => {
  const rows = [
    [{ password: "", confirm: "", deviceKey: false }, { ok: false, tooShort: false, mismatch: false }],
    [{ password: "short", confirm: "", deviceKey: false }, { ok: false, tooShort: true, mismatch: false }],
    [{ password: "12345678", confirm: "1234567", deviceKey: false }, { ok: false, tooShort: false, mismatch: true }],
    [{ password: "12345678", confirm: "12345678", deviceKey: false }, { ok: true, tooShort: false, mismatch: false }],
    [{ password: "x", confirm: "y", deviceKey: true }, { ok: true, tooShort: false, mismatch: false }],
  ];
  for (const [input, expected] of rows) assert.deepEqual(vaultCheck(input), expected, JSON.stringify(input));
});

test("failures read as the flow's texts", () => {
  const rows = [
    [new Error(OUTSIDE_SHELL), { key: "ui.launcher.onlyAvailableInsideTheDesktopAndroid" }],
    ["registry-key-unavailable", { key: "ui.onb.registryWriteFailed" }],
    ["registry-write-failed: disk full", { key: "ui.onb.registryWriteFailed" }],
    ["phrase-is-shadow-phrase", { key: "ui.onb.phraseIsVazovoPhrase" }],
    ["phrase-check-unavailable", { key: "ui.onb.phraseCheckUnavailable" }],
    ["phrase-is-existing-tavrin", { key: "ui.onb.phraseIsExistingTavrin" }],
    [new Error("phrase-is-existing-vazovo"), { key: "ui.onb.phraseIsExistingVazovo" }],
    ["профиль уже существует", { text: "профиль уже существует" }],
    ["", { key: "ui.calls.unknownError" }],
  ];
  for (const [error, expected] of rows) assert.deepEqual(failureText(error), expected, String(error));
});

// A clock and timers that the test moves by hand.
function manualTime() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    later(fn, ms) {
      const t = { at: now + ms, fn };
      timers.push(t);
      return () => (timers = timers.filter((x) => x !== t));
    },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers.shift();
        now = next.at;
        next.fn();
        await new Promise((r) => setImmediate(r));
      }
      now = end;
    },
  };
}

test("holding for three seconds commits once; letting go after two creates nothing", async () => {
  for (const [held, commits] of [[2000, 0], [HOLD_MS + 40, 1]]) {
    const time = manualTime();
    const progress = [];
    let ticks = 0;
    let committed = 0;
    const hold = createHold({
      tick: async () => {
        ticks += 1;
        if (ticks === 3) throw "tick failed";  // ignored
      },
      commit: () => (committed += 1),
      progress: (p) => progress.push(p),
      now: time.now,
      later: time.later,
    });
    assert.equal(hold.start(), true);
    assert.equal(hold.start(), false);  // a key's auto-repeat starts nothing new
    await new Promise((r) => setImmediate(r));
    await time.advance(held);
    hold.end();
    await time.advance(1000);
    assert.equal(committed, commits, `held ${held}`);
    assert.ok(ticks > 50, `ticks ${ticks}`);
    if (commits === 0) {
      assert.equal(progress.at(-1), 0);
      assert.ok(progress.includes(66) && Math.max(...progress) < 70, progress.join(","));
    } else {
      assert.equal(progress.at(-1), 100);
      assert.equal(hold.holding(), false);
    }
  }
});
