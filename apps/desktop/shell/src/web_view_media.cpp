#include "app_lib/shell/web_view_media.h"

#include <webkit2/webkit2.h>

namespace app_lib {
namespace {

gboolean grant(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_allow(request);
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
  g_signal_connect(view, "permission-request", G_CALLBACK(grant), nullptr);
}

}  // namespace app_lib
