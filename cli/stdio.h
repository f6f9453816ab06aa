// The standard streams: all of standard input into one block, and a block to
// standard output.
#pragma once

#include <cstdint>

class ArrivalDigest;

// Switches standard input and output to binary mode where the system has a
// text mode, so that every byte passes unchanged; where a file-size limit
// ends a process with a signal, makes a write past it fail instead, so that
// the failure is reported.
void prepare_standard_streams();

// Reads the whole of standard input into one heap block (release with
// std::free) and stores its length. Never returns on a read error or on
// input longer than 2^31 - 1 bytes. Every block it outgrows is overwritten
// with 0xCB before it is released. With a digest, every arrival and move of
// the data is announced to it.
std::uint8_t* read_all_stdin(std::int32_t& length, ArrivalDigest* digest = nullptr);

// Writes data[0..count) to standard output in one write and flushes it;
// never returns when the bytes do not reach it.
void write_result(const std::uint8_t* data, std::int32_t count);
