// The onboarding flow's rules that do not touch the page: its stages (creating, restoring, or
// linking this computer to an identity another computer already holds), the challenge positions,
// the checks of answers, phrases and passwords, the texts of failures, and the hold that
// confirms the creation. DOM-free; the hold takes its clock and timers from the caller.

import { OUTSIDE_SHELL } from "../backend/adapter.js";
import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";

export const FLOWS = Object.freeze({
  create: Object.freeze(["locale", "entry", "choice", "safety", "phrase", "verify", "vault", "complete"]),
  restore: Object.freeze(["locale", "entry", "choice", "restore", "vault", "complete"]),
  link: Object.freeze(["locale", "entry", "link", "compare", "vault", "complete"]),
});

// What the last stage says once the flow has made the vault: a phrase restored or this computer
// linked is no identity created.
export const COMPLETE_TITLES = Object.freeze({
  create: "ui.copy.onboarding.identityCreated",
  restore: "ui.onb.gate.identityRestored",
  link: "ui.onb.gate.deviceLinked",
});

export const HOLD_MS = 3000;
export const HOLD_STEP_MS = 30;
export const MIN_PASSWORD = 8;

// Four different positions from 1 to 24, ascending: a Fisher–Yates shuffle of 1..24 driven by
// `random32()` (a cryptographic 32-bit value), its first four.
export function challengePositions(random32) {
  const numbers = Array.from({ length: 24 }, (_, i) => i + 1);
  for (let i = numbers.length - 1; i > 0; i -= 1) {
    const j = random32() % (i + 1);
    [numbers[i], numbers[j]] = [numbers[j], numbers[i]];
  }
  return numbers.slice(0, 4).sort((a, b) => a - b);
}

export function cryptoRandom32() {
  const value = new Uint32Array(1);
  globalThis.crypto.getRandomValues(value);
  return value[0];
}

export const splitWords = (text) => String(text ?? "").trim().split(/\s+/).filter((w) => w !== "");

const norm = (w) => String(w ?? "").trim().toLowerCase();

// "empty", "invalid" (something typed that does not match) or "valid".
export function verifyState(words, positions, answers) {
  const filled = answers.filter((a) => norm(a) !== "").length;
  const ok = positions.every((p, i) => norm(answers[i]) === norm(words[p - 1]));
  if (ok) return "valid";
  return filled === 0 ? "empty" : "invalid";
}

export const restorePhraseOk = (phrase) => splitWords(phrase).length === 24;

export function vaultCheck({ password, confirm, deviceKey }) {
  const passwordOk = deviceKey || password.length >= MIN_PASSWORD;
  const confirmOk = deviceKey || confirm === password;
  return {
    ok: passwordOk && confirmOk,
    tooShort: !deviceKey && password !== "" && password.length < MIN_PASSWORD,
    mismatch: !deviceKey && confirm !== "" && confirm !== password,
  };
}

// The words given are those of an identity this computer already holds: no second one was made,
// and the flow leads to that one. Its text's key, or null for any other failure.
export function identityAlreadyHere(error) {
  const text = errorText(error);
  if (text === "phrase-is-existing-tavrin") return "ui.onb.phraseIsExistingTavrin";
  if (text === "phrase-is-existing-vazovo") return "ui.onb.phraseIsExistingVazovo";
  return null;
}

// What the flow shows for a failure: {key} for a dictionary text, {text} for the core's own.
export function failureText(error) {
  const text = errorText(error);
  if (text === OUTSIDE_SHELL) return { key: "ui.launcher.onlyAvailableInsideTheDesktopAndroid" };
  if (text === "registry-key-unavailable" || text.startsWith("registry-write-failed")) return { key: "ui.onb.registryWriteFailed" };
  if (text === "phrase-is-shadow-phrase") return { key: "ui.onb.phraseIsVazovoPhrase" };
  if (text === "phrase-check-unavailable") return { key: "ui.onb.phraseCheckUnavailable" };
  const here = identityAlreadyHere(error);
  if (here) return { key: here };
  if (text !== "") return { text: coreText(text) };
  return { key: "ui.calls.unknownError" };
}

// The hold of the final button. `tick()` is `kdf_strengthen_tick` (its failures ignored),
// `commit()` runs once the hold reached HOLD_MS, `progress(p)` hears the percent. `now()` and
// `later(fn, ms)` (answering a cancel function) are the clock and timer.
export function createHold({ tick, commit, progress, now, later }) {
  let holding = false;
  let started = 0;
  let cancel = null;
  let generation = 0;

  async function step(mine) {
    try {
      await tick();
    } catch {
      // Strengthening is best effort.
    }
    if (!holding || mine !== generation) return;
    const elapsed = now() - started;
    progress(Math.min(100, Math.round((elapsed * 100) / HOLD_MS)));
    if (elapsed >= HOLD_MS) {
      holding = false;
      commit();
      return;
    }
    cancel = later(() => step(mine), HOLD_STEP_MS);
  }

  return {
    holding: () => holding,
    start() {
      if (holding) return false;
      holding = true;
      started = now();
      generation += 1;
      progress(0);
      step(generation);
      return true;
    },
    // Ending early: nothing is created and the progress returns to 0.
    end() {
      if (!holding) return false;
      holding = false;
      generation += 1;
      if (cancel) cancel();
      cancel = null;
      progress(0);
      return true;
    },
  };
}
