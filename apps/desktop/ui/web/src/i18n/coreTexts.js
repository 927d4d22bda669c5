// The core's own fixed texts in the interface's language. The core writes its refusals and
// notes in Russian; the English interface shows them from a table (core-en.json) that maps each
// of the core's texts to its English form. A text the core builds from pieces and values is a
// pattern there: "{1}", "{2}", … stand for the values, which are shown in English in their turn
// when they are core texts themselves. Two kinds of entries join what the core appended:
// a head (a key ending in a space, ":" or "(") starts a longer text, and a tail (a key starting
// with a space or punctuation) ends one. A text the table does not know is shown as the core
// wrote it. DOM-free; the page binds the current language once (bindCoreTexts).

const PLACEHOLDER = /\{(\d+)\}/g;
const TAIL = /^[\s.,;:—–(\[]/u;
const HEAD = /[\s:(]$/u;
const DEPTH = 4;
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function compile(russian, english) {
  const names = [];
  let source = "";
  let fixed = 0;
  let at = 0;
  for (const match of russian.matchAll(PLACEHOLDER)) {
    const piece = russian.slice(at, match.index);
    source += escapeRegExp(piece);
    fixed += piece.length;
    source += "([\\s\\S]*?)";
    names.push(match[1]);
    at = match.index + match[0].length;
  }
  source += escapeRegExp(russian.slice(at));
  fixed += russian.length - at;
  return { source, names, english, fixed };
}

export const isPattern = (russian) => /\{\d+\}/.test(russian);

export function createCoreTexts(table) {
  const exact = new Map();
  const wholes = [];
  const tails = [];
  const heads = [];
  for (const [russian, english] of Object.entries(table)) {
    if (typeof english !== "string") continue;
    if (!isPattern(russian)) {
      exact.set(russian, english);
      if (TAIL.test(russian)) tails.push({ ...compile(russian, english), regex: new RegExp(`^([\\s\\S]+?)${escapeRegExp(russian)}$`) });
      else if (HEAD.test(russian)) heads.push({ russian, english });
      continue;
    }
    const entry = compile(russian, english);
    if (entry.fixed === 0) continue;
    if (TAIL.test(russian)) tails.push({ ...entry, regex: new RegExp(`^([\\s\\S]+?)${entry.source}$`) });
    else if (HEAD.test(russian)) wholes.push({ ...entry, regex: new RegExp(`^${entry.source}([\\s\\S]*)$`), head: true });
    else wholes.push({ ...entry, regex: new RegExp(`^${entry.source}$`) });
  }
  const byFixedLength = (a, b) => b.fixed - a.fixed;
  wholes.sort(byFixedLength);
  tails.sort(byFixedLength);
  heads.sort((a, b) => b.russian.length - a.russian.length);

  function filled(entry, values, depth) {
    const byName = new Map(entry.names.map((name, i) => [name, english(values[i], depth + 1)]));
    return entry.english.replace(PLACEHOLDER, (whole, name) => (byName.has(name) ? byName.get(name) : whole));
  }

  function english(text, depth = 0) {
    if (typeof text !== "string" || text === "" || depth > DEPTH) return text;
    const known = exact.get(text);
    if (known !== undefined) return known;
    for (const entry of wholes) {
      const match = entry.regex.exec(text);
      if (!match) continue;
      if (!entry.head) return filled(entry, match.slice(1), depth);
      return filled(entry, match.slice(1, -1), depth) + english(match.at(-1), depth + 1);
    }
    for (const entry of tails) {
      const match = entry.regex.exec(text);
      if (match) return english(match[1], depth + 1) + filled(entry, match.slice(2), depth);
    }
    for (const head of heads) {
      if (text.startsWith(head.russian)) return head.english + english(text.slice(head.russian.length), depth + 1);
    }
    return text;
  }

  return Object.freeze({ english: (text) => english(text) });
}

let shown = (text) => text;

// From now on coreText shows the core's texts through `texts` whenever `language()` is English.
export function bindCoreTexts(texts, language) {
  shown = (text) => (language() === "en" ? texts.english(text) : text);
}

// A text the core wrote, as the page shows it in its current language.
export const coreText = (text) => (typeof text === "string" ? shown(text) : text);
