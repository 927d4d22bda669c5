// Prepares the web view for the interface's voice notes and calls: media streams and media
// source extensions on, and every permission request of the page granted without a prompt
// (the page is the program's own interface). Main thread.
#pragma once

namespace app_lib {

// `web_view` is the shell's WebKitWebView; null does nothing.
void prepare_web_view_media(void* web_view);

}  // namespace app_lib
