// A password asked for on the controlling terminal with echo off, or read
// from a password file, descriptor or variable, kept only in a Password
// (cli/password_buffer.h), which wipes it.
#pragma once

#include "cli/outcome.h"
#include "cli/password_buffer.h"

// The first line of the descriptor, without its line end (LF or CR LF), read
// a byte at a time so that nothing after the line is taken from a shared
// descriptor. The end of the input also ends a line that has bytes; an input
// that ends before any byte holds no line. Answers Success,
// PasswordUnreadable, PasswordNoLine, PasswordTooLong or PasswordHasNul.
Outcome read_password_line(int fd, Password& out);
// The same rules on a zero-terminated text (a password from the environment).
Outcome password_line_of_text(const char* text, Password& out);

// Tells, on the terminal, that the data to seal is read from it and how to
// end it; nothing where there is no terminal.
void announce_typed_input();

// Asks on the controlling terminal, never on standard input or output. With
// confirm, asks a second time and fails with PasswordMismatch when the two
// differ. Without a terminal, NoTerminal; when the terminal fails, NoPassword.
// A NUL byte typed into a password fails with PasswordHasNul: the key is made from
// the bytes before the first NUL, so everything after it would silently
// count for nothing.
// prompt and repeat are what the terminal shows for each.
Outcome prompt_password(Password& out, bool confirm, const char* prompt = "Password: ",
                        const char* repeat = "Repeat password: ");

