// Every section and every settings page of a new profile on the program's own core, with the
// wallet's pages and a group made in it (its groups page and conversation), in both
// interface languages, in the real window: each is opened as a person opens it and kept as a
// screenshot in the build directory ("screenshots/<language>/<nn>-<page>.png") for a person to
// look at. The walk checks what any page must hold: its section is shown, no control sticks out
// of the window, no text is wider than the element it is written in, and no field, list or
// button is left as the web view's native control; in English, no text is left in Russian. The
// updates tab and page also show the program's version and build id.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_lib/build_info.h"
#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

class ScreenshotsTest : public PageTest {
 protected:
  // The sections the rail offers, the "More" menu's included, in the rail's order.
  std::vector<std::string> sections() {
    click("[data-action=more]");
    auto ids = page("return [...document.querySelectorAll('.rail [data-section]')].map((b) => b.dataset.section);");
    click("[data-action=more]");
    std::vector<std::string> out;
    for (const auto& id : ids.elements()) out.push_back(id.text());
    return out;
  }
  void open_section(const std::string& id) {
    page("window.shownBefore = document.querySelector('[data-role=section-host]')?.firstElementChild ?? null; return null;");
    if (page("return !!document.querySelector('.rail > [data-section=" + id + "]');") != true) click("[data-action=more]");
    click("[data-section=" + id + "]");
    // A section drawn anew, or the one already shown (the chats, at the start).
    ASSERT_TRUE(wait("((s) => s && (s !== window.shownBefore || s.dataset.section === " + js(id) +
                     "))(document.querySelector('[data-role=section-host]')?.firstElementChild)")) << id;
    // What the section reads from the core on opening is drawn before the picture is taken.
    driver_->pump_until([] { return false; }, std::chrono::milliseconds(250));
  }
  // The elements in the section that stick out of the window or whose text overflows them.
  JsonValue overflowing() {
    return page(R"(const host = document.querySelector('[data-role=section-host]');
      const width = document.documentElement.clientWidth;
      const name = (e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}[${(e.dataset.role ?? e.dataset.action ?? '')}] ${e.textContent.trim().slice(0, 40)}`;
      return [...host.querySelectorAll('*')].filter((e) => {
        if (!e.getClientRects().length) return false;
        const r = e.getBoundingClientRect();
        if (r.width > 0 && r.right > width + 1) return true;
        const text = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
        return text && getComputedStyle(e).overflowX === 'visible' && e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1;
      }).map(name);)");
  }
  // The text fields, lists and buttons in the section that are drawn as the web view's native
  // controls (square grey boxes), and the groups of choices left in its grooved frame, not in
  // the interface's style.
  JsonValue unstyled() {
    return page(R"(const host = document.querySelector('[data-role=section-host]');
      const kinds = 'input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=file]):not([hidden]), textarea, select, button';
      const square = (e) => getComputedStyle(e).borderTopLeftRadius === '0px';
      const framed = (e) => getComputedStyle(e).borderTopStyle === 'groove';
      return [...host.querySelectorAll(kinds)].filter(square).concat([...host.querySelectorAll('fieldset')].filter(framed))
        .filter((e) => e.getClientRects().length)
        .map((e) => `${e.tagName.toLowerCase()}[${e.dataset.role ?? e.dataset.action ?? ''}] ${e.textContent.trim().slice(0, 40)}`);)");
  }
  // The texts in the section written in Russian letters, outside what is marked as Russian (a
  // language's own name): in the English interface there should be none, the core's own words
  // included.
  JsonValue russian_texts() {
    return page(R"(const host = document.querySelector('[data-role=section-host]');
      const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
      const found = [];
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const e = n.parentElement;
        if (!/[\u0400-\u04FF]/u.test(n.textContent) || !e.getClientRects().length) continue;
        if (e.closest('[lang]')?.getAttribute('lang') === 'ru') continue;
        found.push(n.textContent.trim().slice(0, 160));
      }
      return found;)");
  }
  // The wallet's pages besides its overview, as a person goes through them: the transfer form,
  // its review with an address and an amount typed, the receive page and the history.
  void walk_wallet(const std::string& language, int& n) {
    ASSERT_NO_FATAL_FAILURE(open_section("wallet"));
    // A transfer is reviewed only in a wallet that has read its overview (until then the review
    // is refused), which its balance card's refresh control shows.
    ASSERT_TRUE(wait("document.querySelector('[data-action=refresh-balance]:not([disabled])')"));
    click("[data-side=send]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=recipient]')"));
    keep(language, n, "wallet-send");
    type("[data-role=recipient]", "ttav1qtfd95kj6tfd95kj6tfd95kj6tfd95kj6nzfn37");
    type("[data-role=amount]", "0,5");
    click("[data-action=review]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=review-total]')"));
    keep(language, n, "wallet-review");
    click("[data-side=receive]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=receive-address]')"));
    keep(language, n, "wallet-receive");
    click("[data-side=history]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=audit-line]')"));
    driver_->pump_until([] { return false; }, std::chrono::milliseconds(250));
    keep(language, n, "wallet-history");
  }
  // A group made from the chats' create menu (in the first language walked), the groups page
  // it leads to, and its conversation.
  void walk_groups(const std::string& language, int& n, bool create) {
    if (create) {
      ASSERT_NO_FATAL_FAILURE(open_section("chats"));
      click("[data-action=create]");
      click("[data-create=group]");
      ASSERT_TRUE(wait("document.querySelector('[data-role=group-create]')"));
      keep(language, n, "group-create");
      type("[data-role=group-name]", "Book club");
      click("[data-role=group-create] button[type=submit]");
    } else {
      ASSERT_NO_FATAL_FAILURE(open_section("groups"));
      ASSERT_TRUE(wait("document.querySelector('[data-role=group-row]')"));
      click("[data-role=group-row]");
    }
    ASSERT_TRUE(wait("document.querySelector('.groups [data-role=group-row][aria-current=true]') && "
                     "document.querySelector('[data-role=members] [data-role=member]')"));
    keep(language, n, "groups-page");
    click("[data-action=open-group-chat]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=group-chat] [data-role=add-members]')"));
    driver_->pump_until([] { return false; }, std::chrono::milliseconds(250));
    keep(language, n, "group-conversation");
  }
  // The shown view of the notifications and updates reads the program's version and build id,
  // as the updates page and the section's updates tab give them.
  void shows_version(const std::string& where) {
    const std::string view = "document.querySelector('[data-role=section-host] [data-role=notifications-view]')?.innerText";
    EXPECT_TRUE(wait(view + "?.includes(" + js(std::string(kReleaseVersion)) + ") && " + view + ".includes(" +
                     js(std::string(build_id())) + ")"))
        << where << ": " << page("return " + view + " ?? null;");
  }
  void keep(const std::string& language, int& n, const std::string& name) {
    EXPECT_EQ(overflowing(), JsonValue::array()) << language << " " << name;
    EXPECT_EQ(unstyled(), JsonValue::array()) << language << " " << name;
    if (language == "en") {
      EXPECT_EQ(russian_texts(), JsonValue::array()) << name;
    }
    char number[8];
    std::snprintf(number, sizeof number, "%02d", n++);
    screenshot_at(std::filesystem::path(TAVRIN_SCREENS_DIR) / language / (std::string(number) + "-" + name + ".png"));
  }
};

TEST_F(ScreenshotsTest, EverySectionAndSettingsPageInBothLanguages) {
  open_real_profile("screenshots pass");
  for (const std::string language : {"ru", "en"}) {
    // A picture of an earlier run would stay beside this run's under a number the walk no longer
    // gives it.
    std::filesystem::remove_all(std::filesystem::path(TAVRIN_SCREENS_DIR) / language);
    if (language == "en") {
      open_section("settings");
      click("[data-link=language]");
      click("[data-lang=en]");
      ASSERT_TRUE(wait("document.documentElement.lang === 'en' || document.querySelector('[data-lang=en]')?.getAttribute('aria-checked') === 'true'"));
    }
    int n = 1;
    for (const auto& id : sections()) {
      ASSERT_NO_FATAL_FAILURE(open_section(id));
      keep(language, n, id);
      if (id == "notifications") {
        click("[data-tab=updates]");
        shows_version(language + " updates tab");
        keep(language, n, "notifications-updates");
      }
    }
    open_section("settings");
    auto links = page("return [...document.querySelectorAll('[data-link]')].map((l) => l.dataset.link);");
    ASSERT_GT(links.size(), 5u);
    for (const auto& link : links.elements()) {
      open_section("settings");
      click("[data-link=" + link.text() + "]");
      ASSERT_TRUE(wait("document.querySelector('.settings-pane')?.dataset.page === " + js(link.text()))) << link.text();
      driver_->pump_until([] { return false; }, std::chrono::milliseconds(250));
      if (link.text() == "updates") shows_version(language + " updates page");
      keep(language, n, "settings-" + link.text());
    }
    ASSERT_NO_FATAL_FAILURE(walk_wallet(language, n));
    ASSERT_NO_FATAL_FAILURE(walk_groups(language, n, language == "ru"));
  }
}

}  // namespace
}  // namespace app_lib::testing
