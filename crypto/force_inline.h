// A function-like helper that must compile to straight-line code in the hot
// paths of the ciphers and the digest, never to a call.
#pragma once

#if defined(_MSC_VER)
#define SW_FORCE_INLINE __forceinline
#else
#define SW_FORCE_INLINE inline __attribute__((always_inline))
#endif
