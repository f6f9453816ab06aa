// The commands as one table: a row per command word, with what the command
// opens, how it asks for its password, which options it takes and the flow
// that runs it. The entry (cli/main.cpp) finds the row for the word and
// runs it; the usage checks read the row; a new command is a new row.
#pragma once

#include <cstdint>
#include <span>

#include "cli/outcome.h"

class CryptManager;
struct Options;

// What a run of a command is given: the keyed manager (or not yet keyed
// where the password comes later), the options, the file as given and the
// memory budget.
using CommandFlow = RunEnd (*)(CryptManager& manager, const Options& options, const char* path,
                               std::uint64_t budget);

struct Command {
    const char* word;           // matched in either case of its ASCII letters
    bool writes_container;      // the file is a container to create or replace (else one to read)
    bool asks_twice;            // the terminal asks for the password twice: it makes a new container
    bool takes_output;          // --output FILE
    bool takes_input;           // --input FILE
    bool takes_new_password;    // the --new-password-* options
    bool takes_password_word;   // a password argument after the file
    bool takes_stream;          // "-" names a standard stream
    bool files_only;            // every word after the command word is a file
    Outcome out_of_memory;      // what an allocation that fails in the flow answers
    CommandFlow run;
};

// The row of word; null where it names no command.
const Command* find_command(const char* word);

// Every row, in the order the messages list the commands.
std::span<const Command> command_table();

// What the command line asks of this command that it does not take, and the
// word concerned; Success where nothing. path is the file as given.
RunEnd check_usage(const Command& command, const Options& options, const char* path);
