// Where the tool meets the file system as it puts a container in place: the
// staging file, named or not, and the in-place copy; hard links, owners,
// modes and attributes; the sync before the rename and the status that says
// where the container is. Faults come from the preloaded shim
// (tests/fault_shim.c), never from a sleep that guesses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "store/files/file_lock.h"
#include "system/memory_backing.h"
#include "tests/run_tool.h"
#include "tests/system_helpers.h"

namespace {

using namespace system_runs;

// What cuts an in-place copy off cannot take the new container with it: it
// is named beside the target until the copy is done.
TEST(System, AnInPlaceCopyCutOffLeavesTheNewContainerBesideTheTarget)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named staging file" : "unnamed staging file");
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
        std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        const Bytes data = SampleData(std::size_t{3} << 20); // a copy of several slices
        std::vector<std::string> settings = {"SEALWRIGHT_FAULT_SIGNAL_BEFORE=pread:2:9"};
        if (named) {
            settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
        }
        const RunResult r = Seal(dir / "c.bf", data, Faults(settings));
        EXPECT_EQ(r.signal, SIGKILL);
        const std::vector<std::string> names = dir.Names();
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0].rfind(".c.bf.", 0), 0u) << names[0];
        EXPECT_TRUE(Open(dir / names[0]).out == data);
    }
}

// The new container is never readable by anyone who may not read the
// target: a 0600 target under umask 022, caught by SIGKILL with the staging
// file named and the container going into it.
TEST(System, TheStagedContainerIsNeverWiderThanTheTarget)
{
    const struct {
        const char* name;
        bool hard_linked;
        bool named;
        const char* step;
    } cases[] = {
        {"named staging file", false, true, "write:2:9"},
        {"named staging file, hard-linked target", true, true, "write:2:9"},
        {"hard-linked target, in-place copy", true, false, "pread:1:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
        ASSERT_EQ(chmod((dir / "c.bf").c_str(), 0600), 0);
        if (c.hard_linked) {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        }
        std::vector<std::string> settings = {std::string("SEALWRIGHT_FAULT_SIGNAL_BEFORE=") + c.step};
        if (c.named) {
            settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
        }
        const RunResult r = Seal(dir / "c.bf", SampleData(1000), Faults(settings));
        EXPECT_EQ(r.signal, SIGKILL);
        const std::vector<std::string> names = dir.Names();
        ASSERT_EQ(names.size(), c.hard_linked ? 3u : 2u);
        EXPECT_EQ(StatOf(dir / names[0]).st_mode & 07777, 0600u) << names[0];
    }
}

// Two runs into one hard-linked file at once: the first is stopped in the
// middle of its copy, and the second, started then, waits for it instead of
// copying through it. Both answer 0, and the file ends as the second's
// container, whole.
TEST(System, TwoRunsIntoOneHardLinkedFile)
{
    ScratchDir dir;
    ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    const Bytes first = SampleData(std::size_t{3} << 20); // a copy of several slices
    Bytes second = first;
    second.push_back('!');
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.input = first;
    spec.env = Faults({"SEALWRIGHT_FAULT_SIGNAL_BEFORE=pread:2:" + std::to_string(SIGSTOP)});
    spec.timeout_seconds = 60;
    ToolRun one(spec);
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(one.Pid()), &info, WSTOPPED | WNOWAIT), 0);
    ASSERT_EQ(info.si_code, CLD_STOPPED);
    spec.input = second;
    spec.env.clear();
    ToolRun two(spec);
    EXPECT_TRUE(two.WaitUntilBlockedIn(SYS_fcntl)) << "the second run did not wait for the first";
    kill(one.Pid(), SIGCONT);
    EXPECT_EQ(one.Wait().status, 0);
    EXPECT_EQ(two.Wait().status, 0);
    EXPECT_TRUE(Open(dir / "link.bf").out == second);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "link.bf"}));
}

