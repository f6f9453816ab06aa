// The command line: `Sealwright [options] enc|dec <file> [<password>]`.
// Options stand only before the command word; every word after it is the
// file or the password, so a password that begins with "-" keeps working.
#pragma once

#include <cstdint>

#include "cli/fatal.h"
#include "cli/progress.h"

struct Options {
    enum class Action { Run, Usage, Help, Version };
    Action action = Action::Run;
    const char* password_file = nullptr; // --password-file PATH
    int password_fd = -1;                // --password-fd N
    const char* password_env = nullptr;  // --password-env NAME
    // rekey's new password: --new-password-file PATH, --new-password-fd N,
    // --new-password-env NAME.
    const char* new_password_file = nullptr;
    int new_password_fd = -1;
    const char* new_password_env = nullptr;
    bool force = false;                  // --force: enc may replace any file, dec's --output one that holds data
    const char* output = nullptr;        // --output FILE, -o FILE: dec writes the data there
    bool memory_given = false;           // --memory SIZE
    std::uint64_t memory = 0;            // its bytes: the most data held in memory
    int word = 0;                        // where the command word stands in argv
    const char* password = nullptr;      // the password argument, if given
    ProgressMode progress = ProgressMode::Terminal; // --progress, --no-progress
    // For Action Usage: what was wrong, and the word it concerns.
    UsageProblem problem = UsageProblem::None;
    const char* problem_word = nullptr;

    bool HasSource() const { return password_file != nullptr || password_fd >= 0 || password_env != nullptr; }
    bool HasNewSource() const
    {
        return new_password_file != nullptr || new_password_fd >= 0 || new_password_env != nullptr;
    }
    // The new password's source in the place of the password's, for the
    // keying that reads a source.
    Options NewSource() const
    {
        Options o;
        o.password_file = new_password_file;
        o.password_fd = new_password_fd;
        o.password_env = new_password_env;
        return o;
    }
};

// Reads the options and checks the count of the words after them. Action
// Usage, with the outcome to end with and the problem: an unknown option,
// one without its value, two password sources at once, the wrong count of
// words, or a word after the command word spelled like an option.
Outcome parse_options(int argc, char** argv, Options& options);

// A size as --memory takes it: decimal digits and one of the suffixes K, M
// or G (either case; powers of 1024), or none for bytes. False for anything
// else, or a size beyond what 64 bits hold.
bool parse_size(const char* text, std::uint64_t& bytes);

// Whether a word after the command word is spelled like one of the options,
// alone or with its "=" value: a misplaced option rather than a file or a
// password.
bool looks_like_option(const char* word);
