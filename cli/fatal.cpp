// The table of every message and exit status, and the fatal reporter: the
// only code that writes a message to standard error.
#include "cli/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct OutcomeRow {
    Outcome outcome;
    std::int32_t status;
    const char* message; // null: the banner and usage text instead
    bool names_path;
};

constexpr OutcomeRow OUTCOMES[] = {
    {Outcome::Help, 0, nullptr, false},
    {Outcome::Usage, 2, nullptr, false},
    {Outcome::DecOpenFailed, 101, "CryptManager::LoadAndDecrypt : Open File failed ", true},
    {Outcome::DecNotContainer, 101, "CryptManager::LoadAndDecrypt : Not a container ", true},
    {Outcome::DecReadFailed, 101, "CryptManager::LoadAndDecrypt : Read failed ", true},
    {Outcome::EncAllocFailed, 102, "CryptManager::EncryptAndStore memory allocation failed", false},
    {Outcome::DecAllocFailed, 102, "CryptManager::LoadAndDecrypt memory allocation failed", false},
    {Outcome::StdinAllocFailed, 102, "read_all_stdin : memory allocation failed", false},
    {Outcome::InvalidPassword, 103, "Invalid Password", false},
    {Outcome::EncEncryptFailed, 104, "CryptManager::EncryptAndStore : Encrypt failed", false},
    {Outcome::EncOpenFailed, 105, "CryptManager::EncryptAndStore : Open File failed ", true},
    {Outcome::EncWriteFailed, 106, "CryptManager::EncryptAndStore write failed", false},
    {Outcome::StdinReadFailed, 107, "read_all_stdin : read failed", false},
    {Outcome::StdinTooLarge, 107, "read_all_stdin : input too large", false},
    {Outcome::StdoutWriteFailed, 108, "Sealwright : write to standard output failed", false},
    {Outcome::NoTerminal, 109, "Sealwright : no terminal to read the password from", false},
    {Outcome::PasswordMismatch, 109, "Sealwright : passwords do not match", false},
    {Outcome::NoPassword, 109, "Sealwright : no password entered", false},
};

const OutcomeRow& row(Outcome outcome)
{
    for (const auto& r : OUTCOMES) {
        if (r.outcome == outcome) {
            return r;
        }
    }
    std::abort(); // every enumerator has a row
}

} // namespace

std::int32_t outcome_status(Outcome outcome)
{
    return row(outcome).status;
}

void fatal_error(const char* message, std::int32_t code)
{
    std::fputs(message, stderr);
    std::exit(code);
}

void fatal_outcome(Outcome outcome, const char* path)
{
    const OutcomeRow& r = row(outcome);
    std::string message = r.message != nullptr ? r.message : "";
    if (r.names_path && path != nullptr) {
        message += path;
    }
    fatal_error(message.c_str(), r.status);
}
