// What the tests may ask of the cipher beyond its interface. Nothing in the
// product includes this header.
#pragma once

#include <cstdint>

// How often blowfish_set_key has started the self-test in this process:
// 0 before the first key setup, 1 ever after.
std::uint32_t blowfish_self_test_runs();
