// CryptManager and CryptFile below the command line: the block-level
// operations, the key's wiping, the committed golden container, and the
// temporary file under an interrupt.
#include "store/crypt_manager.h"

#include "cli/fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <new>

#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "store/format/container.h"
#include "store/files/crypt_file.h"
#include "tests/files.h"
#include "tests/fixtures.h"

namespace {

// Checks CryptManager and CryptFile by calling them directly, with real files in scratch
// directories. The tests start from raw buffers, where Encrypt and Decrypt work in place under the
// key that Init derives from the password, then go on to whole containers stored, loaded and
// checked through paths or a FIFO. The last ones follow CryptFile as it replaces a target, and
// fork a child where a signal has to end the process. Init comes before any other use of a
// manager, and a buffer from LoadAndDecrypt is freed by the caller.
const char* const PASSWORD = "unit password";

// GoogleTest builds a new fixture for each test, so no test sees a manager that another has used.
struct Keyed : ::testing::Test {
    CryptManager manager;
    void SetUp() override { manager.Init(PASSWORD); }
};

TEST_F(Keyed, EncryptLengths)
{
    std::uint8_t buf[24];
    std::memset(buf, 0x33, sizeof buf);
    EXPECT_EQ(manager.Encrypt(buf, 0), 0);

    // 5 bytes: the whole first block is written, nothing after it.
    std::memset(buf, 0x33, sizeof buf);
    // The length is rounded up to whole 8-byte blocks, so 5 bytes in give 8 bytes out: a caller's
    // buffer needs room for the rounded length, not just for its data.
    ASSERT_EQ(manager.Encrypt(buf, 5), 1);
    for (std::size_t i = 8; i < sizeof buf; ++i) {
        EXPECT_EQ(buf[i], 0x33) << i;
    }
    // The filler in bytes 5 to 7 of buf must not reach the cipher. The equality also shows that no
    // chaining state passes from one Encrypt call to the next.
    std::uint8_t padded[8] = {0x33, 0x33, 0x33, 0x33, 0x33, 0, 0, 0};
    ASSERT_EQ(manager.Encrypt(padded, 8), 1);
    EXPECT_EQ(Hex(buf, 8), Hex(padded, 8)) << "a short chunk is the zero-padded block";

    // 16 bytes: two whole blocks, byte 16 onwards untouched.
    std::memset(buf, 0x33, sizeof buf);
    ASSERT_EQ(manager.Encrypt(buf, 16), 1);
    EXPECT_EQ(buf[16], 0x33);
}

TEST_F(Keyed, DecryptLengths)
{
    std::uint8_t buf[16];
    for (std::size_t i = 0; i < sizeof buf; ++i) {
        buf[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(manager.Decrypt(buf, 0), 0);

    // Unlike Encrypt, Decrypt pads nothing: with no whole block to work on, it still returns 1 and
    // leaves the bytes alone.
    std::uint8_t five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(manager.Decrypt(five, 5), 1);
    EXPECT_EQ(Hex(five, 5), "0102030405");

    std::uint8_t plain[13];
    std::memcpy(plain, buf, sizeof plain);
    std::uint8_t thirteen[13];
    std::memcpy(thirteen, plain, sizeof thirteen);
    // Only the first 8 of the 13 bytes are encrypted, so the last five are still plaintext and
    // would differ below if Decrypt touched them.
    ASSERT_EQ(manager.Encrypt(thirteen, 8), 1);
    ASSERT_EQ(manager.Decrypt(thirteen, 13), 1);
    EXPECT_EQ(Hex(thirteen, 13), Hex(plain, 13)) << "first block decrypted, last five as they were";
}

TEST(CryptManager, BlockOperationsNeedAContext)
{
    CryptManager manager;
    manager.Init(PASSWORD);
    std::uint8_t out[8];
    const std::uint8_t in[8] = {};
    // Init alone is not enough for the single-block calls: both report 0 even though the key is
    // set.
    EXPECT_EQ(manager.EncryptBlock(out, in, 8), 0);
    EXPECT_EQ(manager.DecryptBlock(out, in), 0);
}

TEST(CryptManager, KeyIsZeroAfterDestruction)
{
    std::uint8_t key[16];
    md5_digest(key, PASSWORD, static_cast<std::int32_t>(std::strlen(PASSWORD)));

    // The object is built in a local array so that its bytes can still be inspected once the
    // destructor has run; alignas makes the array a valid place for it.
    alignas(CryptManager) unsigned char storage[sizeof(CryptManager)];
    auto* manager = new (storage) CryptManager();
    manager->Init(PASSWORD);
    unsigned char* found = nullptr;
    // Searches every offset for the 16 digest bytes, so the test doesn't depend on where the class
    // keeps its key.
    for (std::size_t i = 0; i + sizeof key <= sizeof storage; ++i) {
        if (std::memcmp(storage + i, key, sizeof key) == 0) {
            found = storage + i;
        }
    }
    ASSERT_NE(found, nullptr) << "the key is MD5 of the password";
    manager->~CryptManager();
    EXPECT_EQ(Hex(found, sizeof key), std::string(32, '0'));
}

// The committed container guards the format against silent change.
TEST(CryptManager, GoldenContainer)
{
    const std::string data_dir = SEALWRIGHT_TEST_DATA;
    const Bytes file = ReadFile(data_dir + "/golden.bf");
    const Bytes plain = ReadFile(data_dir + "/golden.txt");
    const char* const golden_password = GOLDEN_PASSWORD;
    ASSERT_EQ(static_cast<std::int64_t>(file.size()),
              container_file_size(static_cast<std::int32_t>(plain.size())));

    CryptManager manager;
    manager.Init(golden_password);
    // Starts at -1, a value no successful load can leave, so a length that was never set can't
    // pass for an empty result.
    std::int32_t length = -1;
    std::uint8_t* got = manager.LoadAndDecrypt(&length, (data_dir + "/golden.bf").c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Hex(got, static_cast<std::size_t>(length)), Hex(plain));
    // The buffer holds one zero byte past the data, which length doesn't count.
    EXPECT_EQ(got[length], 0);
    std::free(got);

    EXPECT_EQ(Hex(file.data(), 8), "4246303133000000");
}

TEST(CryptManager, StoreAndLoadInProcess)
{
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    const Bytes data = ToBytes("in-process round trip");
    CryptManager writer;
    writer.Init(PASSWORD);
    ASSERT_EQ(writer.EncryptAndStore(data.data(), static_cast<std::int32_t>(data.size()), path.c_str()), 1);

    // A second manager shares nothing with the writer but the password, so whatever else loading
    // needs must come from the file.
    CryptManager reader;
    reader.Init(PASSWORD);
    std::int32_t length = 0;
    std::uint8_t* got = reader.LoadAndDecrypt(&length, path.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Bytes(got, got + length), data);
    std::free(got);
}

// The verifying pass alone: the verdict dec would reach, with nothing of
// the data released and no budget to hold it in; from a file of several
// slices and from a stream, where nothing can be read a second time.
TEST(CryptManager, CheckGivesTheVerdictAndKeepsNothing)
{
    ScratchDir dir;
    // 5 MiB and 3 bytes, 5242883 in all, is not a multiple of 8, so the data ends in a partial
    // block.
    const Bytes data = SampleData((std::size_t{5} << 20) + 3);
    CryptManager writer;
    writer.Init(PASSWORD);
    ASSERT_EQ(writer.EncryptAndStore(data.data(), static_cast<std::int32_t>(data.size()), (dir / "c.bf").c_str()), 1);
    Bytes damaged = ReadFile(dir / "c.bf");
    // Flips a single bit halfway into the file, far from its start, so that the right password
    // still meets damage.
    damaged[damaged.size() / 2] ^= 0x04;
    WriteFile(dir / "damaged.bf", damaged);
    struct Case {
        const char* name;
        const char* password;
        StoreOutcome outcome;
    } const cases[] = {
        {"c.bf", PASSWORD, StoreOutcome::Ok},
        {"c.bf", "not the password", StoreOutcome::WrongPasswordLikely},
        {"damaged.bf", PASSWORD, StoreOutcome::DamageLikely},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(", ") + c.password);
        CryptManager checker;
        checker.Init(c.password);
        ContainerSource source;
        // Opening takes no password and succeeds for all three cases; the verdict comes only from
        // Check.
        ASSERT_EQ(CryptManager::OpenContainer(source, (dir / c.name).c_str()), StoreOutcome::Ok);
        RunPlan plan; // a budget of nothing, and no place for a temporary file
        plan.path = source.path;
        EXPECT_EQ(checker.Check(source, plan).outcome, c.outcome);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "damaged.bf"}));
    }
