// The words of the command line and the password argument among them: the
// part of the entry that differs between systems.
#pragma once

#include "cli/password.h"

// The words the program works with, its name first, as argc and argv. On
// POSIX, argv as it came. On Windows, the wide command line split once, as
// the system splits it (split_command_line), each word in UTF-8, so that a
// file name of any characters reaches the file system as it was typed and
// is never fitted to the ANSI code page.
char** program_arguments(int& argc, char** argv);

// The bytes the key is made from for the password argument, argv[index]: on
// POSIX the argument itself; on Windows its characters in the ANSI code page
// (as containers sealed there expect), held in held, or null when one of
// them has no exact counterpart in that code page.
const char* password_argument_bytes(const char* argument, int index, Password& held);

// Overwrites argument, argv[index], in place once the key is derived, so
// that the process list no longer shows it (on Windows, also exactly its
// span in every copy of the command line that the process holds).
void hide_password_argument(char* argument, int index);
