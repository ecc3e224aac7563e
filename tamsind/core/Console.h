// The server's only output: formatted text on standard output, flushed at once so
// that a supervisor's log shows each line when it happens.
#pragma once

namespace tamsind {

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tamsind
