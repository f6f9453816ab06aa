// Paths of the files a container is written through: the directory and the
// name of a path, where its symbolic links lead, and the hidden names beside
// a target that hold a staged container.
#pragma once

#include <string>

// The directory part of path with its final slash, or "" for a bare name.
std::string directory_of(const std::string& path);
// What follows the directory part.
std::string base_of(const std::string& path);

// Follows symbolic links to the path of the file they finally name, which
// need not exist yet. A loop is left for the later open to report.
std::string resolve_links(std::string path);

// The start of a hidden name beside the target, ".NAME.", short enough to
// leave room for a tag however long the target's own name is.
std::string hidden_prefix(const std::string& target);

// A hidden name beside the target for the staged container, unlikely to be
// taken; the caller retries on EEXIST.
std::string hidden_name(const std::string& target);
