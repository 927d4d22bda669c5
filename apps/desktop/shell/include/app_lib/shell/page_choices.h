// The interface choices that the page keeps in its storage (the language, the theme), kept by
// the shell too, in the file "interface.json" of the state root. The web view writes the page's
// storage to disk only a moment after a change, so that a program closed right after a choice
// would start with the old one; the shell writes the file as soon as the page reports the
// choice, and every page load finds the file's values in the page's storage before any script
// of the page runs. Main thread; a file that cannot be read or written keeps nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace app_lib {

// The page's storage keys that are kept: "tavrin-lang" and "tavrin-theme".
bool kept_choice_key(std::string_view key);
// A value worth keeping: 1 to 32 ASCII letters, digits and '-'.
bool kept_choice_value(std::string_view value);

class PageChoices {
 public:
  // The choices kept in `file`; entries that are not kept keys with kept values are ignored.
  explicit PageChoices(std::filesystem::path file);

  // Records `value` under `key` and writes the file (through a temporary beside it, renamed
  // over it). False for a key or value that is not kept (nothing changes) and for a failed
  // write, which forgets the key's older value, so that the page's storage decides it.
  bool remember(std::string_view key, std::string_view value);

  // The script that gives the page the kept values, as the object window.__TAVRIN_KEPT__ and in
  // its storage; empty when none is kept. The page reads the object first: the web view's
  // storage can lose even a value written at the document's start, while it loads what the last
  // run left on disk.
  std::string restore_script() const;

  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace app_lib