#if !defined(_WIN32)
    // A FIFO is a stream: read once, checked all the same.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& [bytes, outcome] : {std::pair{ReadFile(dir / "c.bf"), StoreOutcome::Ok},
                                         std::pair{damaged, StoreOutcome::DamageLikely}}) {
        // Opening a FIFO for reading waits for a writer, so the feeder must already be running on
        // its own thread. Each round needs a new one, as the bytes are consumed by reading.
        std::thread feeder = FeedFifo(dir / "fifo", bytes);
        CryptManager checker;
        checker.Init(PASSWORD);
        ContainerSource source;
        ASSERT_EQ(CryptManager::OpenContainer(source, (dir / "fifo").c_str()), StoreOutcome::Ok);
        // A negative size marks a source whose length can't be known in advance.
        EXPECT_LT(source.file.Size(), 0);
        RunPlan plan;
        EXPECT_EQ(checker.Check(source, plan).outcome, outcome);
        feeder.join();
    }
#endif
}

TEST(CryptManagerDeathTest, DataTooLongIsRefusedBeforeAnyFileIsTouched)
{
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    CryptManager manager;
    manager.Init(PASSWORD);
    const std::uint8_t byte = 0;
    // EXPECT_EXIT runs its statement in a child process, so the handler has to be in place before
    // it.
    set_store_failure(fail_from_store); // as the tool's entry sets it
    // Refused on the length alone: the data is never read.
    EXPECT_EXIT(manager.EncryptAndStore(&byte, CONTAINER_MAX_DATA_LENGTH + 1, path.c_str()),
                ::testing::ExitedWithCode(102), "^CryptManager::EncryptAndStore memory allocation failed$");
    // The child shares the file system with this process, so a file it had created would show
    // here.
    EXPECT_TRUE(dir.Names().empty());
}

