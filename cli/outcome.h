// Every outcome a run can end in, as one vocabulary: the store's outcomes
// are among them under the same values, the front end adds its own. The
// table in fatal.cpp gives each its message and status.
#pragma once

#include <cstdint>
#include <string>

#include "store/common/outcome.h"

enum class Outcome : std::uint8_t {
    // What the store answers, value for value, so that a store outcome
    // is the same outcome here (store_outcome).

    // the command did its work
    Success = static_cast<std::uint8_t>(StoreOutcome::Ok),
    // no memory for the work buffer, or data too long
    EncAllocFailed = static_cast<std::uint8_t>(StoreOutcome::EncAllocFailed),
    // no random bytes, or no cipher context
    EncEncryptFailed = static_cast<std::uint8_t>(StoreOutcome::EncEncryptFailed),
    // container file cannot be created
    EncOpenFailed = static_cast<std::uint8_t>(StoreOutcome::EncOpenFailed),
    // a write, sync, close or rename failed
    EncWriteFailed = static_cast<std::uint8_t>(StoreOutcome::EncWriteFailed),
    // container cannot be opened or sized
    DecOpenFailed = static_cast<std::uint8_t>(StoreOutcome::DecOpenFailed),
    // no magic, too short for a header, impossible length
    DecNotContainer = static_cast<std::uint8_t>(StoreOutcome::DecNotContainer),
    // the same message: the payload is shorter than the header claims
    DecCutShort = static_cast<std::uint8_t>(StoreOutcome::DecCutShort),
    // reading the container failed with an error
    DecReadFailed = static_cast<std::uint8_t>(StoreOutcome::DecReadFailed),
    // no memory for the payload or the result
    DecAllocFailed = static_cast<std::uint8_t>(StoreOutcome::DecAllocFailed),
    // digest mismatch: wrong password or damaged container, the data cannot tell
    InvalidPassword = static_cast<std::uint8_t>(StoreOutcome::InvalidPassword),
    // the same; the last block's padding says the key is wrong
    WrongPasswordLikely = static_cast<std::uint8_t>(StoreOutcome::WrongPasswordLikely),
    // the same; the padding is right, so the damage is elsewhere
    DamageLikely = static_cast<std::uint8_t>(StoreOutcome::DamageLikely),
    // enc: the target holds data that is not a container, and no --force
    EncNotContainer = static_cast<std::uint8_t>(StoreOutcome::EncNotContainer),
    // the temporary file for data beyond the memory budget cannot be made, written or read
    TemporaryFailed = static_cast<std::uint8_t>(StoreOutcome::TemporaryFailed),
    // enc's data (standard input or the -i file) cannot be read
    InputReadFailed = static_cast<std::uint8_t>(StoreOutcome::EncInputFailed),
    // more data than a container holds, on standard input or in the -i file
    InputTooLarge = static_cast<std::uint8_t>(StoreOutcome::EncInputTooLarge),
    // enc: standard input, a regular file read twice, changed between the readings
    StdinChanged = static_cast<std::uint8_t>(StoreOutcome::EncInputChanged),
    // the temporary file changed between the passes: read back, it is not what was written
    TemporaryChanged = static_cast<std::uint8_t>(StoreOutcome::TemporaryChanged),
    // no memory for the input block
    InputAllocFailed = static_cast<std::uint8_t>(StoreOutcome::EncInputNoMemory),
    // decrypted data did not reach standard output
    StdoutWriteFailed = static_cast<std::uint8_t>(StoreOutcome::DecReleaseFailed),
    // dec --output: the output file cannot be created
    OutputOpenFailed = static_cast<std::uint8_t>(StoreOutcome::OutputOpenFailed),
    // dec --output: a write, sync, close or rename of the output file failed
    OutputWriteFailed = static_cast<std::uint8_t>(StoreOutcome::OutputWriteFailed),
    // dec --output: the output file holds data, and no --force
    OutputRefused = static_cast<std::uint8_t>(StoreOutcome::OutputRefused),
    // at the commit the path named another file than at the start, or one had appeared
    TargetReplaced = static_cast<std::uint8_t>(StoreOutcome::TargetReplaced),
    // rekey: another process wrote the container after it was read
    TargetChanged = static_cast<std::uint8_t>(StoreOutcome::TargetChanged),
    // rekey: the container is not a regular file
    NotAFile = static_cast<std::uint8_t>(StoreOutcome::NotAFile),
    // a container file read twice changed between its readings
    ContainerChanged = static_cast<std::uint8_t>(StoreOutcome::ContainerChanged),
    // no random bytes for the checks of a container file read twice
    NoRandomBytes = static_cast<std::uint8_t>(StoreOutcome::NoRandomBytes),
    // no file locks here, and another run's lock file stayed beside the file
    LockFileStays = static_cast<std::uint8_t>(StoreOutcome::LockFileStays),

