/*
 * Works the page as a person would, finding controls and fields by the text they show. in_page()
 * puts the shared finders in front of a step's script, and until() has the driver run that script
 * again and again until it returns true, so finding, waiting and acting are one thing. An element
 * is looked up and acted on within a single run, which leaves the page no moment to change in
 * between. Steps that run out of time add a non-fatal test failure and return false, so the test
 * goes on unless it checks the result; comes_to_show() and wait() return false without a failure.
 */
#include "app_lib/shell/testing/page_steps.h"

#include <gtest/gtest.h>

#include "base/testing/json_tree.h"
#include "json/writer.h"

namespace app_lib::testing {
namespace {

// The finders every step runs in the page: what a person sees, and the controls and fields they
// would take for a text.
constexpr std::string_view kFinders = R"JS(
const norm = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();
const shown = (e) => e instanceof Element && e.getClientRects().length > 0 &&
  getComputedStyle(e).visibility !== 'hidden';
const roots = (scope) => scope instanceof Element ? [scope]
  : scope ? [...document.querySelectorAll(scope)].filter(shown).slice(0, 1) : [document.body];
// The first shown element that `rows` picks whose text holds `text`.
const rowWith = (rows, text) => [...document.querySelectorAll(rows)].find((r) => shown(r) && norm(r.innerText).includes(norm(text))) ?? null;
// A control's names: what it reads, its own words beside a badge or count, its accessible name.
const ownText = (e) => norm([...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(' '));
const names = (e) => [norm(e.innerText), ownText(e), norm(e.getAttribute('aria-label')), norm(e.getAttribute('title')),
  e.tagName === 'INPUT' && ['button', 'submit'].includes(e.type) ? norm(e.value) : null];
const controls = 'button, a, [role=button], [role=tab], [role=menuitem], [role=option], [role=link], ' +
  'summary, label, input[type=checkbox], input[type=radio], [data-action]';
const enabled = (e) => e && !e.disabled && e.getAttribute('aria-disabled') !== 'true' &&
  !e.closest('fieldset[disabled]');
const control = (text, scope) => {
  text = norm(text);
  for (const root of roots(scope)) {
    const direct = [...root.querySelectorAll(controls)].filter((e) => shown(e) && names(e).includes(text));
    if (direct.length) return direct.find(enabled) ?? direct[0];
    for (const e of root.querySelectorAll('*')) {
      if (!shown(e) || norm(e.innerText) !== text) continue;
      const c = e.closest(controls);
      if (c && root.contains(c)) return c;
    }
  }
  return null;
};
const fields = 'input:not([type=checkbox]):not([type=radio]):not([type=hidden]), textarea, select';
const labelOf = (e) => {
  const label = e.closest('label') ?? (e.id ? document.querySelector(`label[for="${CSS.escape(e.id)}"]`) : null);
  const by = e.getAttribute('aria-labelledby');
  return [label ? norm(label.innerText) : null, by ? norm(document.getElementById(by)?.innerText) : null,
          norm(e.getAttribute('aria-label')), norm(e.getAttribute('placeholder'))];
};
const field = (text, scope) => {
  text = norm(text);
  for (const root of roots(scope))
    for (const e of root.querySelectorAll(fields))
      if (shown(e) && labelOf(e).includes(text)) return e;
  return null;
};
const typeInto = (e, text) => {
  e.focus();
  const proto = e.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype
              : e.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, text);
  e.dispatchEvent(new Event('input', {bubbles: true}));
  e.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
};
const seen = (text, scope) => roots(scope).some((r) => norm(r.innerText).includes(norm(text)));
)JS";

// Wraps the finders and the body in a function called on the spot. The result is one expression,
// which fits inside the driver's Boolean(...) or after a `return`, and the finders' names stay out
// of the page's globals. The finders share one rule for scope: '' or a left-out argument means
// document.body, a selector means its first shown match, and a selector with no shown match gives
// no root, so nothing is found there.
std::string in_page(std::string_view body) {
  return "(() => {" + std::string(kFinders) + std::string(body) + "})()";
}

}  // namespace

// Writes the text as a JSON string, which JavaScript reads as a string literal too. Quotes,
// backslashes and line breaks in a label therefore cannot end the literal early: Say "hi" goes
// into the script as "Say \"hi\"".
std::string PageSteps::quoted(std::string_view text) {
  wire_json::Writer out;
  out.string(text);
  return out.take();
}

// A limit of zero or less, such as the {} that the steps pass, stands for the default limit_. The
// expression must be free of a trailing semicolon, since the driver puts it inside Boolean(...).
bool PageSteps::until(std::string_view expression, std::chrono::milliseconds limit) {
  return driver_.wait_until(expression, limit.count() > 0 ? limit : limit_);
}

// The value comes back as JSON text, so even a plain string arrives quoted and is decoded at the
// root path "". A failed evaluation and an unreadable answer both give an empty string, the same
// as a page value that is empty.
std::string PageSteps::string_of(std::string_view expression) {
  auto value = driver_.eval("return String(" + std::string(expression) + ");", limit_);
  if (!value) return {};
  try {
    return base::testing::JsonTree(*value).string_at("");
  } catch (...) {
    return {};
  }
}

