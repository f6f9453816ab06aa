// Every outcome a user can see, and the ways the process ends. The table in
// fatal.cpp spells each outcome's message and status out once. A run's
// outcome travels up to main, which ends the process with finish once every
// object holding a secret is gone; the one exit from deeper down is the
// store's, through store_failed (store/outcome.h), defined here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "store/outcome.h"

enum class Outcome : std::uint8_t {
    Success,            // the command did its work
    Help,               // usage asked for
    Usage,              // a command line that is not understood
    DecOpenFailed,      // container cannot be opened or sized
    DecNotContainer,    // no magic, too short, empty payload, impossible length
    DecReadFailed,      // reading the container failed with an error
    EncAllocFailed,     // no memory for the work buffer, or data too long
    DecAllocFailed,     // no memory for the payload or the result
    StdinAllocFailed,   // no memory for the input block
    InvalidPassword,    // digest mismatch: wrong password or damaged container, the data cannot tell
    WrongPasswordLikely, // the same; the last block's padding says the key is wrong
    DamageLikely,       // the same; the padding is right, so the damage is elsewhere
    EncEncryptFailed,   // no random bytes, or no cipher context
    EncOpenFailed,      // container file cannot be created
    EncWriteFailed,     // a write, sync, close or rename failed
    StdinReadFailed,    // standard input cannot be read
    StdinTooLarge,      // more than 2^31 - 1 bytes on standard input
    StdoutWriteFailed,  // decrypted data did not reach standard output
    NoTerminal,         // a password to ask for, and no terminal to ask on
    PasswordMismatch,   // enc: the repeated password differs
    NoPassword,         // the terminal failed or ended before a line end
    PasswordHasNul,     // a NUL byte in the password
    PasswordUnreadable, // the password file or descriptor cannot be read
    PasswordNoLine,     // the password file or descriptor holds no line
    PasswordTooLong,    // its first line is longer than a password may be
    PasswordNotInCodePage, // Windows: characters the ANSI code page cannot hold
    EncNotContainer,    // enc: the target holds data that is not a container, and no --force
};

// What was wrong with a command line that is not understood; a person at a
// terminal is told in one line before the usage text.
enum class UsageProblem : std::uint8_t {
    None,
    NoCommand,         // options and nothing after them
    UnknownWord,       // a command word that is neither enc nor dec
    NoFile,            // the command word alone
    TooManyWords,      // more words than the command word, the file and the password
    SourceAndArgument, // a password argument as well as a password source
    UnknownOption,     // an option this program does not have
    MissingValue,      // an option without its value
    TwoSources,        // a second password source
    BadDescriptor,     // --password-fd with something that is not a number
    NotAlone,          // --help or --version among other words
    OptionAfterWord,   // an option's spelling after the command word
};

// One row of the table of outcomes.
struct OutcomeText {
    Outcome outcome;
    std::int32_t status;
    const char* message; // null: nothing, or the usage text where usage says so
    bool names_path;     // the path follows the message
    bool usage;          // the banner and usage text instead of a message
    bool system_reason;  // the system's reason (errno) tells a person more
    const char* hint = nullptr; // a line for a person at a terminal, after the message
};

// The whole table, for the test that holds the README and the manual to it.
std::span<const OutcomeText> outcome_table();

// What a store outcome is to the user; Success for Ok.
Outcome store_outcome(StoreOutcome outcome);

// The exit status of an outcome.
std::int32_t outcome_status(Outcome outcome);

// Shows the outcome on standard error (its message, followed by path where
// it names one; or the banner and usage text) and gives its exit status. On
// a terminal, error (an errno value, 0 for none) and a line end follow, and
// the outcome's hint; for a usage error, a line saying what was wrong (with
// path as the word it concerns) comes first.
std::int32_t finish(Outcome outcome, const char* path = nullptr, int error = 0,
                    UsageProblem problem = UsageProblem::None);

// Writes message to standard error as it is (never as a format, no line end
// added) and exits with code through the normal exit. Objects on the callers'
// stacks are not destroyed.
[[noreturn]] void fatal_error(const char* message, std::int32_t code);

// The exit from deep inside a run: wipes the plaintext given to
// wipe_at_exit and the stack below, then fatal_error with the outcome's
// message (and path where it names one) and status.
[[noreturn]] void fatal_outcome(Outcome outcome, const char* path = nullptr);

// The one heap block of plaintext that fatal_outcome wipes before the
// process ends without its owner: n bytes at p, or none after (nullptr, 0).
void wipe_at_exit(void* p, std::size_t n);
