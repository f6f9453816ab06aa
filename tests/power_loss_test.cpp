// What a power cut can leave of a replace. Every call by which a run
// changes a file or a directory is recorded (tests/record_shim.c); from the
// record, every state a power cut after each call could leave is built on a
// model of the disk, where what was not synced may be lost whole or in part
// (cut at any 4 KiB) and a name made, moved or removed without a sync of its
// directory afterwards may be undone (the later ones first). In each state
// the target must be its old file or its new one, byte for byte, and nothing
// else; where an in-place copy is cut, the complete new file must stand at
// the recovery name in that same state; and once the run has ended 0, every
// state holds the new one, and no recovery name. Nothing here depends on when a run is cut: the
// states are built from the calls, not by cutting a run at a moment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_tool.h"

namespace {

const std::string PASSWORD = "when the power goes";
const std::string NEW_PASSWORD = "and comes back";
constexpr std::size_t PAGE = 4096;

// One recorded call.
struct Call {
    std::string kind; // tmpfile create write truncate fsync fsyncdir link rename unlink
    unsigned long ino = 0;
    std::string name;
    std::string to;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t at = 0; // write: where its bytes begin in the data
};

std::vector<Call> ReadRecord(const std::string& path)
{
    std::vector<Call> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Call c;
        words >> c.kind;
        if (c.kind == "tmpfile" || c.kind == "fsync") {
            words >> c.ino;
        } else if (c.kind == "create" || c.kind == "link") {
            words >> c.ino >> c.name;
        } else if (c.kind == "write") {
            words >> c.ino >> c.offset >> c.length >> c.at;
        } else if (c.kind == "truncate") {
            words >> c.ino >> c.length;
        } else if (c.kind == "rename") {
            words >> c.name >> c.to;
        } else if (c.kind == "unlink") {
            words >> c.name;
        } else if (c.kind != "fsyncdir") {
            ADD_FAILURE() << "a call the model does not know: " << line;
            continue;
        }
        calls.push_back(c);
    }
    return calls;
}

// The disk as the calls leave it: each file's synced bytes and the writes
// and truncations since, and the directory's synced names and the changes
// of names since.
class Disk {
public:
    // The directory as it stands: every regular file in it, all synced.
    explicit Disk(const ScratchDir& dir)
    {
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            struct stat st {};
            if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                synced_names[e.path().filename().string()] = st.st_ino;
                synced[st.st_ino] = ReadFile(e.path().string());
            }
        }
    }

    void Apply(const Call& c, const Bytes& data)
    {
        if (c.kind == "write" || c.kind == "truncate") {
            unsynced[c.ino].push_back({c, c.kind == "write" ? Bytes(data.begin() + static_cast<std::ptrdiff_t>(c.at),
                                                                     data.begin() + static_cast<std::ptrdiff_t>(c.at + c.length))
                                                            : Bytes()});
        } else if (c.kind == "fsync") {
            synced[c.ino] = Applied(c.ino);
            unsynced.erase(c.ino);
        } else if (c.kind == "fsyncdir") {
            synced_names = Names(changes.size());
            changes.clear();
        } else if (c.kind == "create" || c.kind == "link" || c.kind == "rename" || c.kind == "unlink") {
            changes.push_back(c);
        }
    }

    // The changes of names since the directory was last synced.
    std::size_t NameChanges() const { return changes.size(); }

    // The names once the first kept of those changes have reached the disk
    // and the rest have not.
    std::map<std::string, unsigned long> Names(std::size_t kept) const
    {
        std::map<std::string, unsigned long> names = synced_names;
        for (std::size_t i = 0; i < kept; ++i) {
            const Call& c = changes[i];
            if (c.kind == "create" && names.count(c.name) == 0) {
                names[c.name] = c.ino;
            } else if (c.kind == "link") {
                names[c.name] = c.ino;
            } else if (c.kind == "rename" && names.count(c.name) != 0) {
                names[c.to] = names[c.name];
                names.erase(c.name);
            } else if (c.kind == "unlink") {
                names.erase(c.name);
            }
        }
        return names;
    }

    bool Unsynced(unsigned long ino) const { return unsynced.count(ino) != 0; }

    // The file's bytes once every write and truncation since its last sync
    // has reached the disk.
    Bytes Applied(unsigned long ino) const
    {
        Bytes bytes = Synced(ino);
        const auto it = unsynced.find(ino);
        if (it == unsynced.end()) {
            return bytes;
        }
        for (const auto& [c, written] : it->second) {
            if (c.kind == "truncate") {
                bytes.resize(c.length);
                continue;
            }
            if (bytes.size() < c.offset + c.length) {
                bytes.resize(c.offset + c.length);
            }
            std::copy(written.begin(), written.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        }
        return bytes;
    }

    Bytes Synced(unsigned long ino) const
    {
        const auto it = synced.find(ino);
        return it == synced.end() ? Bytes() : it->second;
    }

private:
    std::map<unsigned long, Bytes> synced;
    std::map<unsigned long, std::vector<std::pair<Call, Bytes>>> unsynced;
    std::map<std::string, unsigned long> synced_names;
    std::vector<Call> changes;
};

