#include "messenger_app/transports/vpn.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/utf8.h"

namespace messenger_app::vpn {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The lines of a text ending in LF or CR LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool says_configured(const std::optional<std::string>& value) {
  return value && (*value == "1" || (value->size() == 4 && base::ascii_lower(*value) == "true"));
}

bool usable_interface_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_wireguard(std::string_view uevent) {
  for (std::string_view line : lines_of(uevent)) {
    std::string_view trimmed = base::trim(line);
    if (trimmed.size() == 17 && base::ascii_lower(trimmed) == "devtype=wireguard") return true;
  }
  return false;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

VpnSources VpnSources::from_environment() {
  VpnSources sources;
  sources.configured = environment("TAVRIN_VPN_CONFIGURED");
  sources.interface_name = environment("TAVRIN_VPN_IF");
  if (sources.interface_name && !base::valid_utf8(*sources.interface_name))
    sources.interface_name.reset();
  return sources;
}

bool vpn_configured(const VpnSources& sources) {
  if (says_configured(sources.configured)) return true;
  if (!sources.interface_name) return false;
  std::string_view name = base::trim(*sources.interface_name);
  if (!usable_interface_name(name)) return false;

  std::filesystem::path dir = sources.sys_class_net / std::string(name);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(dir, error)) || error) return false;
  auto uevent = read_text(dir / "uevent");
  if (!uevent || !is_wireguard(*uevent)) return false;
  if (auto operstate = read_text(dir / "operstate"); operstate && base::trim(*operstate) == "down")
    return false;
  auto routes = read_text(sources.proc_net_route);
  return routes && default_route_egresses(*routes, name);
}

bool vpn_configured() { return vpn_configured(VpnSources::from_environment()); }

bool default_route_egresses(std::string_view routes, std::string_view interface_name) {
  auto lines = lines_of(routes);
  for (size_t i = 1; i < lines.size(); ++i) {
    auto fields = fields_of(lines[i]);
    if (fields.size() >= 8 && fields[0] == interface_name && fields[1] == "00000000" &&
        fields[7] == "00000000")
      return true;
  }
  return false;
}

}  // namespace messenger_app::vpn
