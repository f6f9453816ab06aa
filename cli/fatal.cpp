// The table of every message and exit status, and the ways out: the only
// code that writes a message to standard error.
#include "cli/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "cli/progress.h"
#include "cli/process_io.h"

#include "cli/usage.h"
#include "crypto/wipe.h"
#include "store/common/outcome.h"

namespace {

// The columns after the message are: path appended, usage text printed, system reason added, and
// an optional hint. Where a path is appended it follows the message directly, so such messages end
// in a blank. Outcomes may share a message and a status and differ in the hint alone:
// InvalidPassword and DamageLikely both give 103 and "Invalid Password", and a terminal shows
// which it was.
constexpr OutcomeText OUTCOMES[] = {
    {Outcome::Success, 0, nullptr, false, false, false},
    {Outcome::Help, 0, nullptr, false, true, false},
    {Outcome::Usage, 2, nullptr, false, true, false},
    {Outcome::DecOpenFailed, 101, "CryptManager::LoadAndDecrypt : Open File failed ", true, false, true},
    {Outcome::DecNotContainer, 101, "CryptManager::LoadAndDecrypt : Not a container ", true, false, false},
    {Outcome::DecCutShort, 101, "CryptManager::LoadAndDecrypt : Not a container ", true, false, false,
     "Sealwright: it is shorter than its header says: cut short, as by a copy or a download that did not finish."},
    {Outcome::DecReadFailed, 101, "CryptManager::LoadAndDecrypt : Read failed ", true, false, true},
    {Outcome::EncAllocFailed, 102, "CryptManager::EncryptAndStore memory allocation failed", false, false, false},
    {Outcome::DecAllocFailed, 102, "CryptManager::LoadAndDecrypt memory allocation failed", false, false, false},
    {Outcome::InputAllocFailed, 102, "read_all_stdin : memory allocation failed", false, false, false},
    {Outcome::InvalidPassword, 103, "Invalid Password", false, false, false,
     "Sealwright: a wrong password, or the data was changed after it was sealed; this container cannot tell which."},
    {Outcome::WrongPasswordLikely, 103, "Invalid Password", false, false, false,
     "Sealwright: most likely a wrong password (else the container was changed at its very end after it was sealed)."},
    {Outcome::DamageLikely, 103, "Invalid Password", false, false, false,
     "Sealwright: the container was changed after it was sealed (a disk, a copy or a hand damaged it); the password "
     "is most likely right."},
    {Outcome::OldPasswordOrDamage, 103, "Invalid Password", false, false, false,
     "Sealwright: the old password does not open this container (or its data was changed after it was sealed); "
     "nothing was asked for the new one, and the file is as it was."},
    {Outcome::OldPasswordLikelyWrong, 103, "Invalid Password", false, false, false,
     "Sealwright: most likely a wrong old password; nothing was asked for the new one, and the file is as it was."},
    {Outcome::EncEncryptFailed, 104, "CryptManager::EncryptAndStore : Encrypt failed", false, false, false},
    {Outcome::EncOpenFailed, 105, "CryptManager::EncryptAndStore : Open File failed ", true, false, true},
    {Outcome::EncWriteFailed, 106, "CryptManager::EncryptAndStore write failed", false, false, true},
    {Outcome::InputReadFailed, 107, "read_all_stdin : read failed", false, false, true},
    {Outcome::InputTooLarge, 107, "read_all_stdin : input too large", false, false, false,
     "Sealwright: a container holds at most 2,147,483,615 bytes of data; split the data into parts (split -b 2000M) "
     "and seal each part."},
    {Outcome::InputFileTooLarge, 107,
     "Sealwright : the input file holds more data than a container can (2,147,483,615 bytes): ", true, false, false,
     "Sealwright: split it into parts (split -b 2000M %s %s.part.) and seal each part."},
    {Outcome::InputOpenFailed, 107, "Sealwright : cannot read the input file ", true, false, true},
    {Outcome::InputFileChanged, 107,
     "Sealwright : the input file changed while it was read twice; the target is untouched: ", true, false, false},
    {Outcome::StdinChanged, 107,
     "Sealwright : standard input changed while it was read twice; the target is untouched", false, false, false},
    {Outcome::StdoutWriteFailed, 108, "Sealwright : write to standard output failed", false, false, true},
    {Outcome::OutputOpenFailed, 105, "Sealwright : cannot create the output file ", true, false, true},
    {Outcome::OutputWriteFailed, 106, "Sealwright : writing the output file failed", false, false, true},
    {Outcome::OutputRefused, 110, "Sealwright : not replacing a file that holds data (--force does): ", true, false,
     false},
    {Outcome::TargetReplaced, 112,
     "Sealwright : another process replaced or created the file meanwhile; it is left as that process made it: ", true,
     false, false},
    {Outcome::TargetChanged, 112,
     "Sealwright : another process wrote the container while rekey ran; it is left as that process made it: ", true,
     false, false},
    {Outcome::ContainerChanged, 112,
     "Sealwright : another process wrote the container while it was read; nothing that was not verified was "
     "written: ",
     true, false, false},
    {Outcome::LockFileStays, 112,
     "Sealwright : another run's lock file (the file's name with .lock added) stayed beside the file; it is left as "
     "it was: ",
     true, false, false,
     "Sealwright: where file locks are refused, runs take turns through %s.lock; if no run is writing the file, "
     "remove it and run again."},
    {Outcome::Salvaged, 113,
     "Sealwright : NOT verified: the container is damaged (its digest does not match; the password is right), and "
     "what it holds was written anyway: ",
     true, false, false,
     "Sealwright: a damaged byte spoils the 16 bytes around it; the rest is the data as sealed. Nothing vouches for "
     "any of it: compare it with what you know before you rely on it."},
    {Outcome::SalvagedUnsure, 113,
     "Sealwright : NOT verified: the container is damaged or cut short, or the password is wrong (it cannot tell "
     "which), and what it holds was written anyway: ",
     true, false, false,
     "Sealwright: this container cannot tell a wrong password from damage; under a wrong password every byte is "
     "noise. Nothing vouches for any of it."},
    {Outcome::NoRandomBytes, 104, "Sealwright : no random bytes from the system to check the container read twice",
     false, false, false},
    {Outcome::NotAFile, 2, "Sealwright : rekey changes a container file in place, and this is not a regular file: ",
     true, false, false},
    {Outcome::NoTerminal, 109, "Sealwright : no terminal to read the password from", false, false, false,
     "Sealwright: without a terminal, give it with --password-file, --password-fd or --password-env."},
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
    {Outcome::EncNotContainer, 110, "Sealwright : not replacing a file that is not a container (--force does): ", true,
     false, false, "Sealwright: to seal it, give the container a name of its own: Sealwright enc %s.bf < %s"},
    {Outcome::TemporaryFailed, 111, "Sealwright : the temporary file for data beyond the memory budget failed in ", true,
     false, true,
     "Sealwright: TMPDIR names where it goes, and --memory how much data is held in memory instead."},
    {Outcome::TemporaryChanged, 111,
     "Sealwright : the temporary file for data beyond the memory budget was changed by another process or the disk in ",
     true, false, false,
     "Sealwright: nothing that was not verified was written; TMPDIR names a place only you can write."},
};

// Every status of the table above, as the help sums it up.
constexpr StatusText STATUSES[] = {
    {0, "success, or this help or the usage text asked for"},
    {2, "a command line that is not understood, or rekey of what is not a regular file"},
    {101, "dec, check, rekey: the container cannot be opened or read, or is not a container"},
    {102, "not enough memory, or more data than a container holds"},
    {103, "dec, check, rekey: a wrong password or a damaged container"},
    {104, "no random bytes from the system"},
    {105, "enc: the container cannot be created; dec: the --output file cannot be"},
    {106, "enc: writing the container, or putting it in place, failed; dec: the same for the --output file"},
    {107, "enc: its input cannot be read, is too long, or changed while it was read"},
    {108, "dec: writing standard output failed"},
    {109, "no password: no terminal, a mismatch, or a source that cannot be read"},
    {110, "enc: the file is not a container, or dec: the --output file holds data, and --force was not given"},
    {111, "the temporary file for data beyond the memory budget cannot be made or written, or changed"},
    {112, "another process replaced or wrote the file meanwhile, or another run's lock file stayed; the file is "
          "left as that process made it"},
    {113, "salvage: the data was written without being verified (a damaged or cut container)"},
};

// A linear search that returns a reference into the static table, so callers may keep it. An
// enumerator added without a row ends the process here as soon as it is looked up.
const OutcomeText& row(Outcome outcome)
{
    for (const auto& r : OUTCOMES) {
        if (r.outcome == outcome) {
            return r;
        }
    }
    std::abort(); // every enumerator has a row
}

// The message as the table spells it, path following where it names one.
std::string table_text(const OutcomeText& r, const char* path)
{
    // Success, Help and Usage have a null message, and a std::string must not be built from null;
    // they come out as empty text.
    std::string text = r.message != nullptr ? r.message : "";
    if (r.names_path && path != nullptr) {
        text += path;
    }
    return text;
}

// The table's text. For a person at a terminal, the system's reason follows
// where there is one, and a line end; scripts and stored expectations,
// reading a pipe or a file, get the table's bytes.
std::string message_for_stderr(const OutcomeText& r, const char* path, int error)
{
    std::string message = table_text(r, path);
    // Everything inside this test is extra for a person. A pipe or a file gets the bytes of
    // table_text unchanged, without even a line end, so wording added here does not disturb
    // scripts.
    if (standard_error_is_terminal()) {
        // Both are needed: the row says that a system error can explain the outcome, and a nonzero
        // error says that one was recorded. With error 0 the reason is left out, since strerror
        // would give a meaningless text.
        if (r.system_reason && error != 0) {
            message += ": ";
            message += std::strerror(error);
        }
        message += "\n";
        if (r.hint != nullptr) {
            // The hint's %s is the path the message names.
            for (const char* h = r.hint; *h != '\0'; ++h) {
                // Replaced by hand and not by a printf call, so a '%' inside the path is copied as
                // it stands. Reading h[1] stays in bounds because h[0] is not the terminator. With
                // notes.txt, "%s.bf < %s" becomes "notes.txt.bf < notes.txt".
                if (h[0] == '%' && h[1] == 's') {
                    message += path != nullptr ? path : "";
                    // Steps over the 's'; the loop's own increment then moves on to the next
                    // character.
                    ++h;
                } else {
                    message += *h;
                }
            }
            message += "\n";
        }
    }
    return message;
}

// The table's bytes alone, put together by stdio: what a message comes to
// when there is no memory to compose it.
void show_plainly(const OutcomeText& r, const char* path)
{
    // The pieces go to stdio one by one and no std::string is built here, because the callers
    // arrive after composing one has thrown. The price is that the system's reason, the hint and
    // the usage problem's line are left out.
    if (r.usage) {
        print_usage();
    } else if (r.message != nullptr) {
        std::fputs(r.message, stderr);
        if (r.names_path && path != nullptr) {
            std::fputs(path, stderr);
        }
    }
    if (standard_error_is_terminal()) {
        std::fputs("\n", stderr);
    }
}

} // namespace

