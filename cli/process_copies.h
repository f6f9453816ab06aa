// Windows: every copy of its command line and its environment that the
// process holds. The system keeps one of each, which other processes of the
// user can read (the command line as GetCommandLineW gives it, with its
// narrow copy from GetCommandLineA); every C runtime loaded in the process
// keeps its own (a program and the libraries it loads can bring more than
// one).
#pragma once

#include <vector>

// The environment block the system keeps for the process: NAME=VALUE
// strings, each ended by a nul, the block by a second one.
wchar_t* system_environment_block();

// What one C runtime holds: its copies of the two lines, the words it split
// them into, and its tables of the environment (each null where it keeps
// none).
struct RuntimeCopies {
    char* narrow_line = nullptr;
    wchar_t* wide_line = nullptr;
    int argc = 0;
    char** narrow_argv = nullptr;
    wchar_t** wide_argv = nullptr;
    char** narrow_environments[2] = {};
    wchar_t** wide_environments[2] = {};
};

// Each module loaded in the process that is a C runtime (it exports
// _acmdln, as a variable or through __p__acmdln), with its copies.
std::vector<RuntimeCopies> loaded_runtimes();
