/*
 * Finds the row for a command word and tests a parsed command line against it before any flow
 * runs. find_command returns a pointer into the constant table, and check_usage compares that
 * row's flags with the options and the path. The flows are stored as function pointers and are not
 * called here. The table lives as long as the process, so row pointers and the span stay valid.
 */
#include "cli/command_table.h"

#include <cstring>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/process_io.h"

namespace {

// Designated initialisers must follow the order in which Command declares its members, so a new
// column goes at the matching place in each row.
constexpr Command COMMANDS[] = {
    {.word = "enc",
     .writes_container = true,
     .takes_input = true,
     .takes_password_word = true,
     .takes_stream = true,
     .reads_password = true,
     .out_of_memory = Outcome::EncAllocFailed,
     .run = run_enc},
    {.word = "dec",
     .takes_output = true,
     .takes_password_word = true,
     .takes_stream = true,
     .reads_password = true,
     .out_of_memory = Outcome::DecAllocFailed,
     .run = run_dec},
    // What runs out of memory last in rekey is the sealing.
    {.word = "rekey",
     .writes_container = true,
     .takes_new_password = true,
     .reads_password = true,
     .out_of_memory = Outcome::EncAllocFailed,
     .run = run_rekey},
    {.word = "check",
     .takes_stream = true,
     .reads_password = true,
     .each_file = true,
     .files_at_once = true,
     .out_of_memory = Outcome::DecAllocFailed,
     .run = run_check},
    {.word = "salvage",
     .takes_output = true,
     .needs_output = true,
     .takes_password_word = true,
     .takes_stream = true,
     .reads_password = true,
     .out_of_memory = Outcome::DecAllocFailed,
     .run = run_salvage},
    {.word = "info",
     .takes_stream = true,
     .each_file = true,
     .out_of_memory = Outcome::DecAllocFailed,
     .run = run_info},
};

// Whole-string comparison in which only the ASCII letters match their other
// case; no locale is consulted.
bool equals_ignoring_ascii_case(const char* a, const char* b)
{
    // The mismatch test comes before the end test, so neither string is read past its terminator:
    // "en" against "enc" stops at the third byte, '\0' against 'c'.
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(*a);
        auto y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
        if (x == '\0') {
            return true;
        }
    }
}

} // namespace

const Command* find_command(const char* word)
{
    // By reference, so that the address returned is the row's own and not that of a loop copy.
    for (const Command& command : COMMANDS) {
        if (equals_ignoring_ascii_case(word, command.word)) {
            return &command;
        }
    }
    return nullptr;
}

std::span<const Command> command_table()
{
    return COMMANDS;
}

// The first mismatch wins, so the order of the tests decides what the user is told. The result
// borrows its word from the row, the options or path.
RunEnd check_usage(const Command& command, const Options& options, const char* path)
{
    if (!command.reads_password && (options.HasSource() || options.password != nullptr)) {
        return {Outcome::Usage, command.word, 0, UsageProblem::PasswordNotTaken};
    }
    if (!command.takes_new_password && options.HasNewSource()) {
        return {Outcome::Usage, command.word, 0, UsageProblem::NewPasswordNotTaken};
    }
    if (!command.takes_password_word && options.password != nullptr) {
        return {Outcome::Usage, options.password, 0, UsageProblem::PasswordWordNotTaken};
    }
    if (!command.takes_output && options.output != nullptr) {
        return {Outcome::Usage, command.word, 0, UsageProblem::OutputNotTaken};
    }
    // run_salvage uses options.output without testing it for null, so it relies on this check
    // having passed.
    if (command.needs_output && options.output == nullptr) {
        return {Outcome::Usage, command.word, 0, UsageProblem::OutputNeeded};
    }
    if (!command.takes_input && options.input != nullptr) {
        return {Outcome::Usage, command.word, 0, UsageProblem::InputNotTaken};
    }
    const bool standard = std::strcmp(path, "-") == 0;
    if (!command.takes_stream && standard) {
        return {Outcome::Usage, path, 0, UsageProblem::StreamNotTaken};
    }
    // A container is bytes no terminal can show.
    if (command.writes_container && standard && standard_output_is_terminal()) {
        return {Outcome::Usage, path, 0, UsageProblem::ContainerToTerminal};
    }
    return {Outcome::Success};
}