std::span<const OutcomeText> outcome_table()
{
    return OUTCOMES;
}

// OUTCOMES and STATUSES are separate arrays, so a row that brings in a new status needs an entry
// in STATUSES as well for the help to list it.
std::span<const StatusText> status_table()
{
    return STATUSES;
}

// Several outcomes can lead to one status, so the way back is not possible: 103 stands for five
// rows, from InvalidPassword to OldPasswordLikelyWrong.
std::int32_t outcome_status(Outcome outcome)
{
    return row(outcome).status;
}

// Reports how the run ended and returns the status, leaving the exit to the caller; fatal_outcome,
// by contrast, exits on the spot. A Success row has neither usage nor a message, so it prints
// nothing and returns 0.
std::int32_t finish(const RunEnd& end, const FileLines& lines, std::span<const Command> commands)
{
    // run_enc, run_dec and run_salvage return with the meter still started, so it has to end
    // before any message is written.
    progress_end();
    // FileLines::Tell answers Success even for a file that failed, as long as its line could be
    // written, so the failure is picked up here. If the second of three files gave
    // InvalidPassword, the status is 103 with no further message. A failure in end itself, such as
    // StdoutWriteFailed, goes first and skips this branch.
    if (end.outcome == Outcome::Success && lines.FirstFailure() != Outcome::Success) {
        return row(lines.FirstFailure()).status; // its line has told it
    }
    // A name set by the store or a flow replaces the path. The pointer borrows from end, which
    // outlives its use here.
    const char* path = end.named.empty() ? end.path : end.named.c_str();
    const UsageProblem problem = end.problem;
    const int error = end.error;
    const OutcomeText& r = row(end.outcome);
    const bool terminal = standard_error_is_terminal();
    // Composing the texts can throw when memory runs out. The handler keeps that from escaping, so
    // the run still ends with its proper status.
    try {
        if (r.usage) {
            // Away from a terminal this line is empty, and the usage text goes out with nothing
            // before it.
            const std::string line = terminal ? to_system_text(problem_line(problem, path, commands)) : std::string();
            std::fputs(line.c_str(), stderr);
            print_usage();
            if (terminal) {
                std::fputs("\n", stderr);
            }
        } else if (r.message != nullptr) {
            // The whole text is composed and converted before fputs is called, so if that throws,
            // nothing has been written yet and show_plainly does not repeat part of a message.
            std::fputs(to_system_text(message_for_stderr(r, path, error)).c_str(), stderr);
        }
    } catch (const std::exception&) {
        show_plainly(r, path);
    }
    return r.status;
}

