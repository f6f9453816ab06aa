// The table of every message and exit status, and the ways out: the only
// code that writes a message to standard error.
#include "cli/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/progress.h"
#include "cli/system.h"

#include "cli/usage.h"
#include "crypto/wipe.h"
#include "store/outcome.h"

namespace {

constexpr OutcomeText OUTCOMES[] = {
    {Outcome::Success, 0, nullptr, false, false, false},
    {Outcome::Help, 0, nullptr, false, true, false},
    {Outcome::Usage, 2, nullptr, false, true, false},
    {Outcome::DecOpenFailed, 101, "CryptManager::LoadAndDecrypt : Open File failed ", true, false, true},
    {Outcome::DecNotContainer, 101, "CryptManager::LoadAndDecrypt : Not a container ", true, false, false},
    {Outcome::DecReadFailed, 101, "CryptManager::LoadAndDecrypt : Read failed ", true, false, true},
    {Outcome::EncAllocFailed, 102, "CryptManager::EncryptAndStore memory allocation failed", false, false, false},
    {Outcome::DecAllocFailed, 102, "CryptManager::LoadAndDecrypt memory allocation failed", false, false, false},
    {Outcome::StdinAllocFailed, 102, "read_all_stdin : memory allocation failed", false, false, false},
    {Outcome::InvalidPassword, 103, "Invalid Password", false, false, false},
    {Outcome::EncEncryptFailed, 104, "CryptManager::EncryptAndStore : Encrypt failed", false, false, false},
    {Outcome::EncOpenFailed, 105, "CryptManager::EncryptAndStore : Open File failed ", true, false, true},
    {Outcome::EncWriteFailed, 106, "CryptManager::EncryptAndStore write failed", false, false, true},
    {Outcome::StdinReadFailed, 107, "read_all_stdin : read failed", false, false, true},
    {Outcome::StdinTooLarge, 107, "read_all_stdin : input too large", false, false, false},
    {Outcome::StdoutWriteFailed, 108, "Sealwright : write to standard output failed", false, false, true},
    {Outcome::NoTerminal, 109, "Sealwright : no terminal to read the password from", false, false, false},
    {Outcome::PasswordMismatch, 109, "Sealwright : passwords do not match", false, false, false},
    {Outcome::NoPassword, 109, "Sealwright : no password entered", false, false, false},
    {Outcome::PasswordHasNul, 109, "Sealwright : a password cannot hold a NUL byte", false, false, false},
    {Outcome::PasswordUnreadable, 109, "Sealwright : cannot read the password from ", true, false, true},
    {Outcome::PasswordNoLine, 109, "Sealwright : no password line in ", true, false, false},
    {Outcome::PasswordTooLong, 109, "Sealwright : the password line is too long in ", true, false, false},
    {Outcome::PasswordNotInCodePage, 109,
     "Sealwright : the password has characters that the system's code page cannot hold; "
     "type it with characters of that code page",
     false, false, false},
};

const OutcomeText& row(Outcome outcome)
{
    for (const auto& r : OUTCOMES) {
        if (r.outcome == outcome) {
            return r;
        }
    }
    std::abort(); // every enumerator has a row
}

// The message as the table spells it. For a person at a terminal, the
// system's reason follows where there is one, and a line end; scripts and
// stored expectations, reading a pipe or a file, get the table's bytes.
std::string message_for_stderr(const OutcomeText& r, const char* path, int error)
{
    std::string message = r.message != nullptr ? r.message : "";
    if (r.names_path && path != nullptr) {
        message += path;
    }
    if (standard_error_is_terminal()) {
        if (r.system_reason && error != 0) {
            message += ": ";
            message += std::strerror(error);
        }
        message += "\n";
    }
    return message;
}

} // namespace

Outcome store_outcome(StoreOutcome outcome)
{
    switch (outcome) {
    case StoreOutcome::Ok:
        break;
    case StoreOutcome::EncAllocFailed:
        return Outcome::EncAllocFailed;
    case StoreOutcome::EncEncryptFailed:
        return Outcome::EncEncryptFailed;
    case StoreOutcome::EncOpenFailed:
        return Outcome::EncOpenFailed;
    case StoreOutcome::EncWriteFailed:
        return Outcome::EncWriteFailed;
    case StoreOutcome::DecOpenFailed:
        return Outcome::DecOpenFailed;
    case StoreOutcome::DecNotContainer:
        return Outcome::DecNotContainer;
    case StoreOutcome::DecReadFailed:
        return Outcome::DecReadFailed;
    case StoreOutcome::DecAllocFailed:
        return Outcome::DecAllocFailed;
    case StoreOutcome::InvalidPassword:
        return Outcome::InvalidPassword;
    }
    return Outcome::Success;
}

namespace {

void* plaintext_at_exit = nullptr;
std::size_t plaintext_at_exit_size = 0;

} // namespace

std::span<const OutcomeText> outcome_table()
{
    return OUTCOMES;
}

std::int32_t outcome_status(Outcome outcome)
{
    return row(outcome).status;
}

std::int32_t finish(Outcome outcome, const char* path, int error)
{
    progress_end();
    const OutcomeText& r = row(outcome);
    if (r.usage) {
        print_usage();
    } else if (r.message != nullptr) {
        std::fputs(message_for_stderr(r, path, error).c_str(), stderr);
    }
    return r.status;
}

void fatal_error(const char* message, std::int32_t code)
{
    std::fputs(message, stderr);
    std::exit(code);
}

void wipe_at_exit(void* p, std::size_t n)
{
    plaintext_at_exit = p;
    plaintext_at_exit_size = n;
}

void fatal_outcome(Outcome outcome, const char* path)
{
    const int error = errno;
    progress_end();
    secure_wipe(plaintext_at_exit, plaintext_at_exit_size);
    secure_wipe_stack();
    const OutcomeText& r = row(outcome);
    fatal_error(message_for_stderr(r, path, error).c_str(), r.status);
}

void store_failed(StoreOutcome outcome, const char* path)
{
    fatal_outcome(store_outcome(outcome), path);
}
