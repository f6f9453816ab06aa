// The program entry: checks the command line, keys the manager from the
// password argument, finds the command's row in the table
// (cli/command_table.h) and runs its flow, once for each file where the row
// says so; a flow opens its file and keys the manager from a password source
// or the terminal where no argument did.
// Every object that holds a secret lives inside run, so that main ends the
// process only once all of them are wiped. Every message and status comes
// from cli/fatal.cpp.
#include <cstdint>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/fatal.h"
#include "cli/file_runs.h"
#include "cli/keying.h"
#include "cli/options.h"
#include "cli/password.h"
#include "cli/process_io.h"
#include "cli/usage.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "system/memory_backing.h"

namespace {

// out_of_memory is set once the command is known: an allocation that fails
// answers that command's allocation outcome. lines takes the lines of a
// command over many files.
RunEnd run(int argc, char** argv, Outcome& out_of_memory, FileLines& lines)
{
    argv = program_arguments(argc, argv);
    Options options;
    const Outcome parsed = parse_options(argc, argv, options);
    switch (options.action) {
    case Options::Action::Usage:
        return {parsed, options.problem_word, 0, options.problem};
    case Options::Action::Help:
        print_help();
        return {Outcome::Success};
    case Options::Action::Version:
        print_version();
        return {Outcome::Success};
    case Options::Action::Run:
        break;
    }

    const char* word = argv[options.command_at];
    const Command* command = find_command(word);
    if (take_words(argv, command != nullptr && command->each_file, options) != Outcome::Success) {
        return {Outcome::Usage, options.problem_word, 0, options.problem};
    }
    const char* path = argv[options.positional[1]];
    CryptManager manager;
    bool exact = true; // the password argument holds the characters typed
    if (options.password != nullptr) {
        // The key is the only copy kept; the argument's own bytes are
        // overwritten so the process list no longer shows them.
        const int index = options.password_index;
        Password held;
        const char* bytes = password_argument_bytes(argv[index], index, held);
        exact = bytes != nullptr;
        if (exact) {
            manager.Init(bytes);
        }
        // enc's password argument that names a file was likely meant as the
        // data (told once the container turns out empty).
        options.password_names_file = command != nullptr && command->takes_input && names_a_file(argv[index]);
        hide_password_argument(argv[index], index);
    }
    if (command == nullptr) {
        return {Outcome::Usage, word, 0, UsageProblem::UnknownWord};
    }
    out_of_memory = command->out_of_memory;
    if (!exact) {
        return {Outcome::PasswordNotInCodePage};
    }
    if (RunEnd refused = check_usage(*command, options, path); refused.outcome != Outcome::Success) {
        return refused;
    }
    const std::uint64_t budget = options.memory_given ? options.memory : default_memory_budget();
    // The flow once for the file, or for each file.
    std::vector<const char*> files;
    const std::size_t count = command->each_file ? options.positional.size() - 1 : 1;
    for (std::size_t k = 1; k <= count; ++k) {
        files.push_back(argv[options.positional[k]]);
    }
    return run_files(*command, manager, options, files, budget, lines);
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    set_store_failure(fail_from_store);
    // Whatever is thrown below (no memory for a string or a vector, no
    // thread where one was needed) has unwound through the destructors that
    // wipe secrets and remove a staging file by the time it lands here.
    Outcome out_of_memory = Outcome::DecAllocFailed;
    FileLines lines;
    RunEnd end{Outcome::Success};
    try {
        end = run(argc, argv, out_of_memory, lines);
    } catch (const std::exception&) {
        end = {out_of_memory};
    }
    secure_wipe_stack(); // what the run's deeper calls left behind
    return finish(end, lines, command_table());
}
