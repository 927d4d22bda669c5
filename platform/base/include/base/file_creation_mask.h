// The process's file-creation mask: the program makes every file and directory private to its
// user (mask 077, which the helper processes it starts inherit), while a file the person exports
// on purpose gets the mode their own mask would have given it. Process-wide; any thread.
#pragma once

#include <sys/types.h>

namespace base {

// Sets the mask to 077 and keeps the one the process was started with. Call it once, early,
// before other threads run (the mask is process-wide); later calls change nothing more.
void make_new_files_private();

// `requested` under the mask the process was started with: the mode of a file the person
// exports, as the programs they know would create it.
mode_t exported_file_mode(mode_t requested);

}  // namespace base
