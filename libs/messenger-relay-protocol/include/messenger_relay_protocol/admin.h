// The bodies of the relay's invite administration routes: one invite token to add or remove,
// and the allow-list of invite tokens the relay answers. Plain values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace messenger_relay_protocol {

// Body of POST and DELETE /v1/admin/invite: exactly the one member.
struct AdminInviteRequest {
  static constexpr std::string_view kJsonName = "AdminInviteRequest";
  std::string token;

  template <class V>
  void fields(V& v) {
    v("token", token);
  }
  bool operator==(const AdminInviteRequest&) const = default;
};

// Answer of GET /v1/admin/invite, newest token first; other members are ignored.
struct AdminInviteList {
  static constexpr std::string_view kJsonName = "AdminInviteList";
  std::vector<std::string> tokens;

  template <class V>
  void fields(V& v) {
    v("tokens", tokens);
  }
  bool operator==(const AdminInviteList&) const = default;
};

}  // namespace messenger_relay_protocol