// An in-place copy that fails leaves the new container under a hidden name
// only when the target may hold part of it; one that fails before its first
// byte reaches the target (the first read of the staged file, the first
// write) leaves the target as it was and nothing beside it, so that the
// recovery the README gives never replaces a container the tool kept.
TEST(System, AnInPlaceCopyThatFailsLeavesANameOnlyWhereItIsNeeded)
{
    const Bytes data = SampleData(std::size_t{3} << 20);
    std::vector<std::vector<std::string>> faults = {{"SEALWRIGHT_FAULT_PREAD_FAIL=1"}};
    for (int nth = 1; nth <= 8; ++nth) {
        faults.push_back({"SEALWRIGHT_FAULT_WRITE_FAIL=" + std::to_string(nth)});
    }
    int untouched = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault[0]);
        ScratchDir dir;
        const Bytes old = OldContainer(dir / "c.bf");
        std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        const RunResult r = Seal(dir / "c.bf", data, Faults(fault));
        ASSERT_TRUE(r.status == 0 || r.status == 106) << r.status << " " << r.err;
        const std::vector<std::string> names = dir.Names();
        if (r.status == 0) {
            EXPECT_TRUE(Open(dir / "c.bf").out == data);
            EXPECT_EQ(names, (std::vector<std::string>{"c.bf", "link.bf"}));
        } else if (ReadFile(dir / "c.bf") == old) {
            ++untouched;
            EXPECT_EQ(names, (std::vector<std::string>{"c.bf", "link.bf"}));
        } else {
            ASSERT_EQ(names.size(), 3u);
            EXPECT_TRUE(Open(dir / names[0]).out == data) << names[0];
        }
    }
    EXPECT_GE(untouched, 2);
}

// A target whose first bytes cannot be read is not judged by them: it is
// refused with 105 and the system's reason, not called "not a container",
// and left as it was. A container or a text file that is write-only for its
// owner, as that owner (and dec of it fails to open it); a read that fails
// with an I/O error, as root.
TEST(System, ATargetThatCannotBeReadIsRefusedWithItsReason)
{
    const std::string failed = "CryptManager::EncryptAndStore : Open File failed ";
    for (const bool container : {true, false}) {
        SCOPED_TRACE(container ? "a container" : "a text file");
        ScratchDir dir;
        const Bytes old = container ? OldContainer(dir / "c.bf") : ToBytes("notes\n");
        WriteFile(dir / "c.bf", old);
        ASSERT_EQ(chown((dir / "c.bf").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((dir / "c.bf").c_str(), 0200), 0);
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.input = ToBytes("new");
        spec.as_nobody = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 105);
        EXPECT_EQ(r.err, failed + (dir / "c.bf"));
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        // And dec of it: it cannot be opened.
        spec.args = {"dec", dir / "c.bf", PASSWORD};
        const RunResult d = RunTool(spec);
        EXPECT_EQ(d.status, 101);
        EXPECT_EQ(d.err, "CryptManager::LoadAndDecrypt : Open File failed " + (dir / "c.bf"));
        EXPECT_TRUE(d.out.empty());

        ASSERT_EQ(chmod((dir / "c.bf").c_str(), 0600), 0);
        const RunResult eio = Seal(dir / "c.bf", ToBytes("new"), Faults({"SEALWRIGHT_FAULT_READ_AFTER=0"}));
        EXPECT_EQ(eio.status, 105);
        EXPECT_EQ(eio.err, failed + (dir / "c.bf"));
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    }
}

