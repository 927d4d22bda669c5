#include "app_lib/shell/web_view_media.h"

#include <webkit2/webkit2.h>

#include "app_lib/shell/shell_config.h"

namespace app_lib {
namespace {

// The page may use the microphone and camera only while it is the program's own interface.
gboolean decide(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_interface_uri(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void prepare_web_view_media(void* web_view) {
  if (!web_view) return;
  auto* view = WEBKIT_WEB_VIEW(web_view);
  if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
  }
  g_signal_connect(view, "permission-request", G_CALLBACK(decide), nullptr);
}

}  // namespace app_lib
