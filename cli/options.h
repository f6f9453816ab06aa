// The command line: `Sealwright [options] enc|dec <file> [<password>]`.
// Options stand only before the command word; every word after it is the
// file or the password, so a password that begins with "-" keeps working.
#pragma once

#include "cli/fatal.h"
#include "cli/progress.h"

struct Options {
    enum class Action { Run, Usage, Help, Version };
    Action action = Action::Run;
    const char* password_file = nullptr; // --password-file PATH
    int password_fd = -1;                // --password-fd N
    int word = 0;                        // where the command word stands in argv
    const char* password = nullptr;      // the password argument, if given
    ProgressMode progress = ProgressMode::Terminal; // --progress, --no-progress
};

// Reads the options and checks the count of the words after them. Action
// Usage, with the outcome to end with: an unknown option, one without its
// value, two password sources at once, or the wrong count of words.
Outcome parse_options(int argc, char** argv, Options& options);