// Where unnamed files cannot be made, whatever the kernel answers (a file
// system without them, a kernel without O_TMPFILE, a flag it does not know),
// a named file serves: a new container gets what a plain create gives (0666
// less the umask), a replaced one keeps its mode, and data beyond the budget
// still has its temporary file; nothing is left beside them.
TEST(System, EveryRefusalOfUnnamedFilesFallsBackToANamedOne)
{
    for (const int answer : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(std::strerror(answer));
        ScratchDir dir;
        const std::vector<std::string> faults =
            Faults({"SEALWRIGHT_FAULT_NO_TMPFILE=1", "SEALWRIGHT_FAULT_TMPFILE_ERRNO=" + std::to_string(answer),
                    "TMPDIR=" + dir.path().string()});
        const auto seal = [&](const std::string& name, const Bytes& data, bool pipe, const char* budget) {
            RunSpec spec;
            spec.program = "/bin/bash";
            spec.args = {"-c", "umask 027; exec \"$0\" --memory \"$1\" enc \"$2\" \"$3\"", ToolPath(), budget,
                         dir / name, PASSWORD};
            spec.input = data;
            spec.input_through_pipe = pipe;
            spec.env = faults;
            return RunTool(spec);
        };
        ASSERT_EQ(seal("new.bf", ToBytes("new"), false, "64M").status, 0);
        EXPECT_EQ(StatOf(dir / "new.bf").st_mode & 07777, 0640u);
        ASSERT_EQ(chmod((dir / "new.bf").c_str(), 0604), 0);
        ASSERT_EQ(seal("new.bf", ToBytes("again"), false, "64M").status, 0);
        EXPECT_EQ(StatOf(dir / "new.bf").st_mode & 07777, 0604u);
        const Bytes data = SampleData(std::size_t{3} << 20);
        const RunResult beyond = seal("beyond.bf", data, true, "1M");
        EXPECT_EQ(beyond.status, 0) << beyond.err;
        EXPECT_TRUE(Open(dir / "beyond.bf").out == data);
        EXPECT_TRUE(Open(dir / "new.bf").out == ToBytes("again"));
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"beyond.bf", "new.bf"}));
    }
}

// Where the file system refuses unnamed files, the named staging file goes
// on every failure, however the run ends.
TEST(System, NamedStagingFileGoesOnEveryFailure)
{
    ScratchDir dir;
    const Bytes old = OldContainer(dir / "c.bf");
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        bool unreadable_input;
        std::uint64_t file_size_limit;
        int status;
    };
    const Case cases[] = {
        {"standard input cannot be read", {}, true, 0, 107},
        {"no random bytes", {"SEALWRIGHT_FAULT_GETRANDOM=1"}, false, 0, 104},
        {"the disk fills", {}, false, 4096, 106},
        {"the rename fails", {"SEALWRIGHT_FAULT_RENAME=5"}, false, 0, 106},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.input = SampleData(100000);
        if (c.unreadable_input) {
            spec.stdin_path = dir.path().string(); // a directory
        }
        spec.file_size_limit = c.file_size_limit;
        std::vector<std::string> settings = c.settings;
        settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
        spec.env = Faults(settings);
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    }
}

TEST(System, TheStatusTellsWhereTheContainerIs)
{
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        int status;
        bool replaced;
        std::size_t size = 0; // of the new data; 0: "new"
    };
    const Case cases[] = {
        // A write that fails once, where the disk takes the writes after it
        // (an I/O error), on this thread and on the worker that writes
        // behind the encryption.
        {"one write fails", {"SEALWRIGHT_FAULT_WRITE_FAIL=1"}, 106, false},
        {"one write behind the encryption fails", {"SEALWRIGHT_FAULT_WRITE_FAIL=3"}, 106, false, std::size_t{6} << 20},
        {"a signal just after the rename", {"SEALWRIGHT_FAULT_SIGNAL_AFTER_RENAME=15"}, 0, true},
        {"the same with a named staging file",
         {"SEALWRIGHT_FAULT_SIGNAL_AFTER_RENAME=15", "SEALWRIGHT_FAULT_NO_TMPFILE=1"}, 0, true},
        {"the directory cannot be synced", {"SEALWRIGHT_FAULT_DIR_FSYNC=1"}, 0, true},
        {"the rename fails", {"SEALWRIGHT_FAULT_RENAME=5"}, 106, false},
        {"the same with a named staging file", {"SEALWRIGHT_FAULT_RENAME=5", "SEALWRIGHT_FAULT_NO_TMPFILE=1"}, 106,
         false},
        {"the rename is refused: written in place", {"SEALWRIGHT_FAULT_RENAME=1"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
        const Bytes before = ReadFile(dir / "c.bf");
        const Bytes data = c.size != 0 ? SampleData(c.size) : ToBytes("new");
        const RunResult r = Seal(dir / "c.bf", data, Faults(c.settings));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(Open(dir / "c.bf").out == (c.replaced ? data : ToBytes("old")));
        if (!c.replaced) {
            EXPECT_EQ(ReadFile(dir / "c.bf"), before);
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    }
}

// A new name is made by linking the unnamed file there (or renaming the
// named one without replacing); an old one is replaced by a rename.
TEST(System, SyncedBeforeTheRenameAndTheDirectoryAfter)
{
    for (bool existing : {false, true}) {
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named staging file" : "unnamed staging file") +
                         (existing ? ", replacing a container" : ", a new name"));
            ScratchDir dir;
            ScratchDir logs;
            if (existing) {
                ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
            }
            std::vector<std::string> settings = {"SEALWRIGHT_FAULT_LOG=" + logs / "calls"};
            if (named) {
                settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
            }
            ASSERT_EQ(Seal(dir / "c.bf", SampleData(1000), Faults(settings)).status, 0);
            const Bytes log = ReadFile(logs / "calls");
            const char* expected = named      ? "fsync file\nrename\nfsync directory\n"
                                   : existing ? "fsync file\nlinkat\nrename\nfsync directory\n"
                                              : "fsync file\nlinkat\nfsync directory\n";
            EXPECT_EQ(std::string(log.begin(), log.end()), expected);
        }
    }
}

