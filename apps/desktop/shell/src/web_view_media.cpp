#include "app_lib/shell/web_view_media.h"

#include <webkit2/webkit2.h>

#include "app_lib/shell/shell_config.h"

namespace app_lib {
namespace {

// The voice recorder and calls capture the microphone and the camera; that is all the page
// is ever granted, and only while it is the program's own interface. Every other kind of
// request (location, notifications, screen capture, device lists, pointer lock, ...) is denied.
bool wanted(WebKitWebView* view, WebKitPermissionRequest* request) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_interface_uri(uri) || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
    return false;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  return !webkit_user_media_permission_is_for_display_device(media) &&
         (webkit_user_media_permission_is_for_audio_device(media) ||
          webkit_user_media_permission_is_for_video_device(media));
}

gboolean decide(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (wanted(view, request)) {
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
