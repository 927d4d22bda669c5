/*
 * Each step drives the page or window, then polls a DOM condition built as a script string, so a
 * row that is not drawn yet means more waiting instead of an error. The void steps use fatal
 * assertions, which return only from the step itself, so callers wrap them in
 * ASSERT_NO_FATAL_FAILURE.
 */
#include "file_steps.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace journeys {
namespace {

using app_lib::testing::PageSteps;

// The script that holds when the newest message of `message` names the file `shown` as its
// attachment, and only it ("boris-picture.png", or a text that reads the file's path, is not
// "picture.png"), its attachment in `state` (any when empty).
std::string is_the_file(const std::string& message, const std::string& state,
                        const std::string& shown) {
  // `state` is glued to the attachment selector without a space, so it must be an attribute
  // selector such as [data-state=ready] on that same element. With no match, ?. gives undefined,
  // which never equals the name.
  return "document.querySelector('" + message + " [data-role=attachment]" + state +
         " [data-role=attachment-name]')?.innerText.trim() === " + PageSteps::quoted(shown);
}

}  // namespace

// A path that cannot be opened reads as an empty string, with no error raised.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a caller picks the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

void attach(Person& sender, const std::filesystem::path& file, const std::string& shown) {
  ASSERT_TRUE(sender.page().click("Прикрепить файл"));
  ASSERT_TRUE(sender.window().choose_file(file))
      << "no file chooser in " << sender.name() << "'s window";
  ASSERT_TRUE(sender.page().wait(is_the_file(kLastFileOut, "", shown)))
      << sender.name() << "'s newest message is not the file " << shown << ":\n"
      << sender.page().visible_text("[aria-label='Сообщения']");
}

void receive(Person& receiver, const std::filesystem::path& original, const std::string& shown,
             const std::filesystem::path& saved, std::chrono::milliseconds limit) {
  ASSERT_TRUE(receiver.page().wait(is_the_file(kLastFileIn, "[data-state=ready]", shown), limit))
      << receiver.page().visible_text("[aria-label='Сообщения']");
  ASSERT_TRUE(receiver.page().click("Сохранить как…", kLastFileIn));
  ASSERT_TRUE(receiver.window().save_file(saved))
      << "no save chooser in " << receiver.name() << "'s window";
  // The copy is read only after this text appears; reading earlier could find it absent or
  // partial.
  ASSERT_TRUE(receiver.page().wait_for_text("Сохранено.", kLastFileIn));
  const std::string copy = read_all(saved), bytes = read_all(original);
  // Comparing inside EXPECT_TRUE keeps megabytes of binary out of a failure message, which gives
  // the sizes instead.
  EXPECT_TRUE(copy == bytes) << saved << " (" << copy.size() << " bytes) differs from " << original
                             << " (" << bytes.size() << " bytes)";
  // Only incoming rows count, so the same name sent the other way does not disturb the 1.
  const auto names = receiver.page().texts(".message.in [data-role=attachment-name]");
  EXPECT_EQ(std::count(names.begin(), names.end(), shown), 1) << shown << " came more than once";
}

void sees_file_state(Person& sender, const std::string& shown, const std::string& state,
                     std::chrono::milliseconds limit) {
  // pop() takes the last matching row, so newer messages with other names may follow the file.
  const std::string condition =
      "[...document.querySelectorAll('.message.out')].filter((m) => m.querySelector("
      "'[data-role=attachment-name]')?.innerText.trim() === " +
      PageSteps::quoted(shown) +
      ").pop()?.querySelector('[data-role=delivery]')?.innerText === " + PageSteps::quoted(state);
  ASSERT_TRUE(sender.page().wait(condition, limit))
      << sender.name() << ": the file " << shown << " is not \"" << state
      << "\"; the conversation shows:\n"
      << sender.page().visible_text("[data-role=conversation]");
}

size_t copies_of_file(Person& someone, const std::string& shown) {
  const auto names = someone.page().texts("[aria-label='Сообщения'] [data-role=attachment-name]");
  return size_t(std::count(names.begin(), names.end(), shown));
}

}  // namespace journeys
