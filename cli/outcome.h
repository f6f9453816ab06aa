// Every outcome a run can end in, as one vocabulary: what each of the
// store's outcomes is to the user (store_outcome), and the front end's own.
// The table in fatal.cpp gives each its message and status.
#pragma once

#include <cstdint>
#include <string>

#include "store/common/outcome.h"

enum class Outcome : std::uint8_t {
    // What the store answers (store_outcome).

    // the command did its work
    Success,
    // no memory for the work buffer, or data too long
    EncAllocFailed,
    // no random bytes, or no cipher context
    EncEncryptFailed,
    // container file cannot be created
    EncOpenFailed,
    // a write, sync, close or rename failed
    EncWriteFailed,
    // container cannot be opened or sized
    DecOpenFailed,
    // no magic, too short for a header, impossible length
    DecNotContainer,
    // the same message: the payload is shorter than the header claims
    DecCutShort,
    // reading the container failed with an error
    DecReadFailed,
    // no memory for the payload or the result
    DecAllocFailed,
    // digest mismatch: wrong password or damaged container, the data cannot tell
    InvalidPassword,
    // the same; the last block's padding says the key is wrong
    WrongPasswordLikely,
    // the same; the padding is right, so the damage is elsewhere
    DamageLikely,
    // enc: the target holds data that is not a container, and no --force
    EncNotContainer,
    // the temporary file for data beyond the memory budget cannot be made, written or read
    TemporaryFailed,
    // enc's data (standard input or the -i file) cannot be read
    InputReadFailed,
    // more data than a container holds, on standard input or in the -i file
    InputTooLarge,
    // enc: standard input, a regular file read twice, changed between the readings
    StdinChanged,
    // the temporary file changed between the passes: read back, it is not what was written
    TemporaryChanged,
    // no memory for the input block
    InputAllocFailed,
    // decrypted data did not reach standard output
    StdoutWriteFailed,
    // dec --output: the output file cannot be created
    OutputOpenFailed,
    // dec --output: a write, sync, close or rename of the output file failed
    OutputWriteFailed,
    // dec --output: the output file holds data, and no --force
    OutputRefused,
    // at the commit the path named another file than at the start, or one had appeared
    TargetReplaced,
    // rekey: another process wrote the container after it was read
    TargetChanged,
    // rekey: the container is not a regular file
    NotAFile,
    // a container file read twice changed between its readings
    ContainerChanged,
    // no random bytes for the checks of a container file read twice
    NoRandomBytes,
    // no file locks here, and another run's lock file stayed beside the file
    LockFileStays,
    // salvage: the data was written, unverified; the padding says the password is right
    Salvaged,
    // salvage: the same, and the format cannot tell a wrong password from damage
    SalvagedUnsure,

    // The front end's own.
    InputOpenFailed,    // enc --input: the file cannot be opened for reading
    InputFileChanged,   // enc --input: the file, read twice, changed between the readings
    InputFileTooLarge,  // enc --input: the file holds more data than a container does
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
    PasswordNotTaken,  // a password source with a command whose row reads none
    OutputNeeded,      // no --output with a command whose row writes only there
    OutputNotAFile,    // --output names what is not a regular file, for a command that writes only one
};

// How a run ended: the one record the front end ends the process with.
struct RunEnd {
    Outcome outcome = Outcome::Success;
    const char* path = nullptr; // for an outcome that names one; a usage problem's word
    int error = 0;              // the system's reason, errno, where there is one
    UsageProblem problem = UsageProblem::None;
    std::string named = {};     // what a flow's outcome names, in place of path
};

// What a store outcome is to the user; Success for Ok. Every outcome of
// the store has its case: one it adds is an error here until it is given one.
constexpr Outcome store_outcome(StoreOutcome outcome)
{
    switch (outcome) {
    case StoreOutcome::Ok: return Outcome::Success;
    case StoreOutcome::EncAllocFailed: return Outcome::EncAllocFailed;
    case StoreOutcome::EncEncryptFailed: return Outcome::EncEncryptFailed;
    case StoreOutcome::EncOpenFailed: return Outcome::EncOpenFailed;
    case StoreOutcome::EncWriteFailed: return Outcome::EncWriteFailed;
    case StoreOutcome::DecOpenFailed: return Outcome::DecOpenFailed;
    case StoreOutcome::DecNotContainer: return Outcome::DecNotContainer;
    case StoreOutcome::DecCutShort: return Outcome::DecCutShort;
    case StoreOutcome::DecReadFailed: return Outcome::DecReadFailed;
    case StoreOutcome::DecAllocFailed: return Outcome::DecAllocFailed;
    case StoreOutcome::InvalidPassword: return Outcome::InvalidPassword;
    case StoreOutcome::WrongPasswordLikely: return Outcome::WrongPasswordLikely;
    case StoreOutcome::DamageLikely: return Outcome::DamageLikely;
    case StoreOutcome::EncNotContainer: return Outcome::EncNotContainer;
    case StoreOutcome::TemporaryFailed: return Outcome::TemporaryFailed;
    case StoreOutcome::EncInputFailed: return Outcome::InputReadFailed;
    case StoreOutcome::EncInputTooLarge: return Outcome::InputTooLarge;
    case StoreOutcome::EncInputChanged: return Outcome::StdinChanged;
    case StoreOutcome::TemporaryChanged: return Outcome::TemporaryChanged;
    case StoreOutcome::EncInputNoMemory: return Outcome::InputAllocFailed;
    case StoreOutcome::DecReleaseFailed: return Outcome::StdoutWriteFailed;
    case StoreOutcome::OutputOpenFailed: return Outcome::OutputOpenFailed;
    case StoreOutcome::OutputWriteFailed: return Outcome::OutputWriteFailed;
    case StoreOutcome::OutputRefused: return Outcome::OutputRefused;
    case StoreOutcome::TargetReplaced: return Outcome::TargetReplaced;
    case StoreOutcome::TargetChanged: return Outcome::TargetChanged;
    case StoreOutcome::NotAFile: return Outcome::NotAFile;
    case StoreOutcome::ContainerChanged: return Outcome::ContainerChanged;
    case StoreOutcome::NoRandomBytes: return Outcome::NoRandomBytes;
    case StoreOutcome::LockFileStays: return Outcome::LockFileStays;
    case StoreOutcome::Salvaged: return Outcome::Salvaged;
    case StoreOutcome::SalvagedUnsure: return Outcome::SalvagedUnsure;
    }
    return Outcome::DecReadFailed; // not reached: every value has its case
}
