// The conformance kit (tests/data/conformance/v1/cases.txt): every case read
// by the reader over bytes in memory and by the store's reading of a file,
// each giving what the case expects. The unit tests run on every system the
// tool is built for, so the kit runs on Linux, Windows and s390x alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/crypt_manager.h"
#include "store/format/container_reader.h"
#include "tests/files.h"

namespace {

const std::string KIT = std::string(SEALWRIGHT_TEST_DATA) + "/conformance/v1";

// The cases of the kit's index, each its fields by name.
std::vector<std::map<std::string, std::string>> Cases()
{
    std::vector<std::map<std::string, std::string>> cases;
    std::ifstream in(KIT + "/cases.txt");
    std::map<std::string, std::string> current;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            if (!current.empty()) {
                cases.push_back(current);
                current.clear();
            }
            continue;
        }
        if (line[0] == '#') {
            continue;
        }
        const auto at = line.find(" = ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "a line that is no field: " << line;
            continue;
        }
        current[line.substr(0, at)] = line.substr(at + 3);
    }
    if (!current.empty()) {
        cases.push_back(current);
    }
    return cases;
}

// What the kit calls an outcome, as the reader over bytes answers it.
std::string Named(StoreOutcome outcome)
{
    switch (outcome) {
    case StoreOutcome::Ok:
        return "data";
    case StoreOutcome::DecNotContainer:
        return "not-a-container";
    case StoreOutcome::DecCutShort:
        return "cut-short";
    case StoreOutcome::InvalidPassword:
    case StoreOutcome::WrongPasswordLikely:
    case StoreOutcome::DamageLikely:
        return "invalid-password";
    default:
        return "another outcome";
    }
}

} // namespace

TEST(Conformance, EveryCaseOfTheKit)
{
    const auto cases = Cases();
    ASSERT_GE(cases.size(), 20u) << "the kit's index is missing or short: " << KIT;
    for (auto c : cases) {
        SCOPED_TRACE(c["file"] + " under \"" + c["password"] + "\": " + c["about"]);
        const std::string path = KIT + "/" + c["file"];
        const std::string expect = c["expect"];
        const std::string expected = expect.substr(0, expect.find(' '));
        const Bytes want = expected == "data" ? ReadFile(KIT + "/" + expect.substr(5)) : Bytes();

        // The reader over bytes in memory.
        Bytes bytes = ReadFile(path);
        std::uint8_t key[MD5_DIGEST_SIZE];
        md5_digest(key, c["password"].data(), static_cast<std::int32_t>(c["password"].size()));
        BlowfishCbcContext* fresh = bf_cbc_create(key, sizeof key);
        ASSERT_NE(fresh, nullptr);
        std::int32_t length = -1;
        const StoreOutcome in_memory = container_open_bytes(*fresh, bytes.data(), bytes.size(), length);
        bf_cbc_destroy(fresh);
        EXPECT_EQ(Named(in_memory), expected) << "the reader over bytes";
        if (in_memory == StoreOutcome::Ok && expected == "data") {
            const auto* at = bytes.data() + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET;
            EXPECT_TRUE(Bytes(at, at + length) == want) << "the reader over bytes: the data";
        }

        // The store's reading of the file, as dec reads it.
        CryptManager manager;
        manager.Init(c["password"].c_str());
        ContainerSource source;
        StoreOutcome from_file = CryptManager::OpenContainer(source, path.c_str());
        std::uint8_t* data = nullptr;
        std::int32_t got = 0;
        if (from_file == StoreOutcome::Ok) {
            from_file = manager.TryLoadAndDecrypt(data, got, source);
        }
        EXPECT_EQ(Named(from_file), expected) << "the file reader";
        if (data != nullptr) {
            EXPECT_TRUE(Bytes(data, data + got) == want) << "the file reader: the data";
            std::free(data);
        }
    }
}
