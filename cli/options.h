// The command line: `Sealwright [options] enc|dec <file> [<password>]`, and
// the other commands of the table (cli/command_table.h). Options stand
// anywhere after the program's name until "--"; after the command word a
// word is an option only where it is spelled as one, so that a password
// that begins with "-" keeps working (one spelled as an option goes after
// "--").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cli/fatal.h"
#include "cli/progress.h"

// Where the words that are no options stand in argv, in order. Held in
// place: reading the command line asks for no memory, so that memory that
// runs out can only be met once the command is known.
struct WordList {
    static constexpr std::size_t MOST = 4096;
    int at[MOST] = {};
    std::size_t count = 0;

    // false once MOST words are held
    bool Add(int index)
    {
        if (count == MOST) {
            return false;
        }
        at[count++] = index;
        return true;
    }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    int operator[](std::size_t k) const { return at[k]; }
    int front() const { return at[0]; }
    int back() const { return at[count - 1]; }
};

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
    const char* input = nullptr;         // --input FILE, -i FILE: enc reads the data there
    bool memory_given = false;           // --memory SIZE
    std::uint64_t memory = 0;            // its bytes: the most data held in memory
    WordList positional;                 // where the words that are no options stand in argv
    int command_at = 0;                  // where the command word stands in argv: the first of them
    const char* password = nullptr;      // the password argument, if given (take_words)
    int password_index = -1;             // where it stands in argv
    int options_end = 0;                 // where "--" ended the options in argv; 0 where none did
    bool password_names_file = false;    // enc: the password argument names a regular file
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

// Reads the options and finds the other words. Action Usage, with the
// outcome to end with and the problem: an unknown option, one without its
// value, two password sources at once, or no command word.
Outcome parse_options(int argc, char** argv, Options& options);

// Every option's spelling, for the test that holds the help, the manual and
// the completion to them.
std::span<const char* const> option_spellings();

// Once the command is known: checks the count of the words after the
// command word and takes the password argument, the word after the file,
// unless every word is a file (each_file). Usage (the problem set as
// parse_options sets it) for no file, too many words, or a password
// argument as well as a password source.
Outcome take_words(char** argv, bool each_file, Options& options);

// A size as --memory takes it: decimal digits and one of the suffixes K, M
// or G (either case), alone or followed by "iB" (powers of 1024), or none for
// bytes. False for anything else (KB, MB and GB among it), or a size beyond
// what 64 bits hold.
bool parse_size(const char* text, std::uint64_t& bytes);

// Whether a word is spelled like one of the options, alone or with its "="
// value: after the command word, an option rather than a file or a
// password.
bool looks_like_option(const char* word);
