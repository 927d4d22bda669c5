// The interface bundler on small module trees, with files the build wrote beside them: what it
// refuses, and that what it writes runs with the meaning of the modules it came from (under
// node).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// The smallest page the bundler accepts: one module script, whose source is the entry module.
const std::string kPage = R"(<script type="module" src="./src/main.js"></script>)";

// A temporary directory for one bundler run: sources in web, generated files in gen, the result in
// out, and the bundler's messages in the file stderr. The destructor deletes it all, so paths
// taken from a Tree are good only while it lives. file() and generated() return a reference so
// that calls chain on the same object; a copy would delete the directory when destroyed.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-bundle-XXXXXX").string();
    // mkdtemp writes the unique suffix over the X characters in place, so pattern has to be a
    // modifiable string.
    root_ = mkdtemp(pattern.data());
  }
  ~Tree() { fs::remove_all(root_); }
  Tree& file(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / "web" / path).parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // bundler starts.
    std::ofstream(root_ / "web" / path) << text;
    return *this;
  }
  // A file the build wrote, at `path` of the sources' layout.
  Tree& generated(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / "gen" / path).parent_path());
    std::ofstream(root_ / "gen" / path) << text;
    return *this;
  }
  // The bundler's exit status and its standard error.
  std::pair<int, std::string> bundle() {
    std::string command = std::string(TAVRIN_PYTHON) + " " + TAVRIN_UI_BUNDLER + " --root " +
                          (root_ / "web").string() + " --generated " + (root_ / "gen").string() +
                          " --out " + out().string() + " 2>" + (root_ / "stderr").string();
    // system() returns a wait status, not the exit code: an exit with 1 usually arrives as 256,
    // and WEXITSTATUS turns it back into 1.
    int status = std::system(command.c_str());
    return {WEXITSTATUS(status), read("stderr")};
  }
  // Takes a path relative to the temporary directory, not to web or out. A missing file reads as
  // an empty string.
  std::string read(const fs::path& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path out() const { return root_ / "out"; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(UiBundler, RefusesWhatItCannotBundleFaithfully) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* message;
    // Defaulted so that a case without generated files can leave it out.
    std::map<std::string, std::string> generated = {};
  } cases[] = {
      {"default export", {{"src/main.js", "export default 1;\n"}}, "unsupported export"},
      {"export let", {{"src/main.js", "export let x = 1;\n"}}, "unsupported export"},
      {"re-export",
       {{"src/main.js", "export * from \"./a.js\";\n"}, {"src/a.js", ""}},
       "unsupported export"},
      {"default import of a script",
       {{"src/main.js", "import a from \"./a.js\";\n"}, {"src/a.js", ""}},
       "unsupported import form"},
      {"import cycle",
       {{"src/main.js", "import { a } from \"./a.js\";\nexport const m = 1;\n"},
        {"src/a.js", "import { m } from \"./main.js\";\nexport const a = 2;\n"}},
       "import cycle: src/main.js -> src/a.js -> src/main.js"},
      {"package name",
       {{"src/main.js", "import { x } from \"lodash\";\n"}},
       "is not a relative path"},
      {"leaves the sources",
       {{"src/main.js", "import \"../../secret.css\";\n"}},
       "leaves the interface sources"},
      {"missing file", {{"src/main.js", "import { x } from \"./nope.js\";\n"}}, "names no file"},
      {"a source that is also generated",
       {{"src/main.js", "import { t } from \"./t.js\";\n"}, {"src/t.js", "export const t = 1;\n"}},
       "src/main.js: import './t.js': src/t.js is both a source and a generated file",
       {{"src/t.js", "export const t = 2;\n"}}},
      {"a generated file that leaves the sources",
       {{"src/main.js", "import { t } from \"./t.js\";\n"}},
       "src/t.js: import '../../x.js' leaves the interface sources",
       {{"src/t.js", "import { x } from \"../../x.js\";\nexport const t = x;\n"}}},
      {"import.meta",
       {{"src/main.js", "const u = import.meta.url;\n"}},
       "src/main.js:1: unsupported use of import"},
      {"computed screen",
       {{"src/main.js", "const load = (n) => import(n);\n"}},
       "unsupported use of import"},
      {"bundler's names",
       {{"src/main.js", "const __tavrin_require = 1;\n"}},
       "identifiers starting with __tavrin"},
      {"exported twice",
       {{"src/main.js", "const a = 1;\nexport { a, a };\n"}},
       "'a' is exported twice"},
      {"bad JSON",
       {{"src/main.js", "import d from \"./d.json\";\n"}, {"src/d.json", "{"}},
       "not JSON"},
      {"two module scripts",
       {{"index.html", kPage + kPage}, {"src/main.js", ""}},
       "expected exactly one module script, found 2"},
      {"script with other attributes",
       {{"index.html", kPage + "<script src=\"x.js\"></script>"}, {"src/main.js", ""}},
       "script element with attributes"},
  };
  // Each case gets a new Tree, so no file of one case can satisfy an import of the next.
  for (const auto& c : cases) {
    Tree tree;
    // The page is filled in only where the case does not bring its own, as the last two do to test
    // the page itself.
    if (!c.files.count("index.html")) tree.file("index.html", kPage);
    for (const auto& [path, text] : c.files) tree.file(path, text);
    for (const auto& [path, text] : c.generated) tree.generated(path, text);
    auto [status, message] = tree.bundle();
    // An uncaught Python exception also exits with 1, so the status alone would not tell a refusal
    // from a crash; the message does.
    EXPECT_EQ(status, 1) << c.name;
    // A substring match: the cases fix the part that matters, such as the importing file with its
    // line in "src/main.js:1:" or the whole chain of a cycle, and leave the rest of the wording
    // free.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

TEST(UiBundler, BundledModulesKeepTheirMeaning) {
  Tree tree;
  // The tree covers the accepted forms: a renamed import, a namespace import, JSON, CSS, a
  // generated module, and dynamic imports of two screens and of a module that main.js also imports
  // statically. What main.js sets on globalThis is how the node script further down reaches the
  // results.
  tree.file("index.html", "<html><head>" + kPage + "</head></html>")
      .file("src/main.js",
            "import { double as twice } from \"./lib.js\";\n"
            "import * as words from \"./words.js\";\n"
            "import dictionary from \"./ru.json\" with { type: \"json\" };\n"
            "import \"./main.css\";\n"
            "import { table } from \"./backend/table.js\";\n"
            "globalThis.started = { answer: twice(21), hello: words.hello, "
            "count: words.count(), text: dictionary.common.retry, table };\n"
            "globalThis.screens = { a: () => import(\"./screens/A.js\"), "
            "b: () => import(\"./screens/B.js\"), lib: () => import(\"./lib.js\") };\n"
            "export const version = 3;\n")
      .file("src/lib.js", "export function double(x) {\n  return 2 * x;\n}\n")
      // Written by the build, it imports a source as a source imports it.
      .generated("src/backend/table.js",
                 "import { double } from \"../lib.js\";\nexport const table = [double(1), 4];\n")
      .file("src/words.js",
            "let calls = 0;\nconst hello = \"привет\";\n"
            "function count() {\n  return ++calls;\n}\nexport { hello, count };\n")
      .file("src/ru.json", "{\"common\": {\"retry\": \"Повторить\"}}")
      .file("src/main.css", "body { color: red; }\n")
      .file("src/shared.js", "export const box = { opened: 0 };\n")
      .file("src/screens/A.js",
            "import { box } from \"../shared.js\";\nimport { only } from \"./only-a.js\";\n"
            "box.opened += 1;\nexport const name = only;\nexport { box };\n")
      .file("src/screens/only-a.js", "export const only = \"a\";\n")
      .file("src/screens/B.js",
            "import { box } from \"../shared.js\";\nbox.opened += 10;\nexport { box };\n");
  auto [status, message] = tree.bundle();
  // Everything below reads the output, so a failed run stops here and shows the bundler's own
  // message.
  ASSERT_EQ(status, 0) << message;

  std::string manifest = tree.read("out/manifest.txt");
  std::string main_js, a_js;
  // The file names carry a part that is not known in advance, so the scripts are found by prefix
  // and extension.
  for (const auto& entry : fs::directory_iterator(tree.out() / "assets")) {
    auto name = entry.path().filename().string();
    if (name.starts_with("index-") && name.ends_with(".js")) main_js = entry.path().string();
    if (name.starts_with("A-") && name.ends_with(".js")) a_js = entry.path().string();
    // A manifest record holds the served path and then the file below out; for the chunks the two
    // differ only in the leading slash.
    EXPECT_NE(manifest.find("/assets/" + name + " assets/" + name), std::string::npos) << name;
  }
  ASSERT_FALSE(main_js.empty());
  ASSERT_FALSE(a_js.empty());
  EXPECT_FALSE(fs::exists(tree.out() / "assets" / "B.css"));
  // A module that two screens import belongs to the page's bundle; one screen's own stays there.
  std::string a_chunk = tree.read(fs::relative(a_js, tree.root()));
  // If shared.js were defined in a screen's chunk, A and B could each get their own box, and the
  // counter checked below would no longer add up.
  EXPECT_EQ(a_chunk.find("__tavrin_define(\"src/shared.js\""), std::string::npos);
  EXPECT_NE(a_chunk.find("__tavrin_define(\"src/screens/only-a.js\""), std::string::npos);
  EXPECT_NE(tree.read(fs::relative(main_js, tree.root())).find("__tavrin_define(\"src/shared.js\""),
            std::string::npos);
  EXPECT_NE(tree.read("out/index.html").find("<link rel=\"stylesheet\" href=\"./assets/index-"),
            std::string::npos);

  // Written after the bundler has run, so it is not part of the sources it saw. a1 and a2 are
  // requested before either is awaited, which tests that two overlapping loads of a screen share
  // one promise. The main script is imported by a file URL because its path is absolute.
  tree.file("drive.mjs",
            "const bundle = await import(" + ("\"file://" + main_js + "\"") +
                ");\n"
                "const a1 = screens.a(), a2 = screens.a();\n"
                "const a = await a1, b = await screens.b(), again = await a2;\n"
                "const lib = await screens.lib();\n"
                "console.log(JSON.stringify({ started, name: a.name, opened: b.box.opened, "
                "same: a === again && a1 === a2, shared: a.box === b.box, "
                "frozen: Object.isFrozen(a), lib: lib.double(4), entry: bundle.default }));\n");
  // Standard error is merged in, so a failure in node appears in the test's message; a warning
  // from node would also break the exact comparison.
  std::string command = "node " + (tree.root() / "web" / "drive.mjs").string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // pclose waits for the command to end and returns its wait status; zero means that node exited
  // normally with 0.
  EXPECT_EQ(pclose(pipe), 0) << output;
  // answer is twice(21) = 42, and table is [double(1), 4] = [2,4]. opened is 11 because A adds 1
  // and B adds 10 to the same box; with separate copies B would show 10 and shared would be false.
  // count is 1 since words.count() ran once. lib is double(4) = 8, reached through a dynamic
  // import of a module already in the main bundle. entry holds the exports of main.js, which the
  // bundle offers as its default. JSON.stringify keeps the order of insertion, so the text can be
  // compared whole.
  EXPECT_EQ(output,
            "{\"started\":{\"answer\":42,\"hello\":\"привет\",\"count\":1,\"text\":\"Повторить\","
            "\"table\":[2,4]},"
            "\"name\":\"a\",\"opened\":11,\"same\":true,\"shared\":true,\"frozen\":true,"
            "\"lib\":8,\"entry\":{\"version\":3}}\n");
}

}  // namespace
