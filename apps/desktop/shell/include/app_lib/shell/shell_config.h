// The generated shell configuration: the program's identity, its one window, the content
// security policy of the page and the custom scheme the interface is served under. Built once
// at start, before the window exists, and read-only afterwards.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/build_info.h"
#include "base/result.h"

namespace app_lib {

inline constexpr std::string_view kProductName = "Tavrin Messenger";
inline constexpr std::string_view kPackageName = "tavrin-messenger-desktop";
inline constexpr std::string_view kApplicationId = "org.tavrin.Messenger";

// The interface is served from memory under tavrin://localhost/.
inline constexpr std::string_view kAssetScheme = "tavrin";
inline constexpr std::string_view kAssetOrigin = "tavrin://localhost";

// True when `uri` is a page of the interface served under kAssetOrigin.
bool is_interface_uri(std::string_view uri);

struct WindowConfig {
  std::string label;
  std::string title;
  std::string content;  // the embedded page the window opens
  std::string icon;     // the embedded image of the window's (and the tray's) icon
  int width = 0, height = 0;          // initial inner size, logical pixels
  int min_width = 0, min_height = 0;  // smallest inner size
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;  // as the page is served, inline script hashes added
};

// The policy with the hash sources of the page's inline scripts and the bridge script added
// to script-src.
std::string content_security_policy();

// The configuration; an error when the compiled interface lacks the window's page.
base::Result<ShellConfig, std::string> build_shell_config();

}  // namespace app_lib
