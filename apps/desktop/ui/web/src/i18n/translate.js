// Translation over the shipped dictionaries: lookup by dotted key with the Russian fallback,
// placeholders, the current language and its persisted choice. DOM-free: the page hands in its
// storage and document element (tests hand in fakes).

export const SHIPPED_LANGUAGES = Object.freeze(["ru", "en"]);
export const LANGUAGE_LABELS = Object.freeze({ ru: "RU", en: "EN" });
export const LANGUAGE_KEY = "tavrin-lang";
const REFERENCE = "ru";
const RIGHT_TO_LEFT = new Set(["ar", "fa", "he", "ur"]);
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function requireTag(tag) {
  if (typeof tag !== "string") throw new TypeError(`a language tag is a text, not ${typeof tag}`);
  return tag;
}

// The text at the dotted `key` of `dictionary`, or null when the path ends anywhere else.
export function lookup(dictionary, key) {
  let node = dictionary;
  for (const part of String(key).split(".")) {
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return null;
    node = node[part];
  }
  return typeof node === "string" ? node : null;
}

// Every "{name}" whose value is given and not null becomes that value as text.
export function fill(text, values) {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.hasOwn(values, name) && values[name] !== null && values[name] !== undefined
      ? String(values[name])
      : whole,
  );
}

export function createTranslator(dictionaries, { storage = null, root = null } = {}) {
  const listeners = new Set();
  let current = REFERENCE;

  function textIn(language, key, values) {
    const dictionary = dictionaries[requireTag(language)] ?? dictionaries[REFERENCE];
    const text = lookup(dictionary, key) ?? lookup(dictionaries[REFERENCE], key) ?? String(key);
    return fill(text, values);
  }

  function apply(tag) {
    current = tag;
    if (root) {
      root.setAttribute("lang", tag);
      root.setAttribute("dir", RIGHT_TO_LEFT.has(tag.split("-")[0]) ? "rtl" : "ltr");
    }
  }

  let stored = null;
  try {
    stored = storage ? storage.getItem(LANGUAGE_KEY) : null;
  } catch {
    stored = null;
  }
  apply(SHIPPED_LANGUAGES.includes(stored) ? stored : REFERENCE);

  return Object.freeze({
    translate: (key, values) => textIn(current, key, values),
    translateIn: textIn,
    currentLanguage: () => current,
    shippedLanguages: () => [...SHIPPED_LANGUAGES],
    setLanguage(tag) {
      requireTag(tag);
      if (!Object.hasOwn(dictionaries, tag)) return false;
      apply(tag);
      try {
        storage?.setItem(LANGUAGE_KEY, tag);
      } catch {
        // A page without storage keeps the choice for this run only.
      }
      for (const listener of [...listeners]) listener(tag);
      return true;
    },
    // Calls `listener(tag)` after every change of language; answers the unsubscribe function.
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  });
}
