// Ending the process with a message and a status. This is the one interface
// that the store calls back up into the front end; every outcome a user can
// see is named here and spelled out once, in the table in fatal.cpp.
#pragma once

#include <cstdint>

enum class Outcome : std::uint8_t {
    Help,               // usage asked for
    Usage,              // a command line that is not understood
    DecOpenFailed,      // container cannot be opened or sized
    DecNotContainer,    // no magic, too short, empty payload, impossible length
    DecReadFailed,      // reading the container failed with an error
    EncAllocFailed,     // no memory for the work buffer, or data too long
    DecAllocFailed,     // no memory for the payload or the result
    StdinAllocFailed,   // no memory for the input block
    InvalidPassword,    // digest mismatch: wrong password or damaged container
    EncEncryptFailed,   // no random bytes, or no cipher context
    EncOpenFailed,      // container file cannot be created
    EncWriteFailed,     // a write, flush, sync, close or rename failed
    StdinReadFailed,    // standard input cannot be read
    StdinTooLarge,      // more than 2^31 - 1 bytes on standard input
    StdoutWriteFailed,  // decrypted data did not reach standard output
    NoTerminal,         // a password to ask for, and no terminal to ask on
    PasswordMismatch,   // enc: the repeated password differs
    NoPassword,         // the terminal failed or ended before a line end
};

// The exit status of an outcome.
std::int32_t outcome_status(Outcome outcome);

// Writes message to standard error as it is (never as a format, no line end
// added) and exits with code through the normal exit. Objects on the callers'
// stacks are not destroyed.
[[noreturn]] void fatal_error(const char* message, std::int32_t code);

// fatal_error with the outcome's message, followed by path where the outcome
// names one, and the outcome's status.
[[noreturn]] void fatal_outcome(Outcome outcome, const char* path = nullptr);
