// Building elements without markup strings: h(tag, props, ...children). Props starting with
// "on" become event listeners (never inline handlers, which the page's policy refuses),
// "class" and "style" and every other prop become attributes; children are nodes, texts or
// arrays of them, and null, undefined and false are skipped. Texts are always text nodes, so
// data from the core is never parsed as markup. `doc` is the page's document.

export function createBuilder(doc) {
  function append(parent, child) {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) {
      for (const c of child) append(parent, c);
      return;
    }
    parent.appendChild(typeof child === "object" ? child : doc.createTextNode(String(child)));
  }

  function h(tag, props = {}, ...children) {
    const element = doc.createElement(tag);
    for (const [name, value] of Object.entries(props ?? {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name.startsWith("on") && typeof value === "function") {
        element.addEventListener(name.slice(2).toLowerCase(), value);
      } else {
        element.setAttribute(name, value === true ? "" : String(value));
      }
    }
    append(element, children);
    return element;
  }

  // Replaces the content of `host` with `children`.
  function mount(host, ...children) {
    while (host.firstChild) host.removeChild(host.firstChild);
    append(host, children);
    return host;
  }

  return { h, mount };
}

// A keydown handler that runs `action` on Enter (not while composing text in an input method).
export const onEnter = (action) => (e) => {
  if (e.key === "Enter" && !e.isComposing) {
    e.preventDefault();
    action();
  }
};

// A keydown handler for a group of fields: Enter in one of its one-line fields clicks the
// group's button that `selector` picks, when it is there and enabled, as Enter in a form would.
const NOT_TEXT = new Set(["checkbox", "radio", "button", "submit", "reset", "file", "range", "color"]);
export const enterSubmits = (selector) => (e) => {
  const field = e.target;
  if (e.key !== "Enter" || e.isComposing || field?.tagName !== "INPUT" || NOT_TEXT.has(field.type)) return;
  e.preventDefault();
  const button = e.currentTarget.querySelector(selector);
  if (button && !button.disabled) button.click();
};
