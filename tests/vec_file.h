// Reader for known-answer files: cases of "Name = HEX" lines separated by
// blank lines, with "#" comment lines. Each case remembers where it stands
// and which fields a test took, so a test can fail on a field it never used.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class VecCase {
public:
    VecCase(std::string label, std::map<std::string, Bytes> fields);

    // The field's bytes; a missing field fails the calling test.
    Bytes Get(const std::string& name);
    // Fails the calling test for every field that Get never asked for.
    void ExpectAllUsed() const;
    const std::string& Label() const { return label_; }

private:
    std::string label_;
    std::map<std::string, Bytes> fields_;
    std::set<std::string> used_;
};

// All cases of a file under tests/data; fails the calling test when the file
// cannot be read or holds no case.
std::vector<VecCase> ReadVecFile(const std::string& name);

std::string Hex(const std::uint8_t* p, std::size_t n);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
Bytes FromHex(const std::string& hex);
