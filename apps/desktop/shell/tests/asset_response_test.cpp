// Serving the compiled interface: the asset of a path, the boot page for any other, and the
// page's content security policy.
#include "app_lib/shell/asset_response.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "app_lib/shell/shell_config.h"
#include "app_lib/ui/assets.h"

namespace app_lib {
namespace {

std::string sha256_source(std::string_view text) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, int(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string text_of(const AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

TEST(AssetResponse, EachAssetIsServedWithTheTypeOfItsExtension) {
  for (const auto& asset : ui::assets()) {
    AssetResponse r = serve_asset(asset.path);
    EXPECT_FALSE(r.fallback) << asset.path;
    EXPECT_EQ(r.body.size(), asset.size) << asset.path;
    EXPECT_EQ(r.page, asset.path == "/index.html") << asset.path;
  }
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
  for (const char* path : {"/", "/chats/42", "/index.htm", "/assets/", "/../index.html", ""}) {
    ::testing::internal::CaptureStderr();
    AssetResponse r = serve_asset(path);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.fallback) << path;
    EXPECT_TRUE(r.page) << path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << path;
    EXPECT_EQ(text_of(r), page) << path;
    EXPECT_EQ(log, "[shell] Asset `" + std::string(path) + "` not found; fallback to index.html\n");
  }
}

TEST(AssetResponse, ThePolicyIsExactWithTheHashesOfTheInlineScripts) {
  std::string page = text_of(serve_asset("/index.html"));
  std::smatch theme;
  ASSERT_TRUE(std::regex_search(page, theme, std::regex(R"(<script>([\s\S]*?)</script>)")));
  std::string expected =
      "default-src 'self'; script-src 'self' " + sha256_source(theme[1].str()) + " " +
      sha256_source(ui::page_bridge_script()) +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self' ipc: ipc://localhost http://ipc.localhost";
  EXPECT_EQ(content_security_policy(), expected);
  auto config = build_shell_config();
  ASSERT_TRUE(config.has_value());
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
