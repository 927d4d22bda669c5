// Prepares the web view for the interface's voice notes and calls: media streams and media
// source extensions on, and every permission request granted without a prompt while the view
// shows the program's own interface (refused for anything else). Main thread.
#pragma once

namespace app_lib {

// `web_view` is the shell's WebKitWebView; null does nothing.
void prepare_web_view_media(void* web_view);

}  // namespace app_lib
