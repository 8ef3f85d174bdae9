// Temporary outputs removed when the program is stopped from outside: Ctrl-C,
// SIGTERM or SIGHUP, and on Windows Ctrl-Break or a closed console window.
// Without it a stopped conversion leaves its "OUT.stl.XXXXXXXX.tmp" of
// hundreds of megabytes behind; the earlier output was never touched.
//
// The writers register the name of each temporary file while it exists;
// the platform's handler (platform_posix.cpp, platform_win32.cpp) calls
// `interrupt_cleanup_run`, then lets the signal end the program as it would
// have. Registering takes a free slot of a fixed table without a lock, so
// the handler never waits for a thread it interrupted.
#pragma once

// Registers `name` (which must stay valid until it is forgotten); returns
// its slot, or -1 when every slot is taken (the file is then not removed
// on an interrupt, as before).
int interrupt_cleanup_add(const char *name);
// Forgets a slot from `interrupt_cleanup_add`; -1 is ignored.
void interrupt_cleanup_forget(int slot);
// Removes every registered file; safe inside a signal handler.
void interrupt_cleanup_run();
// Installs the platform's handlers; called once by main.
void platform_install_interrupt_cleanup();
// Removes a file from a signal handler: no allocation, no locks.
void platform_remove_file_at_interrupt(const char *utf8_name);
