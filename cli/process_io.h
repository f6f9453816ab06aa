// The process and its standard streams at the level of the system, the part
// of the front end that differs between POSIX systems and Windows. What
// passes through standard input and output is never held in a library's
// buffer, where nothing could wipe it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/descriptors.h"

// Settings that must hold before any secret exists: no core dump (nor, on
// Linux, another process's view of the memory) can show one; standard input
// and output carry bytes unchanged; a write past a file-size limit fails and
// is reported instead of ending the process with a signal. A standard
// descriptor that the caller left closed is taken by a placeholder, so that
// no file the tool opens can become it: reading a closed standard input and
// writing a closed standard output fail, and messages to a closed standard
// error go nowhere.
void prepare_process();

// Up to n bytes of standard input: the count, 0 at its end, -1 on an error.
long read_standard_input(void* buffer, std::size_t n);

// All n bytes to standard output; false when they did not all go.
bool write_standard_output(const void* data, std::size_t n);

// The bytes left on standard input when it is a regular file, else 0.
std::size_t remaining_regular_input();

// Where standard input stands in a regular file, so that it can be read a
// second time: its offset, or -1 where it cannot be read again (a stream;
// on Windows, anything).
long long standard_input_offset();
// Puts standard input back at offset; false when it cannot.
bool rewind_standard_input(long long offset);

// Whether standard input is a terminal, where a person types the data.
bool standard_input_is_terminal();
// The keys that end typed input, for a person told how to end it.
const char* end_of_input_keys();

// Whether standard output is a terminal, where a container's bytes are no use.
bool standard_output_is_terminal();
// Whether standard error is a terminal, where a person reads it.
bool standard_error_is_terminal();
// Writes text to standard error as it is, without a library's buffer, only
// where it can go at once (a redraw of the meter): nothing is written when
// standard error cannot take it now, so a reader that stalls never holds up
// the work.
void write_standard_error_now(const char* text, std::size_t n);
// Gives the last of those lines a moment to go out, where they go out
// behind the caller (Windows), before anything else is written; never long.
void settle_standard_error();

// Text for standard error: a message that may name a path as the words of
// the command line carry it (UTF-8 on Windows) in the system's own text
// (there, the ANSI code page); on POSIX the text as it is.
std::string to_system_text(const std::string& text);

// The environment variable name, for the password rules, into out: on POSIX
// its bytes, overwritten where the process keeps its environment once
// copied; on Windows its characters in the ANSI code page, with exact false
// when one of them has no exact counterpart there. False when it is not set.
bool take_environment_value(const char* name, std::string& out, bool& exact);

// Whether a and b name the same file ("-" for a: standard input):
// Different when b does not exist; CannotTell only where b holds data and
// the identity of either cannot be read (a caller that may destroy b
// treats that as Same).
enum class FileMatch : std::uint8_t { Different, Same, CannotTell };
FileMatch same_file(const char* a, const char* b);

// Whether text names a regular file that is there.
bool names_a_file(const char* text);

// A file opened for reading as a descriptor, or -1.
int open_for_reading(const char* path);
// (Reading, writing and closing it: system/descriptors.h.)
