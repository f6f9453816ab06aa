// Windows: the paths and hidden names a container is written through, in
// their wide form (the POSIX half is file_names.h).
#pragma once

#include <cstdint>
#include <string>

// The file that path leads to through any symbolic links and junctions, so
// that the file is replaced and the link kept, as on other systems, also
// when the link names a file that is not there yet; the full path itself
// where nothing is there.
std::wstring resolved_target(const std::wstring& path);

// The staging file's name beside target: hidden and tagged, and never
// longer than the target's own name, in UTF-16 units or in UTF-8 bytes,
// where that name is longer than the tag's part alone, so that a file system
// that holds the target's name, whichever way it counts, holds the staging
// name too. The target's name is cut at a whole character.
std::wstring staging_name(const std::wstring& target, const std::uint8_t tag[8]);