// Also supplies the page's text for the failure messages, so it must not fail itself: a scope that
// shows nothing gives an empty text.
std::string PageSteps::visible_text(std::string_view scope) {
  return string_of(in_page("return roots(" + quoted(scope) + ").map((r) => r.innerText).join('\\n');"));
}

// Hidden matches are left out, so the indexes count shown elements and not all that the selector
// matches. Spaces are collapsed by norm().
std::vector<std::string> PageSteps::texts(std::string_view selector) {
  auto value = driver_.eval(
      "return " + in_page("return [...document.querySelectorAll(" + quoted(selector) +
                          ")].filter(shown).map((e) => norm(e.innerText));") + ";",
      limit_);
  std::vector<std::string> out;
  if (!value) return out;
  try {
    base::testing::JsonTree tree(*value);
    // Each entry is read by its JSON path: an array of two is read at "/0" and "/1". If an entry
    // cannot be read, the ones before it are still returned.
    for (size_t i = 0; i < tree.size(); ++i) out.push_back(tree.string_at("/" + std::to_string(i)));
  } catch (...) {
  }
  return out;
}

// The text must equal one of the control's names in full, after spaces are collapsed: "Save" does
// not find "Save as". Among several controls of that name the first enabled one is taken, so a
// disabled twin earlier in the page does not block the click. With no such control, a shown
// element that reads the text leads to the control around it. A disabled control makes the script
// return false, and the step keeps waiting for it to become enabled.
bool PageSteps::click(std::string_view text, std::string_view scope) {
  bool done = until(in_page("const c = control(" + quoted(text) + ", " + quoted(scope) +
                            "); if (!enabled(c)) return false; c.click(); return true;"),
                    {});
  if (!done) ADD_FAILURE() << "no enabled control reads \"" << text << "\"; the page shows:\n"
                           << visible_text(scope);
  return done;
}

// The row is found by containing row_text, while the control inside it must match in full. The row
// element itself is passed as the scope, so an equal button in another row is not considered. Both
// are looked up anew on each try, which lets the row appear late or be drawn again.
bool PageSteps::click_in_row(std::string_view text, std::string_view rows, std::string_view row_text) {
  bool done = until(in_page("const row = rowWith(" + quoted(rows) + ", " + quoted(row_text) +
                            "); const c = row && control(" + quoted(text) +
                            ", row); if (!enabled(c)) return false; c.click(); return true;"),
                    {});
  if (!done) ADD_FAILURE() << "no enabled control reads \"" << text << "\" in the row of \"" << row_text
                           << "\"; the page shows:\n" << visible_text();
  return done;
}

// Takes the first match that is both shown and enabled, so hidden or disabled matches before it
// are passed over.
bool PageSteps::click_at(std::string_view selector) {
  bool done = until(in_page("const c = [...document.querySelectorAll(" + quoted(selector) +
                            ")].find((e) => shown(e) && enabled(e)); if (!c) return false; c.click(); "
                            "return true;"),
                    {});
  if (!done) ADD_FAILURE() << "nothing shown and enabled at " << selector << "; the page shows:\n"
                           << visible_text();
  return done;
}

// Presses, waits for released_when with the pointer still down, then lets go. The control is
// looked up again for the release, because the page may have drawn it anew in the meantime.
bool PageSteps::hold(std::string_view text, std::string_view released_when) {
  const std::string find = "const c = control(" + quoted(text) + ");";
  bool pressed = until(in_page(find + "if (!enabled(c)) return false; c.dispatchEvent(new "
                                      "PointerEvent('pointerdown', {bubbles: true})); return true;"),
                       {});
  // Without a press there is nothing to wait for. The pointerup below is sent even when the
  // condition was not met, so the page is not left with a held pointer for later steps.
  bool released = pressed && wait(released_when);
  (void)driver_.eval("return " + in_page(find + "c?.dispatchEvent(new PointerEvent('pointerup', {bubbles: true})); "
                              "return null;") + ";",
                     limit_);
  if (!released) ADD_FAILURE() << "holding \"" << text << "\" did not lead to " << released_when
                               << "; the page shows:\n" << visible_text();
  return released;
}

// The label may be the field's label element, its aria-labelledby text, its aria-label or its
// placeholder. field() returns the first shown match without looking at its state, so a disabled
// first match is waited for even if a later one is enabled. typeInto() replaces the whole value
// through the prototype's setter, which a `value` property defined on the element itself cannot
// intercept, then fires input and change.
bool PageSteps::type(std::string_view label, std::string_view text, std::string_view scope) {
  bool done = until(in_page("const f = field(" + quoted(label) + ", " + quoted(scope) +
                            "); if (!enabled(f)) return false; return typeInto(f, " + quoted(text) +
                            ");"),
                    {});
  if (!done) ADD_FAILURE() << "no enabled field is labelled \"" << label << "\"; the page shows:\n"
                           << visible_text(scope);
  return done;
}

