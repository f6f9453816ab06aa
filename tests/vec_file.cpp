/*
 * Reads a data file line by line into a map of decoded fields and closes that map into a case at a
 * blank line. A malformed line is a non-fatal test failure and reading goes on, while an odd
 * number of hex digits throws. Get records the names a test took, so ExpectAllUsed must run after
 * the last Get.
 */
#include "tests/vec_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#ifndef SEALWRIGHT_TEST_DATA
#error "SEALWRIGHT_TEST_DATA must name the folder of the test data files"
#endif

VecCase::VecCase(std::string label, std::map<std::string, Bytes> fields)
    : label_(std::move(label)), fields_(std::move(fields))
{
}

Bytes VecCase::Get(const std::string& name)
{
    auto it = fields_.find(name);
    if (it == fields_.end()) {
        ADD_FAILURE() << label_ << ": no field " << name;
        return {};
    }
    used_.insert(name);
    return it->second;
}

void VecCase::ExpectAllUsed() const
{
    for (const auto& [name, value] : fields_) {
        EXPECT_TRUE(used_.count(name) != 0) << label_ << ": field " << name << " is never used";
    }
}

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

Bytes FromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits: " + hex);
    }
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<VecCase> ReadVecFile(const std::string& name)
{
    const std::string path = std::string(SEALWRIGHT_TEST_DATA) + "/" + name;
    std::ifstream in(path);
    std::vector<VecCase> cases;
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return cases;
    }
    std::map<std::string, Bytes> fields;
    std::string comment;
    std::string label;
    int line_no = 0;
    // The check for fields lets several blank lines in a row add no empty case; clear() is needed
    // because a moved-from map has no specified content.
    auto flush = [&] {
        if (!fields.empty()) {
            cases.emplace_back(label, std::move(fields));
            fields.clear();
        }
    };
    for (std::string line; std::getline(in, line);) {
        ++line_no;
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') {
            comment = line.substr(1);
            continue;
        }
        const auto eq = line.find(" =");
        if (eq == std::string::npos) {
            ADD_FAILURE() << path << ":" << line_no << ": not a field: " << line;
            continue;
        }
        if (fields.empty()) {
            label = name + ":" + std::to_string(line_no) + comment;
            comment.clear();
        }
        std::string value = line.substr(eq + 2);
        // For "Key =" nothing but the end is found, so erase clears the value and the field holds
        // zero bytes.
        value.erase(0, value.find_first_not_of(' '));
        fields[line.substr(0, eq)] = FromHex(value);
    }
    // The last case may end at the end of the file without a blank line.
    flush();
    if (cases.empty()) {
        ADD_FAILURE() << path << " holds no case";
    }
    return cases;
}
