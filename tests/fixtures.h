// Fixtures that several suites share, so that each stands in one place.
#pragma once

#include <cstdint>

// The 16-byte key of the cipher tests: the bytes 00 11 22 ... EE FF.
inline constexpr std::uint8_t SAMPLE_KEY[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Found once by searching random 16-byte keys: S-box 3 holds 0x272EC0A7 at
// positions 101 and 206. tests/data/weak_keys.vec has one for each S-box.
inline constexpr std::uint8_t WEAK_KEY[16] = {0x77, 0xA0, 0x9F, 0xC4, 0x6D, 0xD0, 0x8F, 0x08,
                                              0x04, 0x4E, 0x53, 0xD2, 0x1F, 0x13, 0x8D, 0xC7};

// The committed container tests/data/golden.bf opens with this password to
// the bytes of tests/data/golden.txt.
inline constexpr const char* GOLDEN_PASSWORD = "correct horse";
