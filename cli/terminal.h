// The terminal that the password prompt reads from (on Windows, the console):
// the part of the prompt that differs between systems. One terminal is open
// at a time.
#pragma once

#include "cli/outcome.h"
#include "cli/password_buffer.h"

// Opens the terminal for hidden input; false when there is none.
bool terminal_open();
// Shows prompt and reads one line with echo off: Success with the line,
// without its line end, in out; NoPassword when the terminal failed or
// ended before a line end, or the line does not fit; PasswordNotInCodePage
// (Windows) for a character typed that the ANSI code page cannot hold. out
// is cleared unless a line was read.
Outcome terminal_read_hidden(const char* prompt, Password& out);
// Shows text on the terminal.
void terminal_write(const char* text);
// Leaves the terminal as it was found, and closes it.
void terminal_close();
