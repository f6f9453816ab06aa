// Zero-filling of secrets that the compiler may not remove as a dead store.
// Every wipe of key material and plaintext in the program goes through here.
#pragma once

#include <cstddef>

// Writes n zero bytes from p. Best effort: copies of the bytes may survive in
// registers, on the stack of earlier calls, or in pages the system swapped out.
void secure_wipe(void* p, std::size_t n) noexcept;
