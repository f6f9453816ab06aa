// The two command flows. Each takes a keyed manager and returns the exit
// status of a run that succeeded; failures end the process inside.
#pragma once

#include <cstdint>

class CryptManager;

// Seals all of standard input into the container at path.
std::int32_t run_enc(CryptManager& manager, const char* path);
// Writes the verified data of the container at path to standard output.
std::int32_t run_dec(CryptManager& manager, const char* path);
