// The compiled asset table against the bundler's output on disk.
#include "app_lib/ui/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/text_patterns.h"

namespace app_lib::ui {
namespace {

const std::string kDist = TAVRIN_UI_DIST;

// A file that cannot be opened reads as an empty string, so a missing manifest shows up as an
// empty asset list and a missing bundle file as a content mismatch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// path is what the shell serves and find_asset() takes; file is relative to kDist.
struct Listed {
  std::string path, file;
};

// Splits the manifest on whitespace. A record of another kind must have just one word after its
// kind: the loop reads two words before it skips, and a third would be taken for the next kind.
std::vector<Listed> manifest_assets() {
  std::vector<Listed> out;
  std::istringstream lines(read_file(kDist + "/manifest.txt"));
  for (std::string kind, a, b; lines >> kind >> a;) {
    if (kind != "asset") continue;
    lines >> b;
    out.push_back({a, b});
  }
  return out;
}

// Gives an empty string both for an unknown path and for bytes that do not decompress, so the
// callers' counts of matches fail instead of a null being followed.
std::string served(std::string_view path) {
  const Asset* asset = find_asset(path);
  if (!asset) return {};
  auto bytes = decompress(*asset);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // The 32 digest bytes encode to 44 base64 characters, and EVP_EncodeBlock adds a terminating
  // zero, so the std::string built from b64 ends in the right place.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, int(length));
  return "sha256-" + std::string(reinterpret_cast<char*>(b64));
}

TEST(UiAssets, EveryAssetDecompressesToTheBundlersOutput) {
  auto listed = manifest_assets();
  ASSERT_FALSE(listed.empty());
  // Equal counts, together with the lookup of each listed path below, show that the table has no
  // entry the manifest lacks, as long as the manifest's paths are distinct.
  ASSERT_EQ(assets().size(), listed.size());
  for (const auto& entry : listed) {
    const Asset* asset = find_asset(entry.path);
    ASSERT_NE(asset, nullptr) << entry.path;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file(kDist + "/" + entry.file))
        << entry.path;
    // Strictly smaller: an asset that brotli does not shrink, an empty one included, fails here.
    EXPECT_LT(asset->compressed.size(), asset->size) << entry.path;
  }
}

TEST(UiAssets, TheInterfaceIsEightFiles) {
  // The eight characters before the extension change with the build, so names are checked by
  // shape. A new screen or style sheet needs its shape added here.
  const std::vector<std::string> shapes = {
      R"(/index\.html)",
      R"(/favicon\.svg)",
      R"(/assets/index-[\w-]{8}\.js)",
      R"(/assets/index-[\w-]{8}\.css)",
      R"(/assets/DevicesAdapter-[\w-]{8}\.js)",
      R"(/assets/DevicesAdapter-[\w-]{8}\.css)",
      R"(/assets/BackupAdapter-[\w-]{8}\.js)",
      R"(/assets/BackupAdapter-[\w-]{8}\.css)",
  };
  ASSERT_EQ(assets().size(), shapes.size());
  for (const auto& shape : shapes) {
    auto matches = std::count_if(assets().begin(), assets().end(), [&](const Asset& a) {
      return base::testing::matches(std::string(a.path), shape);
    });
    EXPECT_EQ(matches, 1) << shape;
  }
}

TEST(UiAssets, ReferencesBetweenTheFilesAgree) {
  std::string page = served("/index.html");
  std::set<std::string> from_page;
  // The capture leaves out the leading "./", so "./favicon.svg" in the page becomes
  // "/favicon.svg", the form in which the table keeps its paths.
  for (const auto& path : base::testing::all_matches(page, R"re((?:src|href)="\./([^"]+)")re", 1))
    from_page.insert("/" + path);
  std::string main_script;
  for (const auto& path : from_page) {
    EXPECT_NE(find_asset(path), nullptr) << path;
    if (path.ends_with(".js")) main_script = path;
  }
  EXPECT_EQ(from_page.size(), 3u);  // icon, main script, main style sheet
  EXPECT_TRUE(from_page.count("/favicon.svg"));

  // The main script names each screen's module and style sheet next to itself.
  std::string script = served(main_script);
  const auto chunks =
      base::testing::all_matches(script, R"re("(?:script|style)": "\./([^"]+)")re", 1);
  // The captured names are relative to the main script, which lies in /assets, hence the prefix.
  for (const auto& chunk : chunks) EXPECT_NE(find_asset("/assets/" + chunk), nullptr) << chunk;
  // Two screens, each with a script and a style sheet.
  EXPECT_EQ(chunks.size(), 4u);
}

TEST(UiAssets, DamagedOrMislabelledBytesDoNotDecompress) {
  const Asset& page = *find_asset("/index.html");
  struct Case {
    const char* name;
    Asset asset;
  } cases[] = {
      {"truncated", {page.path, page.compressed.first(page.compressed.size() / 2), page.size}},
      {"size too small", {page.path, page.compressed, page.size - 1}},
      {"size too large", {page.path, page.compressed, page.size + 1}},
      {"empty", {page.path, {}, page.size}},
  };
  // With size - 1 the output buffer is a byte short and brotli reports no success. With size + 1
  // brotli succeeds, but one byte fewer than recorded is written, and only the comparison of sizes
  // refuses it. The truncated and empty inputs end before the stream does.
  for (const auto& c : cases) EXPECT_FALSE(decompress(c.asset).has_value()) << c.name;
  // Near misses: a lookup that accepted prefixes or added the leading slash itself would find the
  // page here.
  EXPECT_EQ(find_asset("/index.htm"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr);
  EXPECT_EQ(find_asset(""), nullptr);
}

TEST(UiAssets, InlineScriptHashesCoverThePageAndTheBridge) {
  std::string page = served("/index.html");
  std::vector<std::string> expected;
  // The pattern takes only script tags without attributes, so the module script with its src is
  // not hashed. The lazy [\s\S]*? crosses line breaks and stops at the first closing tag. The hash
  // covers the exact text between the tags, whitespace included.
  for (const auto& script : base::testing::all_matches(page, R"(<script>([\s\S]*?)</script>)", 1))
    expected.push_back(sha256_source(script));
  ASSERT_EQ(expected.size(), 1u);  // the theme script
  // The bridge goes last because the comparison below is of ordered lists.
  expected.push_back(sha256_source(page_bridge_script()));
  EXPECT_EQ(std::vector<std::string>(inline_script_hashes().begin(), inline_script_hashes().end()),
            expected);
  EXPECT_NE(page_bridge_script().find("__TAVRIN__"), std::string_view::npos);
}

}  // namespace
}  // namespace app_lib::ui
