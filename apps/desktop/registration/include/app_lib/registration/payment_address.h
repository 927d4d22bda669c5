// The wallet's receive address as the interface shows it: the text, its QR code as an SVG
// document and the profile's network. Runs on the interface thread under the AppState lock,
// which it holds until the answer is built; no network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

// The QR picture is at least this many pixels wide.
inline constexpr size_t kAddressQrMinWidth = 200;

struct PaymentAddressView {
  static constexpr std::string_view kJsonName = "PaymentAddressView";
  std::string address;
  std::string qr_svg;  // a complete SVG document
  std::string network;

  template <class V>
  void fields(V& v) {
    v("address", address);
    v("qr_svg", qr_svg);
    v("network", network);
  }
  bool operator==(const PaymentAddressView&) const = default;
};

// "locked" without an open store; the address reading's or the QR encoder's text.
base::Result<PaymentAddressView, std::string> payment_address(AppState& state);

}  // namespace app_lib
