// The two command flows. Each takes a keyed manager and what main has
// already opened, and returns the exit status of a run that succeeded;
// failures end the process inside.
#pragma once

#include <cstdint>

class CryptFile;
class CryptManager;
struct ContainerSource;

// Seals all of standard input into the opened target.
std::int32_t run_enc(CryptManager& manager, CryptFile& target);
// Writes the verified data of the opened container to standard output.
std::int32_t run_dec(CryptManager& manager, ContainerSource& source);