void note_sealed_nothing(const char* container)
{
    // The note is advice beside a successful run, so scripts that capture standard error get no
    // unexpected bytes from it.
    if (!standard_error_is_terminal()) {
        return;
    }
    // run_enc does not end the meter it started before it calls this.
    progress_end();
    const std::string text = "Sealwright: the container holds no data: standard input was empty.\n"
                             "Sealwright: the password argument is the name of a file; to seal a file, name it "
                             "with -i: Sealwright enc " +
                             std::string(container) + " -i FILE\n";
    std::fputs(to_system_text(text).c_str(), stderr);
}

// The text told is said if given, else "OK" for Success, else the table's message without reason
// or hint. said wins even on failure: run_info passes its own wording with DecCutShort, and the
// outcome still counts. The result tells whether the line was written, not how the file fared.
RunEnd FileLines::Tell(const char* file, const RunEnd& end, const std::string& said)
{
    // The name inside the message may be the one the store gave, while the line still begins with
    // the file as the user typed it.
    const char* named = end.named.empty() ? file : end.named.c_str();
    // In the system's text, as every message is: a name spelled as dec's
    // message for the same file spells it.
    const std::string told = !said.empty()                      ? said
                             : end.outcome == Outcome::Success ? std::string("OK")
                                                               : table_text(row(end.outcome), named);
    const std::string line = to_system_text(std::string(file) + ": " + told + "\n");
    // Noted before the line is held or written, so the outcome counts either way. The first
    // failure stays: InvalidPassword followed by DecOpenFailed leaves 103 as the status, not 101.
    if (end.outcome != Outcome::Success && first == Outcome::Success) {
        first = end.outcome;
    }
    // While holding, nothing reaches standard output. The text and the first failure come out when
    // this object is passed to the other Tell, and Success is right because no write has been
    // tried that could fail.
    if (holding) {
        held += line;
        return {Outcome::Success};
    }
    return Write(line);
}