// For fields without a usable label. Unlike type(), it passes over disabled matches and takes the
// next one.
bool PageSteps::type_at(std::string_view selector, std::string_view text) {
  bool done = until(in_page("const f = [...document.querySelectorAll(" + quoted(selector) +
                            ")].find((e) => shown(e) && enabled(e)); if (!f) return false; return "
                            "typeInto(f, " + quoted(text) + ");"),
                    {});
  if (!done) ADD_FAILURE() << "no enabled field at " << selector << "; the page shows:\n"
                           << visible_text();
  return done;
}

// A field of that label is preferred to a control of that name, and neither has to be enabled. The
// events are made by script, so the page's own key handlers run but the browser's default action
// does not: no character is typed.
bool PageSteps::press(std::string_view label, std::string_view key) {
  bool done = until(in_page("const f = field(" + quoted(label) + ") ?? control(" + quoted(label) +
                            "); if (!f) return false; f.focus(); for (const type of ['keydown', "
                            "'keypress', 'keyup']) f.dispatchEvent(new KeyboardEvent(type, {key: " +
                            quoted(key) + ", bubbles: true, cancelable: true})); return true;"),
                    {});
  if (!done) ADD_FAILURE() << "nothing labelled \"" << label << "\" to press " << key << " in";
  return done;
}

// Options are matched by their shown text, and the option's value is what gets set: for a "Daily"
// option with value "d", the list is set to "d". A missing option returns false, so a list that is
// filled late is waited for.
bool PageSteps::choose(std::string_view label, std::string_view option, std::string_view scope) {
  bool done = until(in_page("const f = field(" + quoted(label) + ", " + quoted(scope) +
                            "); if (!enabled(f) || f.tagName !== 'SELECT') return false; const o = "
                            "[...f.options].find((o) => norm(o.text) === norm(" + quoted(option) +
                            ")); if (!o) return false; return typeInto(f, o.value);"),
                    {});
  if (!done) ADD_FAILURE() << "no list labelled \"" << label << "\" offers \"" << option << "\"";
  return done;
}

bool PageSteps::tick(std::string_view label) {
  bool done = until(in_page("const c = control(" + quoted(label) +
                            "); const box = c?.matches('input') ? c : c?.querySelector('input[type=checkbox]') ?? "
                            "(c?.htmlFor ? document.getElementById(c.htmlFor) : null); if (!box || "
                            "!enabled(box)) return false; if (!box.checked) box.click(); return "
                            "box.checked;"),
                    {});
  if (!done) ADD_FAILURE() << "no checkbox is labelled \"" << label << "\"; the page shows:\n"
                           << visible_text();
  return done;
}

bool PageSteps::wait_for_text(std::string_view text, std::string_view scope) {
  return wait_for_text(text, limit_, scope);
}

bool PageSteps::wait_for_text(std::string_view text, std::chrono::milliseconds limit,
                              std::string_view scope) {
  bool done = comes_to_show(text, limit, scope);
  if (!done) ADD_FAILURE() << "the page does not show \"" << text << "\"; it shows:\n"
                           << visible_text(scope);
  return done;
}

// The form for a test that expects the text may stay away: running out of time is an answer here,
// not a failure. The match is by part of the text, so "3 chats" is also seen in "13 chats".
bool PageSteps::comes_to_show(std::string_view text, std::chrono::milliseconds limit,
                              std::string_view scope) {
  return until(in_page("return seen(" + quoted(text) + ", " + quoted(scope) + ");"), limit);
}

// A scope that is no longer shown counts as gone too, because seen() then has no root to look in.
bool PageSteps::wait_gone(std::string_view text, std::string_view scope) {
  bool done = until(in_page("return !seen(" + quoted(text) + ", " + quoted(scope) + ");"), {});
  if (!done) ADD_FAILURE() << "the page still shows \"" << text << "\"";
  return done;
}

// Looks once and does not wait, so it describes this moment only. A failed evaluation reads as not
// shown.
bool PageSteps::shows(std::string_view text, std::string_view scope) {
  auto value = driver_.eval("return " + in_page("return seen(" + quoted(text) + ", " +
                                                quoted(scope) + ");") + ";",
                            limit_);
  return value && *value == "true";
}

// Looks once. When no control is found the script yields null, which is not "true", so a missing
// control and a disabled one give the same answer.
bool PageSteps::can_click(std::string_view text, std::string_view scope) {
  auto value = driver_.eval("return " + in_page("return enabled(control(" + quoted(text) + ", " +
                                                quoted(scope) + "));") + ";",
                            limit_);
  return value && *value == "true";
}

// A missing field gives an empty string, just as an empty field does.
std::string PageSteps::value_of(std::string_view label, std::string_view scope) {
  return string_of(in_page("return field(" + quoted(label) + ", " + quoted(scope) + ")?.value ?? '';"));
}

// The condition runs as plain page script: it is not passed through in_page(), so the finders are
// not available to it.
bool PageSteps::wait(std::string_view condition, std::chrono::milliseconds limit) {
  return until(condition, limit);
}

}  // namespace app_lib::testing
