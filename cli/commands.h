// The two command flows. Each takes a keyed manager and what main has
// already opened, and answers how the run went; a failure inside the store
// ends the process there, once the store's secrets and the flow's plaintext
// are wiped.
#pragma once

#include "cli/fatal.h"

class CryptFile;
class CryptManager;
struct ContainerSource;

// Seals all of standard input into the opened target. error receives the
// system's reason for a failure (an errno value), 0 for none.
Outcome run_enc(CryptManager& manager, CryptFile& target, int& error);
// Writes the verified data of the opened container to standard output.
Outcome run_dec(CryptManager& manager, ContainerSource& source, int& error);
