// The password argument on the command line: whether it holds the characters
// as typed, and its removal from what other processes can see. The part of
// the entry that differs between systems.
#pragma once

// Whether argv[index], the password argument, holds exactly the characters
// that were typed. On POSIX the bytes are what was typed. On Windows a
// narrow argument is the wide command line converted to the ANSI code page,
// which turns characters it cannot hold into others ('?' or a look-alike).
bool password_argument_exact(const char* argument, int index);

// Overwrites argument, argv[index], in place once the key is derived, so
// that the process list no longer shows it (on Windows, also exactly its
// span in the process's own copies of its command line).
void hide_password_argument(char* argument, int index);
