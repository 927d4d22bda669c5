// PageSteps: the steps a person takes on a page of the desktop program, over any PageDriver (a
// window in the test's process or another process's): controls found by the text they show or
// their accessible name (aria-label, title), fields by their label, aria-label or placeholder,
// optionally inside the first shown element that a CSS selector (a role) picks. Each step waits,
// at most the step limit and no longer than its condition takes, until its element is there and
// enabled, then acts in the same evaluation; a step that cannot act fails the current test with
// the text the page shows. Checks read only what the page shows. One thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/shell/testing/page_driver.h"

namespace app_lib::testing {

class PageSteps {
 public:
  explicit PageSteps(PageDriver& driver, std::chrono::milliseconds step_limit = 30s)
      : driver_(driver), limit_(step_limit) {}

  std::chrono::milliseconds step_limit() const { return limit_; }

  // Clicks the shown, enabled control (button, link, tab, label, option, ...) that reads `text`,
  // or whose part reads `text` (an option's title over its detail).
  bool click(std::string_view text, std::string_view scope = {});
  // Clicks the control that reads `text` in the first of the `rows` (a selector) whose text
  // holds `row_text`: "Remove" in the member row of one person.
  bool click_in_row(std::string_view text, std::string_view rows, std::string_view row_text);
  // Clicks the first shown, enabled element that `selector` picks (a control found by role).
  bool click_at(std::string_view selector);
  // Presses and holds the control that reads `text` until `released_when` holds, then lets go.
  bool hold(std::string_view text, std::string_view released_when);
  // Types into the field labelled `label` as a person's typing reaches the page: focused, the
  // value replaced, an input and a change event.
  bool type(std::string_view label, std::string_view text, std::string_view scope = {});
  bool type_at(std::string_view selector, std::string_view text);
  // Presses `key` ("Enter", "Escape") in the field labelled `label`.
  bool press(std::string_view label, std::string_view key);
  // Picks the option that reads `option` in the list labelled `label`.
  bool choose(std::string_view label, std::string_view option, std::string_view scope = {});
  // Ticks the checkbox labelled `label` unless it is ticked.
  bool tick(std::string_view label);

  // Waits until the page shows `text` (inside `scope` when given).
  bool wait_for_text(std::string_view text, std::string_view scope = {});
  bool wait_for_text(std::string_view text, std::chrono::milliseconds limit,
                     std::string_view scope = {});
  // Whether the page comes to show `text` within `limit`; unlike `wait_for_text`, a miss is
  // no failure of the test, for a look that a person repeats until the text is there.
  bool comes_to_show(std::string_view text, std::chrono::milliseconds limit,
                     std::string_view scope = {});
  // Waits until the page no longer shows `text`.
  bool wait_gone(std::string_view text, std::string_view scope = {});
  // Whether the page shows `text` now.
  bool shows(std::string_view text, std::string_view scope = {});
  // Whether a control reading `text` is shown and enabled now.
  bool can_click(std::string_view text, std::string_view scope = {});
  // The text the page shows (inside the first shown `scope`), as a person reads it.
  std::string visible_text(std::string_view scope = {});
  // The shown texts of every element that `selector` picks, in page order.
  std::vector<std::string> texts(std::string_view selector);
  // The value of the field labelled `label` (empty when there is none).
  std::string value_of(std::string_view label, std::string_view scope = {});
  // Waits until the condition (a script expression) holds; for the checks that words cannot say.
  bool wait(std::string_view condition, std::chrono::milliseconds limit = {});

  // A text as a JSON (and script) string literal.
  static std::string quoted(std::string_view text);

 private:
  // Evaluates `expression` (which may use the finders) until it answers true.
  bool until(std::string_view expression, std::chrono::milliseconds limit);
  std::string string_of(std::string_view expression);

  PageDriver& driver_;
  std::chrono::milliseconds limit_;
};

}  // namespace app_lib::testing
