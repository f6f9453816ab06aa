// The terminal that the password prompt reads from (on Windows, the console):
// the part of the prompt that differs between systems. One terminal is open
// at a time.
#pragma once

#include "cli/password.h"

// Opens the terminal for hidden input; false when there is none.
bool terminal_open();
enum class TerminalLine {
    Read,          // a line, without its line end, is in out
    Failed,        // the terminal failed or ended before a line end, or the line does not fit
    NotInCodePage, // Windows: a character typed that the ANSI code page cannot hold
};
// Shows prompt and reads one line with echo off; out is cleared unless a
// line was read.
TerminalLine terminal_read_hidden(const char* prompt, Password& out);
// Shows text on the terminal.
void terminal_write(const char* text);
// Leaves the terminal as it was found, and closes it.
void terminal_close();
