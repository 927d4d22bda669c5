// The interface choices the shell keeps in "interface.json": what a file may hold and still be
// restored, what the page may ask to keep, and the script that puts them back.
#include "app_lib/shell/page_choices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace app_lib {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// Binary mode puts the bytes on disk exactly as given, which the case of two non-text bytes needs,
// and trunc drops the text of the case before. The temporary stream closes at the end of the
// statement, so the file is complete before a PageChoices reads it.
void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(PageChoices, OnlyKeptKeysWithPlainShortValuesAreRestoredFromTheFile) {
  base::testing::TempDir dir;
  const auto file = dir.path() / "interface.json";
  // A key that is not kept is dropped alone and its neighbour survives, as in the second row. The
  // last row also has one good key and one unknown key, yet expects nothing: its 5000 spaces make
  // the whole file too long to be read.
  struct Case {
    std::string text;
    Values expected;
  } cases[] = {
      {R"({"tavrin-lang":"en","tavrin-theme":"dark"})", {{"tavrin-lang", "en"}, {"tavrin-theme", "dark"}}},
      {R"({"tavrin-lang":"en","other":"x"})", {{"tavrin-lang", "en"}}},
      {R"({"tavrin-lang":"en\");alert(1);//"})", {}},
      {R"({"tavrin-lang":""})", {}},
      {R"({"tavrin-lang":")" + std::string(33, 'a') + R"("})", {}},
      {R"({"tavrin-lang":7})", {}},
      {R"({"tavrin-lang":"en")", {}},
      {R"(["tavrin-lang","en"])", {}},
      {"\xff\xfe", {}},
      {R"({"tavrin-lang":"en","pad":")" + std::string(5000, ' ') + R"("})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    write(file, c.text);
    EXPECT_EQ(PageChoices(file).values(), c.expected);
  }
  // Without a file the script is the empty string, not a script that sets an empty object.
  std::filesystem::remove(file);
  EXPECT_TRUE(PageChoices(file).values().empty());
  EXPECT_EQ(PageChoices(file).restore_script(), "");
}

TEST(PageChoices, AKeptChoiceIsInTheFileAndInTheScriptOfTheNextLoad) {
  base::testing::TempDir dir;
  const auto file = dir.path() / "interface.json";
  PageChoices choices(file);
  EXPECT_TRUE(choices.remember("tavrin-lang", "en"));
  EXPECT_TRUE(choices.remember("tavrin-theme", "light"));
  EXPECT_TRUE(choices.remember("tavrin-lang", "ru"));
  struct Refused {
    const char* key;
    const char* value;
  } refused[] = {{"tavrin-performance", "1"}, {"tavrin-lang", "r\"u"}, {"tavrin-lang", ""},
                 {"tavrin-theme", "dark mode"}};
  // The quote in the second pair would end the string inside the restoring script. The comparison
  // with kept below shows that none of the refused pairs changed what was stored before.
  for (const auto& r : refused) EXPECT_FALSE(choices.remember(r.key, r.value)) << r.key << r.value;

  const Values kept{{"tavrin-lang", "ru"}, {"tavrin-theme", "light"}};
  // A new object on the same path has only the disk to read from, so this proves the write.
  EXPECT_EQ(PageChoices(file).values(), kept);
  EXPECT_EQ(PageChoices(file).restore_script(),
            "Object.defineProperty(window,\"__TAVRIN_KEPT__\",{value:Object.freeze({"
            "\"tavrin-lang\":\"ru\",\"tavrin-theme\":\"light\"})});"
            "try{window.localStorage.setItem(\"tavrin-lang\",\"ru\");"
            "window.localStorage.setItem(\"tavrin-theme\",\"light\");}catch(e){}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "interface.json.new"));

  // A file that cannot be written keeps nothing new.
  PageChoices unwritable(dir.path() / "missing" / "interface.json");
  // The parent directory does not exist, so the write fails, and the value must not stay in memory
  // either.
  EXPECT_FALSE(unwritable.remember("tavrin-lang", "en"));
  EXPECT_TRUE(unwritable.values().empty());
}

}  // namespace
}  // namespace app_lib
