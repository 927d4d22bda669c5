// Whether a VPN carries this machine's traffic: said so by TAVRIN_VPN_CONFIGURED, or a
// WireGuard interface named by TAVRIN_VPN_IF that is not down and holds the default route. The
// VPN is only detected, never managed. Never fails: anything unreadable means "not configured".
// Reads files and the environment anew at every call; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace messenger_app::vpn {

// What detection reads; tests point the kernel's directories at fixture files.
struct VpnSources {
  std::optional<std::string> configured;      // TAVRIN_VPN_CONFIGURED
  std::optional<std::string> interface_name;  // TAVRIN_VPN_IF, when valid UTF-8
  std::filesystem::path sys_class_net = "/sys/class/net";
  std::filesystem::path proc_net_route = "/proc/net/route";

  static VpnSources from_environment();
};

// "1" or "true" (any letter case, untrimmed) in `configured`; else the interface check: a name
// of ASCII letters, digits, ".", "_" and "-" (trimmed), its directory there, a "uevent" line
// "DEVTYPE=wireguard" (letter case ignored), an "operstate" that is not "down", and the default
// route leaving through it.
bool vpn_configured(const VpnSources& sources);
bool vpn_configured();

// Whether the text of a kernel routing table ("/proc/net/route", header line first) has a
// default route (destination and mask "00000000") leaving through `interface_name`.
bool default_route_egresses(std::string_view routes, std::string_view interface_name);

}  // namespace messenger_app::vpn
