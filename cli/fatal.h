// Every outcome a user can see, and the ways the process ends. The table in
// fatal.cpp spells each outcome's message and status out once. A run's
// outcome travels up to main, which ends the process with finish once every
// object holding a secret is gone; the one exit from deeper down is that of
// the store's whole-file operations, which main points at fail_from_store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cli/command_table.h"
#include "cli/outcome.h"
#include "cli/statuses.h"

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


// The exit status of an outcome.
std::int32_t outcome_status(Outcome outcome);

// The lines of a command over many files, on standard output: one for each
// file, in the order of the files, each written as it is told.
class FileLines {
public:
    // Hold::Yes keeps each line until another FileLines tells it: the line
    // of a file run at once with others, told in the order of the files.
    enum class Hold : bool { No, Yes };
    explicit FileLines(Hold hold = Hold::No) : holding(hold == Hold::Yes) {}

    // file's line: "FILE: " and said, where said is given; else "OK" where
    // end is Success, and otherwise end's message as dec's would spell it
    // (naming end's place, else file). Success, or StdoutWriteFailed when
    // standard output refused the line, which ends the run.
    RunEnd Tell(const char* file, const RunEnd& end, const std::string& said = {});
    // The lines that held kept, told here as if told here, in their order.
    RunEnd Tell(const FileLines& held);
    // The first of the ends told that failed; Success where none did.
    Outcome FirstFailure() const { return first; }

private:
    RunEnd Write(const std::string& line);

    bool holding = false;
    std::string held;
    Outcome first = Outcome::Success;
};

// How the process ends, once the run has: end shown on standard error (its
// message, followed by what it names; or the banner and usage text) and its
// exit status. On a terminal, end's error (an errno value, 0 for none) and a
// line end follow, and the outcome's hint; for a usage error, a line saying
// what was wrong (with end's path as the word it concerns, and the commands'
// words where it lists them) comes first. A run that ended in Success after
// lines told a failure gives that failure's status, and nothing more.
std::int32_t finish(const RunEnd& end, const FileLines& lines, std::span<const Command> commands);

// On a terminal, after enc sealed no data under a password argument that
// names a file: two lines that say so and how a file is sealed. The
// password itself is never shown.
void note_sealed_nothing(const char* container);

// Writes message to standard error as it is (never as a format, no line end
// added) and exits with code through the normal exit. Objects on the callers'
// stacks are not destroyed.
[[noreturn]] void fatal_error(const char* message, std::int32_t code);

// The exit from deep inside a run: wipes the stack below, then fatal_error
// with the outcome's
// message (and path where it names one, and on a terminal error as the
// system's reason) and status.
[[noreturn]] void fatal_outcome(Outcome outcome, const char* path = nullptr, int error = 0);

// The ending of the store's whole-file operations (set_store_failure):
// fatal_outcome with the store's outcome.
[[noreturn]] void fail_from_store(StoreOutcome outcome, const char* path, int error);
