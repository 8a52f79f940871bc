// The file layer's exit-time duties: the process-wide ini file's end (saved when changed), closing
// the file channels (what was written is put in place) and the line-file cache's write-back.
//
// The layer registers them itself on the first use of the ini commands, a channel or the line-file
// cache, so that a program built on the files alone has them as well; the engine's start-up
// registers them earlier, before its own end. They are registered once for the process, all
// three together, and run at a normal exit in the order above.
#pragma once

// Registers the duties with the system library's exit-time list; every later call does nothing.
void RegisterFileExitDuties();
