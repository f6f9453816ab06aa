// How many processors the process may run on, and what follows from it for
// a thread about to wait.
#pragma once

#include <cstddef>

// The processors this process may run on (at least 1).
std::size_t usable_cores();

// Whether a thread about to wait should look for its work a while before it
// sleeps: when the process has a core for each of its busy threads (three
// or more cores: the decrypting workers of a container, see
// store/open/container_passes.cpp).
inline bool looking_pays()
{
    static const bool pays = usable_cores() >= 3;
    return pays;
}