// Whether a file that holds synced bytes and, of what was written since,
// the bytes before cut (a multiple of PAGE; past the end, all of it) can be
// what: the bytes before cut come from applied, the rest from synced.
bool CutCanBe(const Bytes& synced, const Bytes& applied, std::size_t cut, const Bytes& what)
{
    if (cut >= applied.size() && cut >= synced.size()) {
        return applied == what;
    }
    const std::size_t size = std::max(cut, synced.size());
    if (what.size() != size || cut > applied.size()) {
        return false;
    }
    return std::equal(applied.begin(), applied.begin() + static_cast<std::ptrdiff_t>(cut), what.begin()) &&
           std::equal(synced.begin() + static_cast<std::ptrdiff_t>(std::min(cut, synced.size())), synced.end(),
                      what.begin() + static_cast<std::ptrdiff_t>(std::min(cut, synced.size())));
}

struct Replace {
    std::string name;
    std::string target;            // its name in the directory
    std::vector<std::string> args; // after the program, DIR/ standing for the directory
    std::vector<std::string> env = {};
    bool after_end_may_be_old = false; // the directory cannot be synced
};

// What the states of a run came to.
struct States {
    std::size_t count = 0;
    std::size_t half_done = 0;     // neither the old file nor the new one: a copy in place cut off
    bool old_after_the_end = false; // a state after the run's last call holds the old file
};

