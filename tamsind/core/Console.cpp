/*
 * Prints printf-style text to standard output and flushes it before returning.
 */
#include "tamsind/core/Console.h"

#include <cstdarg>
#include <cstdio>

namespace tamsind {

void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace tamsind