TEST(System, HardLinksStayOneFile)
{
    ScratchDir dir;
    ASSERT_EQ(Seal(dir / "a.bf", ToBytes("old")).status, 0);
    std::filesystem::create_hard_link(dir / "a.bf", dir / "b.bf");
    const ino_t inode = StatOf(dir / "a.bf").st_ino;
    ASSERT_EQ(Seal(dir / "a.bf", SampleData(5000)).status, 0);
    EXPECT_EQ(StatOf(dir / "a.bf").st_ino, inode);
    EXPECT_EQ(StatOf(dir / "b.bf").st_nlink, 2u);
    EXPECT_TRUE(Open(dir / "b.bf").out == SampleData(5000));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bf", "b.bf"}));
    // A shorter container leaves no tail of the longer one behind.
    ASSERT_EQ(Seal(dir / "a.bf", ToBytes("short")).status, 0);
    EXPECT_EQ(ReadFile(dir / "b.bf").size(), 40u);
    EXPECT_EQ(Open(dir / "b.bf").out, ToBytes("short"));
}

bool HasSetfacl()
{
    return std::filesystem::exists("/usr/bin/setfacl");
}

std::string Acl(const std::string& path)
{
    ScratchDir out;
    const std::string cmd = "getfacl --omit-header '" + path + "' > '" + out / "acl" + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const Bytes b = ReadFile(out / "acl");
    return std::string(b.begin(), b.end());
}

TEST(System, RootKeepsTheOwnerModeAndAttributesOfAReplacedFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file another owner";
    }
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    ASSERT_EQ(Seal(path, ToBytes("old")).status, 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.origin", "pelvane", 7, 0), 0);
    std::string acl_before;
    if (HasSetfacl()) {
        ASSERT_EQ(std::system(("setfacl -m u:65534:rw,g:0:r '" + path + "'").c_str()), 0);
        acl_before = Acl(path);
    }
    const ino_t inode = StatOf(path).st_ino;

    ASSERT_EQ(Seal(path, ToBytes("new")).status, 0);
    const struct stat st = StatOf(path);
    EXPECT_NE(st.st_ino, inode) << "root can keep everything through a rename";
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, HasSetfacl() ? 0660u : 0640u); // an ACL's mask shows as the group bits
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 7);
    EXPECT_STREQ(value, "pelvane");
    if (HasSetfacl()) {
        EXPECT_EQ(Acl(path), acl_before);
    }
    EXPECT_EQ(Open(path).out, ToBytes("new"));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
}

