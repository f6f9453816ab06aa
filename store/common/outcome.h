// What the store's operations end in, and the ending of the whole-file
// operations, which the front end gives the store.
#pragma once

#include <cstdint>

enum class StoreOutcome : std::uint8_t {
    Ok,
    EncAllocFailed,   // no memory for the work buffers, or data too long
    EncEncryptFailed, // no random bytes, or no cipher context
    EncOpenFailed,    // the container cannot be created
    EncWriteFailed,   // a write, sync, close or rename failed
    DecOpenFailed,    // the container cannot be opened
    DecNotContainer,  // no magic, too short for a header, impossible length
    DecCutShort,      // the magic and the length are right, and the payload is shorter than they claim
    DecReadFailed,    // reading the container failed with an error
    DecAllocFailed,   // no memory for the payload, or no cipher context
    InvalidPassword,  // digest mismatch: wrong password or damaged container
    // The same, where the zero padding of the last block tells more: it
    // decrypts to zeros under the right key, whatever the key's bytes.
    WrongPasswordLikely, // the padding is not zeros: most likely the key is wrong
    DamageLikely,        // the padding is zeros: the key is right, the damage elsewhere
    EncNotContainer,  // the target holds bytes that are not a container
    // Data beyond the memory budget.
    TemporaryFailed,      // the temporary file cannot be made, written or read back
    EncInputFailed,   // the data's source failed to be read
    EncInputTooLarge, // the data's source holds more than a container does
    EncInputChanged,  // the data read a second time differs from the first reading
    TemporaryChanged,     // a slice of the temporary file came back other than it went out
    EncInputNoMemory,     // no memory for the block the data is read into
    DecReleaseFailed,     // the verified data could not be handed on (standard output failed)
    // dec into a file of its own (--output).
    OutputOpenFailed,  // the output file cannot be created
    OutputWriteFailed, // a write, sync, close or rename of the output file failed
    OutputRefused,     // the output file holds bytes, and replacing it was not asked for
    // Other processes on the same file.
    TargetReplaced, // at the commit the path named another file than at the start, or one had appeared
    TargetChanged,  // rekey: the container was written by another process after it was read
    NotAFile,       // rekey: the container is not a regular file that can be replaced
    ContainerChanged, // a container file read twice came back other than its first reading found it
    NoRandomBytes,    // no random bytes for the checks of a container file read twice
    LockFileStays,    // no file locks, and another run's lock file stayed beside the target
    // salvage: the data was written into the output file, and it is not
    // verified: the digest does not match, or the container is cut short.
    Salvaged,         // the padding says the password is right: the damage is in the data
    SalvagedUnsure,   // nothing tells a wrong password from damage, or the container is cut short
};

// Ends the process with what the outcome means to the user, naming path
// where it names one, with error (an errno value, 0 for none) as the
// system's reason: the front end's, set before any whole-file operation runs.
// It never returns.
using StoreFailure = void (*)(StoreOutcome outcome, const char* path, int error);
void set_store_failure(StoreFailure failure);

// Ends the process through the failure set (where none is, abort). The
// store calls it only from its whole-file operations, once everything it
// holds that is secret has been wiped.
[[noreturn]] void store_failed(StoreOutcome outcome, const char* path, int error);