#if !defined(_WIN32)
// An interrupt while the new container is written removes the temporary
// file and leaves the old container alone.
TEST(CryptFile, InterruptRemovesTheTemporaryFile)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        ScratchDir dir;
        const std::string path = dir / "c.bf";
        WriteFile(path, ToBytes("old container"));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits ignored signals, as SIGHUP is under nohup; with the default action
            // restored, the signal can end it.
            std::signal(sig, SIG_DFL);
            CryptFile file;
            if (file.Open(path.c_str(), true) == 0) {
                // _exit skips destructors and exit handlers, so the child can't remove the
                // parent's scratch directory or run the test framework's cleanup.
                _exit(10);
            }
            file.Write("partial", 7);
            raise(sig);
            _exit(11); // not reached: the signal ends the process
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The process must die of the signal itself, not exit with a code, so that its parent can
        // tell it was interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        EXPECT_EQ(ReadFile(path), ToBytes("old container"));
    }
}

#endif

TEST(CryptFile, CloseWithoutCommitLeavesTheTargetAlone)
{
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    {
        // The inner scope ends without Commit, leaving the destructor to discard what was written.
        CryptFile file;
        ASSERT_EQ(file.Open(path.c_str(), true), 1);
        EXPECT_EQ(file.Write("abc", 3), 1);
        EXPECT_FALSE(std::filesystem::exists(path)) << "the target appears only on Commit";
    }
    EXPECT_TRUE(dir.Names().empty());

    CryptFile file;
    ASSERT_EQ(file.Open(path.c_str(), true), 1);
    EXPECT_EQ(file.Write("abc", 3), 1);
    ASSERT_EQ(file.Commit(), 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    CryptFile in;
    ASSERT_EQ(in.Open(path.c_str(), false), 1);
    EXPECT_EQ(in.Size(), 3);
    std::uint8_t buf[8];
    // count goes in as the bytes wanted and comes back as the bytes read: with 8 asked of a 3-byte
    // file, Read returns 0 but still sets count to 3.
    std::int32_t count = 8;
    EXPECT_EQ(in.Read(buf, count), 0) << "fewer bytes than asked for";
    EXPECT_EQ(count, 3);
}

} // namespace