// Adds the held lines and first failure of another FileLines to this one. The order of these calls
// fixes both the order of the output and which failure gives the status, so callers must merge in
// the order the files should appear.
RunEnd FileLines::Tell(const FileLines& lines)
{
    if (lines.first != Outcome::Success && first == Outcome::Success) {
        first = lines.first;
    }
    if (holding) {
        held += lines.held;
        return {Outcome::Success};
    }
    return Write(lines.held);
}

RunEnd FileLines::Write(const std::string& line)
{
    // Empty text is skipped, as when the merged object held no lines. errno is read directly after
    // the failed write, before another call can change it, and the path is null because the
    // StdoutWriteFailed row names none.
    if (!line.empty() && !write_standard_output(line.data(), line.size())) {
        return {Outcome::StdoutWriteFailed, nullptr, errno};
    }
    return {Outcome::Success};
}

// std::exit flushes stdio and runs static destructors, but does not unwind the stack: no
// destructor of a local object in any caller runs. message must not be null.
void fatal_error(const char* message, std::int32_t code)
{
    std::fputs(message, stderr);
    std::exit(code);
}

// Does not return: both the normal path and the handler end in std::exit with the row's status.
void fatal_outcome(Outcome outcome, const char* path, int error)
{
    progress_end();
    // Must come before the exit, which leaves the callers' frames without running their
    // destructors.
    secure_wipe_stack();
    const OutcomeText& r = row(outcome);
    try {
        // The argument is complete before fatal_error starts, so an exception can come only from
        // composing it, with nothing printed so far. The handler then writes the plain form and
        // exits with the same status.
        fatal_error(to_system_text(message_for_stderr(r, path, error)).c_str(), r.status);
    } catch (const std::exception&) {
        show_plainly(r, path);
        std::exit(r.status);
    }
}

// Translates the store's outcome into the front end's and ends the process as fatal_outcome does,
// so code after a call to it is not reached.
void fail_from_store(StoreOutcome outcome, const char* path, int error)
{
    fatal_outcome(store_outcome(outcome), path, error);
}
