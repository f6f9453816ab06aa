// The two command flows. Each takes a keyed manager and what main has
// already opened, and answers how the run went; a failure inside the
// store's in-memory operations ends the process there, once the store's
// secrets and the flow's plaintext are wiped. The store chooses the route
// for the data (store/crypt_manager.h): held in memory within the budget,
// through a temporary file or read twice beyond it.
#pragma once

#include <cstdint>

#include "cli/fatal.h"
#include "cli/options.h"

class CryptFile;
class CryptManager;
struct ContainerSource;

// What a flow needs to know besides what main opened.
struct FlowPlan {
    const char* path = nullptr; // the file as given ("-" for a standard stream)
    std::uint64_t budget = 0;   // the most data held in memory
    const char* output = nullptr; // dec --output's file as given, for its messages
};

// Seals all of standard input into the opened target.
RunEnd run_enc(CryptManager& manager, CryptFile& target, const FlowPlan& plan);
// Writes the verified data of the opened container to standard output, or
// into output where given, which is put in place once it holds all of it.
RunEnd run_dec(CryptManager& manager, ContainerSource& source, const FlowPlan& plan, CryptFile* output = nullptr);

// rekey: the container at path opened under the old password (old, keyed
// from the argument where one was given; else from the options' source or
// the terminal) and sealed under a new one into the same file, which keeps
// its old container on any failure. budget is the most data held in memory.
RunEnd run_rekey(CryptManager& old, const Options& options, const char* path, std::uint64_t budget);