    // The front end's own.
    InputOpenFailed,    // enc --input: the file cannot be opened for reading
    InputFileChanged,   // enc --input: the file, read twice, changed between the readings
    OldPasswordOrDamage,    // rekey: the digest does not match under the old password, the data cannot tell why
    OldPasswordLikelyWrong, // rekey: the same, and the padding says the old password is wrong
    Help,               // usage asked for
    Usage,              // a command line that is not understood
    NoTerminal,         // a password to ask for, and no terminal to ask on
    PasswordMismatch,   // enc: the repeated password differs
    NoPassword,         // the terminal failed or ended before a line end
    PasswordHasNul,     // a NUL byte in the password
    PasswordUnreadable, // the password file or descriptor cannot be read
    PasswordNoLine,     // the password file or descriptor holds no line
    PasswordTooLong,    // its first line is longer than a password may be
    PasswordNotInCodePage, // Windows: characters the ANSI code page cannot hold
};

// What was wrong with a command line that is not understood; a person at a
// terminal is told in one line before the usage text.
enum class UsageProblem : std::uint8_t {
    None,
    NoCommand,         // options and nothing after them
    UnknownWord,       // a command word that is none of the table's (enc, dec, rekey, check)
    NoFile,            // the command word alone
    TooManyWords,      // more words than the command word, the file and the password
    SourceAndArgument, // a password argument as well as a password source
    UnknownOption,     // an option this program does not have
    MissingValue,      // an option without its value
    TwoSources,        // a second password source
    BadDescriptor,     // --password-fd with something that is not a number
    BadNewDescriptor,  // --new-password-fd with something that is not a number
    NotAlone,          // --help or --version among other words
    BadMemory,         // --memory with something that is not a size
    OutputNotTaken,    // --output with a command whose row does not take it
    OutputIsContainer, // --output names the container itself
    ContainerToTerminal, // enc - with standard output a terminal
    NewPasswordNotTaken, // a --new-password-* option with a command whose row does not take it
    PasswordWordNotTaken, // a password argument with a command whose row takes none
    StreamNotTaken,    // "-" with a command whose row takes no standard stream
    OutputUnknown,     // --output holds data, and whether it is the container cannot be told
    InputNotTaken,     // --input with a command whose row does not take it
    InputIsTarget,     // --input names enc's target itself
    StdinIsTarget,     // enc's standard input is its target itself
};

// How a run ended: the one record the front end ends the process with.
struct RunEnd {
    Outcome outcome = Outcome::Success;
    const char* path = nullptr; // for an outcome that names one; a usage problem's word
    int error = 0;              // the system's reason, errno, where there is one
    UsageProblem problem = UsageProblem::None;
    std::string place = {};     // what a flow's outcome names, in place of path
    bool shown = false;         // the run has shown what went wrong already: only the status is left
};

// What a store outcome is to the user; Success for Ok.
constexpr Outcome store_outcome(StoreOutcome outcome)
{
    return static_cast<Outcome>(outcome);
}
// The same the other way, for an outcome the store has too (what reading
// standard input ends in).
constexpr StoreOutcome as_store_outcome(Outcome outcome)
{
    return static_cast<StoreOutcome>(outcome);
}
static_assert(store_outcome(StoreOutcome::Ok) == Outcome::Success);
static_assert(store_outcome(StoreOutcome::OutputRefused) == Outcome::OutputRefused);
static_assert(store_outcome(StoreOutcome::NotAFile) == Outcome::NotAFile);
