// Writes the report in whole lines: a log cut by a kill never ends inside one.
#pragma once

#include <cstdio>

// Writes format with its arguments, as printf would, to report. Flushes what the buffer holds
// first when what is left of it could not take the text whole: a buffer that empties itself when
// full would otherwise send out part of a line (inside a UTF-8 character, as likely as not), and a
// run killed before the rest went out would leave a log whose last line was never written.
// Every text is one or more whole lines, so every flush falls at the end of a line.
// Once a write of the report has failed (a full disk, a file-size limit), nothing more is written:
// the stream drops what it could not write, and a later, shorter write that fitted would leave a
// log with a gap in it. A log is always the report's beginning.
[[gnu::format(printf, 2, 3)]] void report_lines(FILE* report, const char* format, ...);