// A replaced file keeps what it is, on both staging paths: every mode bit
// (set-group-ID and sticky among them), its owner and, apart from it, its
// group; through a chain of links, the file at the end is replaced and every
// link stays a link.
TEST(System, AReplacedFileKeepsWhatItIs)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file another owner and group";
    }
    const struct {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {"set-group-ID, a group apart from the owner", 02640, 65534, 0},
        {"sticky, readable by others only", 01604, 0, 65534},
        {"the owner's alone", 0600, 65534, 65534},
    };
    for (bool named : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named staging file" : ""));
            ScratchDir dir;
            ASSERT_EQ(Seal(dir / "real.bf", ToBytes("old")).status, 0);
            std::filesystem::create_symlink("real.bf", dir / "b.bf");
            std::filesystem::create_symlink("b.bf", dir / "a.bf");
            ASSERT_EQ(chown((dir / "real.bf").c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(chmod((dir / "real.bf").c_str(), c.mode), 0);
            const RunResult r =
                Seal(dir / "a.bf", ToBytes("new"), named ? Faults({"SEALWRIGHT_FAULT_NO_TMPFILE=1"}) : Faults({}));
            EXPECT_EQ(r.status, 0) << r.err;
            const struct stat st = StatOf(dir / "real.bf");
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, c.uid);
            EXPECT_EQ(st.st_gid, c.gid);
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.bf"));
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "b.bf"));
            EXPECT_EQ(Open(dir / "real.bf").out, ToBytes("new"));
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bf", "b.bf", "real.bf"}));
        }
    }
}

// An in-place copy of a container of many slices, over a longer and then a
// shorter one, and a failure of the new container while it is produced:
// the file holds one whole container each time, and the failure leaves it
// byte for byte.
TEST(System, InPlaceCopiesOfManySlices)
{
    ScratchDir dir;
    ASSERT_EQ(Seal(dir / "c.bf", SampleData(std::size_t{5} << 20)).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    for (std::size_t n : {(std::size_t{3} << 20) + 7, std::size_t{9} << 20, std::size_t{100}}) {
        SCOPED_TRACE(n);
        const Bytes data = SampleData(n);
        ASSERT_EQ(Seal(dir / "c.bf", data).status, 0);
        EXPECT_EQ(ReadFile(dir / "link.bf").size(), n / 8 * 8 + 40);
        EXPECT_TRUE(Open(dir / "link.bf").out == data);
    }
    const Bytes before = ReadFile(dir / "c.bf");
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.input = SampleData(std::size_t{4} << 20);
    spec.file_size_limit = std::uint64_t{2} << 20; // the staged container cannot be written whole
    EXPECT_EQ(RunTool(spec).status, 106);
    EXPECT_EQ(ReadFile(dir / "c.bf"), before);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "link.bf"}));
}

TEST(System, AnotherUsersFileIsWrittenInPlace)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    {
        // The user's own new container, named and renamed into place as usual.
        ScratchDir dir;
        RunSpec spec;
        spec.args = {"enc", dir / "mine.bf", PASSWORD};
        spec.input = ToBytes("mine");
        spec.as_nobody = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(StatOf(dir / "mine.bf").st_uid, 65534u);
        EXPECT_EQ(Open(dir / "mine.bf").out, ToBytes("mine"));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"mine.bf"});
    }
    // A group-writable file of root's in a shared directory, and a file of
    // root's that anyone may write in a sticky directory: the unprivileged
    // user can write either, but can neither give a new file root as its
    // owner nor rename over it.
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky directory" : "shared directory");
        ScratchDir dir;
        const std::string shared = dir / "shared";
        std::filesystem::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), sticky ? 01777 : 0777), 0);
        const std::string path = shared + "/c.bf";
        ASSERT_EQ(Seal(path, SampleData(3000)).status, 0);
        ASSERT_EQ(chown(path.c_str(), 0, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), sticky ? 0666 : 0664), 0);
        const ino_t inode = StatOf(path).st_ino;

        RunSpec spec;
        spec.args = {"enc", path, PASSWORD};
        spec.input = ToBytes("new");
        spec.as_nobody = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, sticky ? 0666u : 0664u);
        EXPECT_EQ(st.st_size, 40) << "no tail of the longer container";
        EXPECT_EQ(Open(path).out, ToBytes("new"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), std::filesystem::directory_iterator()), 1);
    }
}

} // namespace
