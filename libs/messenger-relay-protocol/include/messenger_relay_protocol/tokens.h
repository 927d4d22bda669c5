// The token records of the relay API: the anti-spam token issue request and the two mailbox
// settings (demand a sender token, install a read token). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"

namespace messenger_relay_protocol {

struct IssueTokenRequest {
  static constexpr std::string_view kJsonName = "IssueTokenRequest";
  base::Bytes blind_msg;
  std::string txid;
  base::Bytes identity_pubkey;
  base::Bytes salt;
  uint8_t layer_id = 0;
  base::Bytes sig;

  template <class V>
  void fields(V& v) {
    v("blind_msg", blind_msg);
    v("txid", txid);
    v("identity_pubkey", identity_pubkey);
    v("salt", salt);
    v("layer_id", layer_id);
    v("sig", sig);
  }
  bool operator==(const IssueTokenRequest&) const = default;
};

struct RequireTokenRequest {
  static constexpr std::string_view kJsonName = "RequireTokenRequest";
  std::string mailbox;
  base::Bytes owner_token;
  bool require = false;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("owner_token", owner_token);
    v("require", require);
  }
  bool operator==(const RequireTokenRequest&) const = default;
};

struct SetReadTokenRequestV2 {
  static constexpr std::string_view kJsonName = "SetReadTokenRequestV2";
  std::string mailbox;
  base::Bytes owner_token;
  base::Bytes read_token;
  uint32_t read_token_epochs = 0;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("owner_token", owner_token);
    v("read_token", read_token, wire_json::defaulted);
    v("read_token_epochs", read_token_epochs, wire_json::defaulted);
  }
  bool operator==(const SetReadTokenRequestV2&) const = default;
};

}  // namespace messenger_relay_protocol