// Every state of every call of the run; the test's failures say which.
States EveryStateHolds(const ScratchDir& dir, const Replace& run)
{
    SCOPED_TRACE(run.name);
    States seen;
    const std::string target = run.target;
    const std::optional<Bytes> old = std::filesystem::exists(dir / target)
                                         ? std::optional<Bytes>(ReadFile(dir / target))
                                         : std::nullopt;
    Disk disk(dir);
    ScratchDir logs;
    RunSpec spec;
    for (const auto& a : run.args) {
        spec.args.push_back(a.rfind("DIR/", 0) == 0 ? dir / a.substr(4) : a);
    }
    spec.env = run.env;
    spec.env.push_back("SEALWRIGHT_FAULT_RECORD=" + logs / "record");
    spec.env.push_back("LD_PRELOAD=" + RecordShimPath() + ":" + FaultShimPath());
    spec.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes now = ReadFile(dir / target);
    EXPECT_NE(old, std::optional<Bytes>(now)) << "the run changed nothing";
    const std::vector<Call> calls = ReadRecord(logs / "record");
    const Bytes data = std::filesystem::exists(logs / "record.data") ? ReadFile(logs / "record.data") : Bytes();
    if (r.status != 0 || calls.empty()) {
        ADD_FAILURE() << "no record to build states from";
        return seen;
    }

    const std::string recovery = "." + target + ".";
    for (std::size_t k = 0; k <= calls.size(); ++k) {
        if (k > 0) {
            disk.Apply(calls[k - 1], data);
        }
        const bool ended = k == calls.size();
        for (std::size_t kept = 0; kept <= disk.NameChanges(); ++kept) {
            const auto names = disk.Names(kept);
            const auto named = names.find(target);
            const std::string where = "after call " + std::to_string(k) + " of " + std::to_string(calls.size()) +
                                      (k > 0 ? " (" + calls[k - 1].kind + ")" : "") + ", " + std::to_string(kept) +
                                      " of " + std::to_string(disk.NameChanges()) + " name changes kept";
            for (const auto& [name, ino] : names) {
                EXPECT_FALSE(ended && !run.after_end_may_be_old &&
                             (name.rfind(recovery, 0) == 0 || name == target + ".lock"))
                    << "once the run has ended 0, a recovery name or a lock file stays, " << where << ": " << name;
            }
            if (named == names.end()) {
                ++seen.count;
                EXPECT_FALSE(old.has_value() || ended) << "the target is gone " << where;
                continue;
            }
            // The complete new file at a recovery name, synced, in this state.
            bool recoverable = false;
            for (const auto& [name, ino] : names) {
                recoverable = recoverable || (name.rfind(recovery, 0) == 0 && !disk.Unsynced(ino) && disk.Synced(ino) == now);
            }
            const Bytes synced = disk.Synced(named->second);
            const Bytes applied = disk.Applied(named->second);
            const std::size_t end = (std::max(synced.size(), applied.size()) + PAGE - 1) / PAGE * PAGE;
            for (std::size_t cut = 0; cut <= end; cut += PAGE) {
                ++seen.count;
                const bool is_new = CutCanBe(synced, applied, cut, now);
                const bool is_old = old.has_value() && CutCanBe(synced, applied, cut, *old);
                seen.old_after_the_end = seen.old_after_the_end || (ended && is_old);
                if (ended && !run.after_end_may_be_old) {
                    EXPECT_TRUE(is_new) << "once the run has ended 0, the target is not the new file " << where
                                        << ", cut at " << cut;
                } else if (!is_new && !is_old) {
                    ++seen.half_done;
                    EXPECT_TRUE(recoverable) << "the target is neither the old file nor the new one, and the new one "
                                             << "is at no recovery name, " << where << ", cut at " << cut;
                }
                if (!disk.Unsynced(named->second)) {
                    break; // every cut is the same file
                }
            }
        }
    }
    EXPECT_GT(seen.count, calls.size());
    return seen;
}

Bytes Data(std::size_t n)
{
    Bytes b = SampleData(n);
    b[0] ^= static_cast<std::uint8_t>(n); // two lengths, two different files
    return b;
}

// Seals Data(n) into c.bf in dir: the container a run replaces.
int SealOld(const ScratchDir& dir, std::size_t n)
{
    RunSpec seal;
    seal.args = {"enc", dir / "c.bf", PASSWORD};
    seal.input = Data(n);
    return RunTool(seal).status;
}

constexpr std::size_t SMALL = 100 * 1000;            // held in memory
constexpr std::size_t LARGE = (std::size_t{6} << 20) + 7; // a file read twice

} // namespace

