// The program entry: checks the command line, opens the file, keys the
// manager from the password argument, a password source or the terminal
// (cli/keying.cpp), and runs one command flow. Every object that holds a
// secret lives inside run, so that main ends the process only once all of
// them are wiped. Every message and status comes from cli/fatal.cpp.
#include <cstdint>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/fatal.h"
#include "cli/keying.h"
#include "cli/options.h"
#include "cli/password.h"
#include "cli/system.h"
#include "cli/usage.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "system/memory_backing.h"

namespace {

// Whole-string comparison in which only the ASCII letters match their other
// case; no locale is consulted.
bool equals_ignoring_ascii_case(const char* a, const char* b)
{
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

// enc is set once the command word is known: an allocation that fails
// answers that command's allocation outcome.
RunEnd run(int argc, char** argv, bool& enc)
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

    const char* word = argv[options.word];
    const char* path = argv[options.word + 1];
    CryptManager manager;
    bool exact = true; // the password argument holds the characters typed
    if (options.password != nullptr) {
        // The key is the only copy kept; the argument's own bytes are
        // overwritten so the process list no longer shows them.
        const int index = options.word + 2;
        Password held;
        const char* bytes = password_argument_bytes(argv[index], index, held);
        exact = bytes != nullptr;
        if (exact) {
            manager.Init(bytes);
        }
        hide_password_argument(argv[index], index);
    }
    enc = equals_ignoring_ascii_case(word, "enc");
    const bool rekey = equals_ignoring_ascii_case(word, "rekey");
    if (!enc && !rekey && !equals_ignoring_ascii_case(word, "dec")) {
        return {Outcome::Usage, word, 0, UsageProblem::UnknownWord};
    }
    if (!exact) {
        return {Outcome::PasswordNotInCodePage};
    }
    const std::uint64_t budget = options.memory_given ? options.memory : default_memory_budget();
    if (rekey) {
        enc = true; // what runs out of memory last is the sealing
        return run_rekey(manager, options, path, budget);
    }
    if (options.HasNewSource()) {
        return {Outcome::Usage, word, 0, UsageProblem::NewSourceNotRekey};
    }
    if (enc && options.output != nullptr) {
        return {Outcome::Usage, options.output, 0, UsageProblem::OutputForEnc};
    }
    // The file first: a target that cannot be created, or a container that
    // cannot be read, ends the run before standard input is read or a
    // password asked for.
    // "-" is standard output for enc, standard input for dec ("./-" names a
    // file of that name). Without --force, enc replaces only containers,
    // empty files and names that do not exist yet.
    CryptFile target;
    ContainerSource source;
    const bool standard = std::strcmp(path, "-") == 0;
    if (enc && standard && standard_output_is_terminal()) {
        return {Outcome::Usage, path, 0, UsageProblem::ContainerToTerminal};
    }
    StoreOutcome open = StoreOutcome::Ok;
    if (enc) {
        open = standard ? CryptManager::OpenStandardTarget(target)
                        : CryptManager::OpenTarget(target, path, !options.force);
    } else {
        open = standard ? CryptManager::OpenStandardContainer(source, path) : CryptManager::OpenContainer(source, path);
    }
    const Outcome opened = store_outcome(open);
    if (opened != Outcome::Success) {
        return {opened, path, enc ? target.Error() : source.file.Error()};
    }
    // dec --output: a file of its own, staged beside it like enc's
    // container, and never the container itself.
    CryptFile output;
    if (!enc && options.output != nullptr) {
        switch (same_file(path, options.output)) {
        case FileMatch::Different:
            break;
        case FileMatch::Same:
            return {Outcome::Usage, options.output, 0, UsageProblem::OutputIsContainer};
        case FileMatch::CannotTell:
            // Nothing that holds data is risked on a guess.
            return {Outcome::Usage, options.output, 0, UsageProblem::OutputUnknown};
        }
        const Outcome made = store_outcome(CryptManager::OpenOutput(output, options.output, options.force));
        if (made != Outcome::Success) {
            return {made, options.output, output.Error()};
        }
    }
    if (options.HasSource()) {
        const char* named = nullptr;
        int error = 0;
        const Outcome keyed = key_from_source(manager, options, named, error);
        if (keyed != Outcome::Success) {
            return {keyed, named, error};
        }
    } else if (options.password == nullptr) {
        const Outcome keyed = key_from_terminal(manager, enc);
        if (keyed != Outcome::Success) {
            return {keyed};
        }
    }
    if (enc && standard_input_is_terminal()) {
        announce_typed_input();
    }
    progress_start(options.progress);
    FlowPlan plan;
    plan.path = path;
    plan.budget = budget;
    plan.output = options.output;
    return enc ? run_enc(manager, target, plan)
               : run_dec(manager, source, plan, options.output != nullptr ? &output : nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    // Whatever is thrown below (no memory for a string or a vector, no
    // thread where one was needed) has unwound through the destructors that
    // wipe secrets and remove a staging file by the time it lands here.
    bool enc = false;
    RunEnd end{Outcome::Success};
    try {
        end = run(argc, argv, enc);
    } catch (const std::exception&) {
        end = {enc ? Outcome::EncAllocFailed : Outcome::DecAllocFailed};
    }
    secure_wipe_stack(); // what the run's deeper calls left behind
    return finish(end.outcome, end.place.empty() ? end.path : end.place.c_str(), end.error, end.problem);
}
