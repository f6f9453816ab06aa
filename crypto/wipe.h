// Zero-filling of secrets that the compiler may not remove as a dead store.
// Every wipe of key material and plaintext in the program goes through here.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes n bytes of the given value (zero unless said otherwise) from p.
// Best effort: copies of the bytes may survive in registers, on the stack of
// earlier calls, or in pages the system swapped out.
void secure_wipe(void* p, std::size_t n, std::uint8_t value = 0) noexcept;

// Wipes the stack below the caller's frame, where the calls that returned
// before it kept their locals: message words of a digest, blocks of a
// cipher. Call it where a thread's work with secrets is done. Best effort,
// as above.
void secure_wipe_stack() noexcept;

// Zero-fills length bytes from buffer, as secure_wipe; never releases it.
void wipe_buffer(void* buffer, std::uint32_t length) noexcept;

// Zero-fills the first n bytes of a heap block, then releases it with
// std::free. Null does nothing.
void wipe_and_free(void* buffer, std::size_t n) noexcept;

// Compares n bytes in a time that does not depend on where they differ.
bool constant_time_equal(const void* a, const void* b, std::size_t n) noexcept;