// enc onto a new name, over a container, into a hard-linked one (copied in
// place), with a named staging file where unnamed ones are refused, and
// through a lock file where file locks are; in memory and read twice.
TEST(PowerLoss, EveryStateOfEncIsTheOldFileOrTheNew)
{
    for (const std::size_t size : {SMALL, LARGE}) {
        const std::string sized = size == SMALL ? ", in memory" : ", read twice";
        {
            ScratchDir dir;
            WriteFile(dir / "data", Data(size));
            EveryStateHolds(dir, {"a new name" + sized, "c.bf", {"enc", "DIR/c.bf", PASSWORD, "-i", "DIR/data"}});
        }
        {
            ScratchDir dir;
            WriteFile(dir / "data", Data(size));
            ASSERT_EQ(SealOld(dir, size + 1), 0);
            EveryStateHolds(dir, {"replacing a container" + sized, "c.bf", {"enc", "DIR/c.bf", PASSWORD, "-i", "DIR/data"}});
            EveryStateHolds(dir, {"replacing it with a named staging file" + sized, "c.bf",
                                  {"enc", "DIR/c.bf", PASSWORD, "-i", "DIR/data"}, {"SEALWRIGHT_FAULT_NO_TMPFILE=1"}});
            EveryStateHolds(dir, {"replacing it where file locks are refused (a lock file)" + sized, "c.bf",
                                  {"enc", "DIR/c.bf", PASSWORD, "-i", "DIR/data"}, {"SEALWRIGHT_FAULT_NO_LOCKS=1"}});
            ASSERT_EQ(link((dir / "c.bf").c_str(), (dir / "link.bf").c_str()), 0);
            const States in_place = EveryStateHolds(dir, {"a hard-linked container, copied in place" + sized, "c.bf",
                                                          {"enc", "DIR/c.bf", PASSWORD, "-i", "DIR/data"}});
            EXPECT_GT(in_place.half_done, 0u) << "no state of the copy was cut off";
            EXPECT_EQ(ReadFile(dir / "link.bf"), ReadFile(dir / "c.bf")) << "still one file";
        }
    }
}

// rekey replaces the container it read, in memory and read twice, renamed
// over and copied in place; dec -o writes a new file, replaces one, and
// copies into a hard-linked one.
TEST(PowerLoss, EveryStateOfRekeyAndDecOutputIsTheOldFileOrTheNew)
{
    for (const std::size_t size : {SMALL, LARGE}) {
        const std::string sized = size == SMALL ? ", in memory" : ", read twice";
        ScratchDir dir;
        WriteFile(dir / "pw", ToBytes(PASSWORD + "\n"));
        WriteFile(dir / "new.pw", ToBytes(NEW_PASSWORD + "\n"));
        ASSERT_EQ(SealOld(dir, size), 0);
        EveryStateHolds(dir, {"rekey" + sized, "c.bf",
                              {"--password-file", "DIR/pw", "--new-password-file", "DIR/new.pw", "rekey", "DIR/c.bf"}});
        ASSERT_EQ(link((dir / "c.bf").c_str(), (dir / "link.bf").c_str()), 0);
        EXPECT_GT(EveryStateHolds(dir, {"rekey of a hard-linked container" + sized, "c.bf",
                                        {"--password-file", "DIR/new.pw", "--new-password-file", "DIR/pw", "rekey",
                                         "DIR/c.bf"}})
                      .half_done,
                  0u);
        EveryStateHolds(dir, {"dec -o, a new file" + sized, "out", {"dec", "DIR/c.bf", PASSWORD, "-o", "DIR/out"}});
        WriteFile(dir / "out", ToBytes("what the output file held"));
        EveryStateHolds(dir, {"dec -o --force, replacing a file" + sized, "out",
                              {"--force", "dec", "DIR/c.bf", PASSWORD, "-o", "DIR/out"}});
        WriteFile(dir / "out", ToBytes("what the output file held"));
        ASSERT_EQ(link((dir / "out").c_str(), (dir / "out.link").c_str()), 0);
        EXPECT_GT(EveryStateHolds(dir, {"dec -o --force into a hard-linked file" + sized, "out",
                                        {"--force", "dec", "DIR/c.bf", PASSWORD, "-o", "DIR/out"}})
                      .half_done,
                  0u);
    }
}

// Where the directory cannot be synced (some file systems refuse it), the
// run still ends 0 with the new container in place, and a power cut soon
// after may bring back the old one, never anything else.
TEST(PowerLoss, WithoutADirectorySyncTheOldFileMayComeBack)
{
    ScratchDir dir;
    WriteFile(dir / "data", Data(SMALL));
    ASSERT_EQ(SealOld(dir, SMALL + 1), 0);
    const Replace run{"the directory cannot be synced", "c.bf", {"enc", "DIR/c.bf", PASSWORD, "-i", "DIR/data"},
            {"SEALWRIGHT_FAULT_DIR_FSYNC=1"}, true};
    EXPECT_TRUE(EveryStateHolds(dir, run).old_after_the_end);
}
