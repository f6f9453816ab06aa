// The commands as one table: a row per command word, with what the command
// opens, which options and words it takes, what running out of memory in it
// answers, and the flow that runs it. The entry (cli/main.cpp) finds the row
// for the word and runs its flow, once for each file where the row says so;
// the usage checks read the row; a new command is a new row and its flow.
#pragma once

#include <cstdint>
#include <span>

#include "cli/outcome.h"

class CryptManager;
class FileLines;
struct Options;

// What a run of a command's flow is given: the manager (keyed from the
// password argument, or not yet where the password comes later), the
// options, the file it works on as given, the memory budget, and the lines
// where a command over many files tells each file's result; beside_others
// where other files are read at once beside this one, each on a thread of
// its own.
struct CommandRun {
    CryptManager& manager;
    const Options& options;
    const char* file;
    std::uint64_t budget;
    FileLines& lines;
    bool beside_others = false;
};
using CommandFlow = RunEnd (*)(const CommandRun& run);

// A row names its columns; what a row leaves out is false.
struct Command {
    const char* word = nullptr;       // matched in either case of its ASCII letters
    bool writes_container = false;    // the file is a container to create or replace (else one to read)
    bool takes_output = false;        // --output FILE
    bool needs_output = false;        // --output FILE, a regular file, is where the data goes, and the only place
    bool takes_input = false;         // --input FILE
    bool takes_new_password = false;  // the --new-password-* options
    bool takes_password_word = false; // a password argument after the file
    bool takes_stream = false;        // "-" names a standard stream
    bool reads_password = false;      // the flow keys the manager: a password is given or asked for
    // Every word after the command word is a file, and the flow runs for
    // each in turn, telling its result on a line of its own.
    bool each_file = false;
    // Of those, the files are run at once, as many as the cores and the
    // memory budget allow, once the manager is keyed.
    bool files_at_once = false;
    Outcome out_of_memory = Outcome::DecAllocFailed; // what an allocation that fails in the flow answers
    CommandFlow run = nullptr;
};

// The row of word; null where it names no command.
const Command* find_command(const char* word);

// Every row, in the order the messages list the commands.
std::span<const Command> command_table();

// What the command line asks of this command that it does not take, and the
// word concerned; Success where nothing. path is the file as given.
RunEnd check_usage(const Command& command, const Options& options, const char* path);
