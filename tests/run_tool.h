// Runs the built Sealwright as a user would: arguments, standard input, a
// working directory, and optionally a file-size limit or an unprivileged
// user; collects standard output, standard error and the exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/files.h"

struct RunSpec {
    std::string program;                // what to run; empty: the built Sealwright
    std::vector<std::string> args;      // after the program name
    std::optional<Bytes> input;         // standard input; none: /dev/null
    bool input_through_pipe = false;    // a pipe rather than a regular file
    std::string stdin_path;             // open this as standard input instead
    std::string stdout_path;            // send standard output here instead
    std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; 0: none
    std::uint64_t address_space_limit = 0; // RLIMIT_AS in bytes; 0: none
    std::vector<std::string> env;       // NAME=value entries added to the environment
    bool as_nobody = false;             // drop root to an unprivileged user first
    std::filesystem::path cwd;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when a signal ended the run
    int signal = 0;   // the signal that ended it, if any
    Bytes out;
    std::string err;
};

RunResult RunTool(const RunSpec& spec);

// The path of the built Sealwright.
std::string ToolPath();


