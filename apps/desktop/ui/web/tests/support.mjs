// Shared pieces of the interface's module tests: the shipped dictionaries, fixtures and small
// fakes of what the page hands to the modules.
import { readFileSync } from "node:fs";

const here = new URL(".", import.meta.url);
export const readJson = (rel) => JSON.parse(readFileSync(new URL(rel, here), "utf8"));
export const readLines = (rel) => readFileSync(new URL(rel, here), "utf8").split("\n").filter(Boolean);
// The lines of a fixture that the build writes (tests/generated.mjs).
export const generatedLines = (rel) =>
  readFileSync(`${process.env.TAVRIN_UI_GENERATED}/tests/${rel}`, "utf8").split("\n").filter(Boolean);
export const dictionaries = () => ({ ru: readJson("../src/i18n/ru.json"), en: readJson("../src/i18n/en.json") });

export function fakeStorage(initial = {}, { broken = false } = {}) {
  const items = new Map(Object.entries(initial));
  const guard = () => {
    if (broken) throw new Error("storage unavailable");
  };
  return {
    items,
    getItem: (k) => (guard(), items.has(k) ? items.get(k) : null),
    setItem: (k, v) => (guard(), items.set(k, String(v))),
    removeItem: (k) => (guard(), items.delete(k)),
  };
}

export function fakeRoot() {
  const attributes = {};
  return { attributes, setAttribute: (k, v) => (attributes[k] = v) };
}

// A page bridge whose commands answer from `handlers` (command -> function of args, which may
// return a promise or throw); every call is recorded.
export function fakeBridge(handlers = {}) {
  const calls = [];
  return {
    calls,
    invoke(command, args) {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}

// A promise with its resolve and reject exposed.
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

export const settle = () => new Promise((r) => setImmediate(r));
