// SPDX-License-Identifier: GPL-3.0-or-later
// The data file named on the command line, opened by the data-file library on a second thread
// while the program builds its windows: the library reads the file's descriptor and peak table and
// inflates its peak data into its chunk cache, so the first tick's open and fill find them in
// memory. The library serializes its calls, so a read that comes early simply waits.
#pragma once

#include <string>

namespace corvix {

// Starts opening path on a second thread when it is a regular file (the first call only; later
// calls do nothing).
void startFilePrefetch(const std::string &path);

// True once for the path a prefetch was started for, after waiting for it to end: the caller may
// then keep the library's handle of that file instead of opening it again. False for every other
// path and for every later call; an unused prefetch stays in the library until it closes its files.
bool takeFilePrefetch(const std::string &path);

// Waits for a prefetch that is still running. Called before the program returns from main(): the
// library's own state is torn down with the other statics, and a prefetch nobody took (the window
// closed before its first tick) must not outlive it.
void waitForFilePrefetch();

} // namespace corvix
