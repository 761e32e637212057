#include "report_lines.h"

#include <stdio_ext.h>

#include <cstdarg>

void report_lines(FILE* report, const char* format, ...) {
  if (ferror(report)) {
    return;
  }
  char text[512];  // every text of the report fits, but for one naming a path of some length
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) {
    return;
  }
  if (static_cast<size_t>(length) >= sizeof text) {
    // Too long for the copy above: it starts a buffer of its own and is written as printf does.
    if (fflush(report) != 0) {
      return;
    }
    va_start(arguments, format);
    vfprintf(report, format, arguments);
    va_end(arguments);
    return;
  }
  // Before the first write the stream has no buffer yet (size 0): the flush then has nothing to do.
  const size_t room = __fbufsize(report) - __fpending(report);
  if (room < static_cast<size_t>(length) && fflush(report) != 0) {
    return;
  }
  fwrite(text, 1, static_cast<size_t>(length), report);
}
