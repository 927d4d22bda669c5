// The core's QR codes, drawn from the SVG markup it answers: parsed as SVG, with nothing kept
// that could run (scripts, foreign objects, event attributes, script URLs). The one piece of
// the core's markup that the page inserts.

const SVG_NS = "http://www.w3.org/2000/svg";

// The SVG element of `markup` for this document, or null when it is no SVG image.
export function qrElement(markup) {
  const parsed = new DOMParser().parseFromString(markup, "image/svg+xml");
  const svg = parsed.documentElement;
  if (!svg || svg.namespaceURI !== SVG_NS || svg.localName !== "svg") return null;
  for (const e of [...svg.querySelectorAll("script, foreignObject")]) e.remove();
  for (const e of [svg, ...svg.querySelectorAll("*")]) {
    for (const a of [...e.attributes]) if (/^on/i.test(a.name) || /^\s*javascript:/i.test(a.value)) e.removeAttribute(a.name);
  }
  return document.importNode(svg, true);
}
