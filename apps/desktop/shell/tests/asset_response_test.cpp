// Serving the compiled interface: the asset of a path, the boot page for any other, and the
// page's content security policy.
#include "app_lib/shell/asset_response.h"

#include <gtest/gtest.h>


#include "app_lib/shell/shell_config.h"
#include "app_lib/ui/assets.h"

namespace app_lib {
namespace {

std::string text_of(const AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

TEST(AssetResponse, EachAssetIsServedWithTheTypeOfItsExtension) {
  for (const auto& asset : ui::assets()) {
    AssetResponse r = serve_asset(asset.path);
    EXPECT_FALSE(r.fallback) << asset.path;
    EXPECT_EQ(r.body.size(), asset.size) << asset.path;
    // The page flag must be set for the index entry and clear for the other assets in the table,
    // so the comparison checks both directions.
    EXPECT_EQ(r.page, asset.path == "/index.html") << asset.path;
  }
  // The type follows from the last extension alone: "/x.js.map" ends in ".map" and gets the
  // generic type, not the one for scripts. The same type answers a path with no extension.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},  {"/a/b.js", "text/javascript; charset=utf-8"},
      {"/x.css", "text/css; charset=utf-8"},        {"/favicon.svg", "image/svg+xml"},
      {"/d.json", "application/json"},              {"/i.png", "image/png"},
      {"/noextension", "application/octet-stream"}, {"/x.js.map", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_of(c.path), c.type) << c.path;
}

TEST(AssetResponse, APathOutsideTheTableAnswersTheBootPageAndSaysSo) {
  std::string page = text_of(serve_asset("/index.html"));
  // Near misses count as misses: "/index.htm" is one letter short, and "/../index.html" is not
  // reduced to the asset it resembles.
  for (const char* path : {"/", "/chats/42", "/index.htm", "/assets/", "/../index.html", ""}) {
    ::testing::internal::CaptureStderr();
    AssetResponse r = serve_asset(path);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.fallback) << path;
    EXPECT_TRUE(r.page) << path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << path;
    EXPECT_EQ(text_of(r), page) << path;
    // Capture begins after the reference page was read, so the log must hold this one line and
    // nothing before or after it.
    EXPECT_EQ(log, "[shell] Asset `" + std::string(path) + "` not found; fallback to index.html\n");
  }
}

// The hashes themselves are checked against the scripts in app_lib_ui's tests.
TEST(AssetResponse, ThePolicyIsExactWithTheHashesOfTheInlineScripts) {
  auto hashes = ui::inline_script_hashes();
  // An assertion rather than an expectation, because the lines below index both hashes.
  ASSERT_EQ(hashes.size(), 2u);  // the theme script and the bridge
  std::string expected =
      "default-src 'self'; script-src 'self' '" + std::string(hashes[0]) + "' '" +
      std::string(hashes[1]) + "'" +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self' ipc: ipc://localhost";
  EXPECT_EQ(content_security_policy(), expected);
  auto config = build_shell_config();
  // The test must stop here on failure, since each check below dereferences the result.
  ASSERT_TRUE(config.has_value());
  // The window's configuration has to carry the very policy the function returns; a second,
  // differing copy would fail here.
  EXPECT_EQ(config->content_security_policy, expected);
  EXPECT_EQ(config->window.title, "Tavrin Messenger");
  EXPECT_EQ(config->window.label, "main");
  EXPECT_EQ(config->window.content, "index.html");
  EXPECT_EQ(std::make_pair(config->window.width, config->window.height), std::make_pair(1320, 860));
  EXPECT_EQ(std::make_pair(config->window.min_width, config->window.min_height),
            std::make_pair(1200, 680));
}

}  // namespace
}  // namespace app_lib
