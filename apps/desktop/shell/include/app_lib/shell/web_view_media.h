// Prepares the web view for the interface's voice notes and calls: media streams and media
// source extensions on; microphone and camera capture granted without a prompt while the view
// shows the program's own interface, and every other permission request (and any request of
// another page) denied. Main thread.
#pragma once

namespace app_lib {

// `web_view` is the shell's WebKitWebView; null does nothing.
void prepare_web_view_media(void* web_view);

}  // namespace app_lib
