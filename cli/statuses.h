// What each exit status stands for, in one line of the help; the table
// stands beside the messages in cli/fatal.cpp.
#pragma once

#include <cstdint>
#include <span>

struct StatusText {
    std::int32_t status;
    const char* summary;
};
std::span<const StatusText> status_table();
