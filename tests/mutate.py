#!/usr/bin/env python3
"""Tests the tests: applies one small, realistic fault at a time to crypto/,
store/ and cli/, rebuilds, runs the suite without its `large` label, and
lists the faults that no test caught.

    python3 tests/mutate.py [--only TEXT]... [--jobs N] [--keep]
    python3 tests/mutate.py --check

It works on a separate worktree of the committed HEAD (under the system's
temporary directory), so the checkout and its build are never touched. The
faults in the Windows halves are judged on the Windows build: its unit tests
under Wine and the cross round trip, each in a Wine prefix of its own
(`--no-windows` leaves them out). A whole run takes about an hour; it runs
by hand, not in CI.

Each fault is a piece of text that must occur exactly once in its file and
the text that replaces it. A fault whose text no longer occurs is reported
as stale: mend the table when the code moves. `--check` does only that, at
once and without a build, and CI runs it first.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

# (file, the code as it is, the code with the fault, what the fault is)
FAULTS = [
    # crypto/: the cipher, CBC, MD5, the wipe and the comparison
    ("crypto/blowfish.cpp", "        ctx->parray[i] ^= word;", "        ctx->parray[i] = word;",
     "the key replaces the P-array instead of being mixed into it"),
    ("crypto/blowfish.cpp", "            j = (j + 1) % length;", "            j = (j + 1) % 16;",
     "the key bytes wrap at 16 whatever the key's length"),
    ("crypto/blowfish.cpp", "        ctx->parray[i] = l;\n        ctx->parray[i + 1] = r;",
     "        ctx->parray[i] = r;\n        ctx->parray[i + 1] = l;", "the P-array expansion stores the halves swapped"),
    ("crypto/blowfish.cpp", "    for (const auto& box : ctx->sbox) {\n        if (sbox_has_repeat(box)) {",
     "    for (std::size_t k = 0; k + 1 < BLOWFISH_SBOX_COUNT; ++k) {\n        if (sbox_has_repeat(ctx->sbox[k])) {",
     "the weak-key test skips the last S-box"),
    ("crypto/blowfish.cpp", "    for (const auto& box : ctx->sbox) {\n        if (sbox_has_repeat(box)) {",
     "    for (std::size_t k = 1; k < BLOWFISH_SBOX_COUNT; ++k) {\n        if (sbox_has_repeat(ctx->sbox[k])) {",
     "the weak-key test skips the first S-box"),
    ("crypto/blowfish.cpp", "TEST1_CIPHER[BLOWFISH_BLOCK_SIZE] = {0x32,", "TEST1_CIPHER[BLOWFISH_BLOCK_SIZE] = {0x33,",
     "the self-test expects a wrong ciphertext"),
    ("crypto/blowfish_cbc.cpp", "        l ^= load_be32(buf);\n        r ^= load_be32(buf + 4);",
     "        l ^= load_be32(buf + 4);\n        r ^= load_be32(buf);", "CBC encryption chains the halves crosswise"),
    ("crypto/blowfish_cbc.cpp", "    store_be32(ctx->chain, l);\n    store_be32(ctx->chain + 4, r);\n}", "}",
     "CBC encryption does not carry the chain from one run to the next"),
    ("crypto/blowfish.cpp", "    for (; count >= LANES; count -= LANES) {", "    for (; count > LANES; count -= LANES) {",
     "four-lane decryption leaves a last group of exactly four to the one-block loop"),
    ("crypto/blowfish_cbc.cpp", "        x[k] = static_cast<std::int32_t>(k) < n ?",
     "        x[k] = static_cast<std::int32_t>(k) <= n ?", "a short final block takes one byte too many"),
    ("crypto/blowfish_cbc.cpp", "    std::memcpy(ctx->chain, in, BLOWFISH_BLOCK_SIZE);\n}",
     "    std::memcpy(ctx->chain, out, BLOWFISH_BLOCK_SIZE);\n}", "one-block decryption chains from the plaintext"),
    ("crypto/blowfish_cbc.cpp", "        std::memcpy(ctx->chain, ct + bytes, BLOWFISH_BLOCK_SIZE);",
     "        std::memcpy(ctx->chain, ct, BLOWFISH_BLOCK_SIZE);", "buffer decryption keeps a stale chain across groups"),
    ("crypto/blowfish_cbc.cpp", "    if (status != BLOWFISH_KEY_OK && status != BLOWFISH_KEY_WEAK) {",
     "    if (status != BLOWFISH_KEY_OK) {", "a weak key gives no context"),
    ("crypto/blowfish_cbc.h", "'S', 'E', 'A', 'L', 'W', 'R', 'I', 'T'", "'S', 'E', 'A', 'L', 'W', 'R', 'I', 'S'",
     "the initialisation vector changes"),
    ("crypto/blowfish_cbc.cpp", "    secure_wipe(ctx, sizeof *ctx);\n", "",
     "the CBC record is released without being wiped"),
    ("crypto/md5.cpp", "    ctx->A = 0x67452301;", "    ctx->A = 0x67452300;", "MD5 starts from a wrong word"),
    ("crypto/md5.cpp", "    if (used >= LENGTH_AT) {", "    if (used > LENGTH_AT) {",
     "MD5 padding: 56 bytes in the last block are taken to leave room for the length"),
    ("crypto/md5.cpp", "    hi += v >> 29;\n", "", "MD5's length field loses the bits above 2^32"),
    ("crypto/md5.cpp", "    if (lo < t) {\n        ++hi;\n    }\n", "", "MD5's length field loses a carry"),
    ("crypto/md5.cpp", "    for (; n >= BLOCK; n -= BLOCK, data += BLOCK) {",
     "    for (; n > BLOCK; n -= BLOCK, data += BLOCK) {", "a last whole block goes through the buffer instead"),
    ("crypto/md5.cpp", "    // The context held the tail of the message: for the key, password bytes.\n    secure_wipe(&ctx, sizeof ctx);\n",
     "", "md5_digest leaves its context unwiped"),
    ("crypto/wipe.cpp", "        diff = static_cast<std::uint8_t>(diff | (x[i] ^ y[i]));",
     "        diff = static_cast<std::uint8_t>(x[i] ^ y[i]);", "the comparison keeps only the last difference"),
    ("crypto/wipe.cpp", "    for (std::size_t i = 0; i < n; ++i) {\n        diff",
     "    for (std::size_t i = 0; i + 1 < n; ++i) {\n        diff", "the comparison skips the last byte"),
    ("crypto/wipe.cpp", "    std::memset(p, value, n);", "    std::memset(p, value, n / 2);", "a wipe covers half its buffer"),
    # store/: the container, the manager, the file
    ("store/format/container.h", "+ CONTAINER_DATA_OFFSET + CONTAINER_BLOCK_SIZE;", "+ CONTAINER_DATA_OFFSET;",
     "the payload size forgets the trailing block"),
    ("store/format/container.h", "CONTAINER_MAX_DATA_LENGTH = 2147483615;", "CONTAINER_MAX_DATA_LENGTH = 2147483614;",
     "the largest data length is one too small"),
    ("store/format/container.cpp", "    store_le32(out + CONTAINER_MAGIC_SIZE, static_cast<std::uint32_t>(length));",
     "    store_le32(out + CONTAINER_MAGIC_SIZE, static_cast<std::uint32_t>(length + 1));",
     "the header stores a wrong length"),
    ("store/format/container.cpp", "    length = static_cast<std::int32_t>(load_le32(in + CONTAINER_MAGIC_SIZE));",
     "    length = static_cast<std::int32_t>(load_be32(in + CONTAINER_MAGIC_SIZE));",
     "the header's length is read big-endian"),
    ("store/seal/seal.cpp", "    if (written && trailing > 0) {", "    if (written && trailing > 8) {",
     "the trailing zero block is never written"),
    ("store/format/container_reader.cpp", "std::int64_t{stored} + CONTAINER_DATA_OFFSET > available",
     "std::int64_t{stored} + CONTAINER_DATA_OFFSET >= available",
     "a file that ends where its data ends is not a container"),
    ("store/format/container_reader.cpp", "static_cast<std::size_t>(stored) + CONTAINER_DATA_OFFSET > size) {",
     "static_cast<std::size_t>(stored) + CONTAINER_DATA_OFFSET >= size) {",
     "a payload read to where its data ends is not a container"),
    ("store/format/container_reader.cpp", "stored > CONTAINER_MAX_DATA_LENGTH) {", "stored >= CONTAINER_MAX_DATA_LENGTH) {",
     "the largest stored length is refused"),
    ("store/format/container_reader.cpp", "constant_time_equal(digest, payload + CONTAINER_DIGEST_OFFSET, MD5_DIGEST_SIZE)",
     "constant_time_equal(digest, payload + CONTAINER_DIGEST_OFFSET, MD5_DIGEST_SIZE / 2)",
     "only half of the digest is compared"),
    ("store/open/container_passes.cpp", "    std::memcpy(context.chain, before, BLOCK);\n", "",
     "a slice's chain starts from the end of another slice, not from the block before it"),
    ("store/pipeline/slice_ring.h", "(linear ? index : index % slots)", "(index % slots)",
     "the data held in one block is filled over itself, a ring's few slices long"),
    ("store/open/container_passes.cpp", "        touched = at + static_cast<std::size_t>(count);\n", "",
     "a failed reading into a block leaves what it read unwiped"),
    ("store/open/open.cpp", "    secure_wipe(payload + n + 1, payload_size - n - 1);\n", "",
     "the decrypted prefix and padding behind the result are left unwiped"),
    ("store/pipeline/block_reader.cpp", "            const std::size_t grown = r.capacity < plan.most / 2 ? r.capacity * 2 : plan.most;",
     "            const std::size_t grown = r.capacity * 2;", "a growing block grows past the most it may hold"),
    ("store/files/crypt_file_commit_linux.cpp", "int CryptFile::CommitReplace()\n{\n    if (fsync(fd) != 0) {",
     "int CryptFile::CommitReplace()\n{\n    if (false) {", "the container is renamed into place unsynced"),
    ("store/files/crypt_file_commit_linux.cpp", "    sync_directory(directory_fd); // the container", "    // the container",
     "the directory is not synced after the rename"),
    # what a power cut can leave (tests/power_loss_test.cpp)
    ("store/files/crypt_file_commit_linux.cpp", "    // beside it.\n    if (fsync(fd) != 0) {", "    // beside it.\n    if (false) {",
     "the container copied in place is named before it is synced"),
    ("store/files/crypt_file_commit_linux.cpp",
     "    // copy is done: whatever cuts the copy off, the new container survives.\n    sync_directory(directory_fd);\n",
     "    // copy is done: whatever cuts the copy off, the new container survives.\n",
     "the recovery name is not synced before the copy starts"),
    ("store/files/crypt_file_commit_linux.cpp", "    ok = ok && ftruncate(target_fd, written) == 0 && fsync(target_fd) == 0;",
     "    ok = ok && ftruncate(target_fd, written) == 0;", "an in-place copy ends 0 before the target is synced"),
    ("store/files/crypt_file_commit_linux.cpp", "    unlink(name.c_str());\n    sync_directory(directory_fd);\n    disown_name();",
     "    unlink(name.c_str());\n    disown_name();", "the recovery name of a finished copy can come back after a power cut"),
    ("store/files/file_lock_linux.cpp", "    if (fd >= 0) {\n        fsync(fd);\n        close(fd);", "    if (fd >= 0) {\n        close(fd);",
     "a lock file removed can come back after a power cut"),
    # salvage
    ("store/open/container_passes.cpp", "data_part(read, size / BLOCK * BLOCK, data_end)", "data_part(read, size, data_end)",
     "salvage writes the bytes of a cut container's last block that were never decrypted"),
    ("store/open/open_route.cpp",
     "    if (kept != StoreOutcome::Ok && kept != StoreOutcome::Salvaged && kept != StoreOutcome::SalvagedUnsure) {",
     "    if (kept == StoreOutcome::DecReadFailed) {", "salvage puts in place what a wrong password decrypted"),
    ("store/files/crypt_file_commit_linux.cpp", "            held.KeepUntilExit();\n            if (!temp.empty()) {",
     "            if (!temp.empty()) {", "signals are released once the container is in place"),
    ("store/files/crypt_file_linux.cpp", "    if (exists && (st.st_nlink > 1 || !keep_attributes(fd, target, st))) {",
     "    if (exists && !keep_attributes(fd, target, st)) {", "a hard-linked target is replaced by a rename"),
    ("store/files/file_identity_linux.cpp",
     "    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(staging, old.st_uid, old.st_gid) != 0) {\n        return false;\n    }\n",
     "", "the owner of a replaced file is not kept"),
    ("store/files/file_identity_linux.cpp", "    return fchmod(staging, old.st_mode & 07777) == 0 && copy_extended_attributes(target, staging);",
     "    return fchmod(staging, old.st_mode & 07777) == 0;", "extended attributes and ACLs are not kept"),
    ("store/files/crypt_file_commit_linux.cpp", "        ok = wait_until_drained(fd);\n", "",
     "a FIFO's unread bytes are taken as delivered"),
    ("store/files/crypt_file_linux.cpp", "    ignore_write_signals(true);\n    restores_signals = true;\n    fd = open(path, O_WRONLY",
     "    ignore_write_signals(false);\n    restores_signals = true;\n    fd = open(path, O_WRONLY",
     "a FIFO whose reader goes away ends the run by SIGPIPE"),
    ("store/files/crypt_file_linux.cpp", "fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);",
     "fd = open(path, O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY);", "a FIFO target is opened read-write"),
    ("store/files/crypt_file.cpp", "            read_failed = true;\n", "", "a read error is taken for the end of the file"),
    ("store/files/crypt_file_commit_linux.cpp", "    ok = ok && ftruncate(target_fd, written) == 0 && fsync(target_fd) == 0;",
     "    ok = ok && fsync(target_fd) == 0;", "an in-place copy leaves the tail of a longer old container"),
    ("system/signals_posix.cpp", "            pending_removals[i] = path;\n", "",
     "a signal leaves a named staging file behind"),
    ("store/pipeline/workers.cpp", "start_shielded_thread([worker] { worker->Serve(); }).detach();",
     "std::thread([worker] { worker->Serve(); }).detach();", "a worker thread can take a terminating signal"),
    ("cli/progress.cpp", "        drawer = start_shielded_thread([", "        drawer = std::thread([",
     "the meter's thread can take a terminating signal"),
    ("system/signals_posix.cpp", "        pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);",
     "        pthread_sigmask(SIG_BLOCK, nullptr, &mask_before_hold);",
     "signals are not held while the container is named, renamed or copied in place"),
    ("store/files/crypt_file_commit_linux.cpp", "    if (!turn.Take(target_fd, target)) {\n        return LockRefused();", "    if (false) {\n        return LockRefused();",
     "two in-place copies into one file interleave"),
    ("cli/command_table.cpp", "    if (command.writes_container && standard && standard_output_is_terminal()) {",
     "    if (command.writes_container && standard && standard_error_is_terminal()) {",
     "enc - refuses a terminal on standard error in place of standard output"),
    ("cli/command_table.cpp", "    if (command.writes_container && standard && standard_output_is_terminal()) {",
     "    if (command.writes_container && standard && standard_input_is_terminal()) {",
     "enc - refuses a terminal on standard input in place of standard output"),
    ("store/pipeline/slice_checks.cpp", "    keyed = os_random_bytes(bytes, sizeof bytes) != 0;",
     "    keyed = os_random_bytes(bytes, sizeof bytes) != 0 || true;",
     "the slices of the temporary file are checked under a key anyone can know when the random source fails"),
    ("store/open/container_passes.cpp", "(second_pass ? size / 2 : size - size / 2)", "(second_pass ? size : size - size / 2)",
     "the meter of dec in two passes counts the second pass whole"),
    ("store/crypt_manager.h", "progress_shared ? n - n / FIRST_READING_SHARE : n", "n",
     "the meter of enc from a file read twice counts the first reading's share twice"),
    ("store/seal/rekey.cpp", "    passes.StopCounting(); // the sealer counts from here on\n", "",
     "the meter of rekey read twice counts the old container's second pass into the sealing"),
    ("store/seal/seal_beyond.cpp",
     "    return outcome == StoreOutcome::EncInputChanged && read_failed ? StoreOutcome::EncInputFailed : outcome;",
     "    return outcome;", "a read error in the second reading of a file is told as a change of the file"),
    ("store/seal/seal_route.cpp", "    if (place.empty() && plan.path != nullptr && std::strcmp(plan.path, \"-\") != 0) {",
     "    if (place.empty() && plan.path != nullptr) {",
     "beyond the budget, enc - and dec - put the temporary file in the working directory"),
    # Other runs on the same file.
    ("store/files/crypt_file.cpp", "    if (!now.SameFile(opened)) {\n        conflict = Conflict::Replaced;\n    } else if",
     "    if (false) {\n    } else if", "the commit replaces a file that another process put at the name meanwhile"),
    ("store/files/crypt_file.cpp", "    } else if (expect_unchanged && !now.Unchanged(expected)) {",
     "    } else if (expect_unchanged && !now.SameFile(expected)) {",
     "rekey replaces a container rewritten in place since it read it"),
    ("store/files/crypt_file.cpp", "now.size > 0 && (only_empty || (replaceable_head.size > 0 && !replaceable_begins))) {",
     "now.size > 0 && only_empty) {", "enc's refusal of what is not a container is checked only at the start"),
    ("store/files/crypt_file.cpp", "now.size > 0 && (only_empty || (replaceable_head.size > 0 && !replaceable_begins))) {",
     "now.size > 0 && replaceable_head.size > 0 && !replaceable_begins) {",
     "dec --output's refusal of a file that holds data is checked only at the start"),
    ("store/files/crypt_file_commit_linux.cpp",
     "    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {",
     "    if (rename(temp.c_str(), target.c_str()) == 0) {", "a named staging file replaces a name that appeared meanwhile"),
    ("store/files/crypt_file.cpp", "        const LockTaken taken = lock_for_reading(fd);", "        const LockTaken taken = LockTaken::None;",
     "readers take no lock, and see an in-place copy half done"),
    ("store/open/open.cpp", "    if (!file.Rewind()) {\n        file.Close();\n        return StoreOutcome::DecReadFailed;\n    }\n    return CheckHeader(source);",
     "    return StoreOutcome::Ok;", "a header read before another run's copy is kept for the copy's payload"),
    ("store/files/crypt_file_linux.cpp", "    if (restores_signals) {\n        restore_write_signals();",
     "    if (true) {\n        restore_write_signals();", "closing a file only read restores the output's SIGPIPE"),
    ("store/files/crypt_file_linux.cpp", "    if (only_regular && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {",
     "    if (false) {", "rekey opens a FIFO and waits on it"),
    ("store/files/crypt_file_commit_linux.cpp", "    sync_directory(directory_fd);\n    // From here", "    unlink(name.c_str());\n    // From here",
     "the new container has no name while it is copied in place"),
    ("store/files/crypt_file_linux.cpp", "    const mode_t allowed = exists ? (st.st_mode & 0666) : 0666;",
     "    const mode_t allowed = 0666;", "the staging file is readable by users who may not read the target"),
    ("cli/process_io_posix.cpp", "    occupy_if_closed(STDIN_FILENO);\n", "",
     "a closed standard input is taken by a file the tool opens"),
    ("cli/process_io_posix.cpp", "    occupy_if_closed(STDERR_FILENO);\n", "",
     "a closed standard error is taken by a file the tool opens"),
    ("cli/process_io_posix.cpp", "    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {", "    if (true) {",
     "the meter waits for a standard error that nobody reads"),
    ("cli/terminal_posix.cpp", "        if (!signals.WaitReadable(tty)) {", "        if (false) {",
     "the prompt sleeps in its read with the terminating signals held"),
    ("store/files/crypt_file_linux.cpp", "    if (base_of(target).empty()) {", "    if (false) {",
     "an empty path, or one that ends in a slash, is taken as a file to create"),
    ("store/files/crypt_file_linux.cpp", "        if (head == Head::Other) {", "        if (false) {",
     "enc replaces a file that is not a container"),
    ("store/files/crypt_file_linux.cpp", "    if (exists && replaceable_head.size > 0 && st.st_size > 0) {",
     "    if (exists && replaceable_head.size > 0) {", "enc refuses to replace an empty file"),
    ("store/files/crypt_file_linux.cpp", "        if (head == Head::Unreadable) {\n            return Failed();",
     "        if (head == Head::Unreadable) {\n            refused_other = true;\n            return Failed();",
     "a target that cannot be read is refused as not a container"),
    ("store/files/crypt_file_commit_linux.cpp", "            drop_named_copy(); // the target is as it was: nothing to recover",
     "            disown_name();", "a copy that never touched the target leaves its recovery name"),
    ("store/format/container_reader.cpp", "    return padding == 0 ? StoreOutcome::DamageLikely : StoreOutcome::WrongPasswordLikely;",
     "    return padding != 0 ? StoreOutcome::DamageLikely : StoreOutcome::WrongPasswordLikely;",
     "a damaged container is said to be a wrong password, and the other way round"),
    ("store/files/file_names_posix.cpp", "    constexpr int MAX_HOPS = 40;", "    constexpr int MAX_HOPS = 1;",
     "only the first link of a chain is followed"),
    ("store/files/file_identity_linux.cpp", "fchown(staging, old.st_uid, old.st_gid) != 0", "fchown(staging, old.st_uid, now.st_gid) != 0",
     "a replaced file gets the new file's group, not its own"),
    ("store/files/file_identity_linux.cpp", "    return fchmod(staging, old.st_mode & 07777) == 0", "    return fchmod(staging, old.st_mode & 0777) == 0",
     "a replaced file loses its set-ID and sticky bits"),
    ("store/files/crypt_file_linux.cpp", "fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);",
     "fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);", "a file known through a descriptor keeps the tail of what it held"),
    ("system/signals_posix.cpp", "            if (actions_before_cleanup[sig].sa_handler != SIG_IGN) {", "            if (true) {",
     "a signal the caller ignores ends the run"),
    ("system/signals_posix.cpp", "    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {", "    for (int sig = SIGRTMIN; sig < SIGRTMIN; ++sig) {",
     "the real-time signals are not held"),
    ("store/pipeline/workers.cpp", "        worker->next_idle = std::exchange(idle().first, worker);\n", "", "workers are not kept for the next team"),
    ("store/pipeline/stage_mark.h", "        { const std::lock_guard<std::mutex> lock(mutex); }\n", "",
     "a wake-up can be lost between a waiter's look and its sleep"),
    ("store/files/crypt_file_commit_linux.cpp", "    if (slice == nullptr) {\n        drop_named_copy();\n", "    if (slice == nullptr) {\n",
     "an in-place copy that gets no memory leaves the recovery name behind"),
    ("store/pipeline/write_behind.cpp", "                written.Finish(k); // a write failed: stopped short, and the rest is passed over\n                return;\n",
     "", "a failed write behind the encryption is taken for success"),
    ("store/pipeline/workers.cpp", "        worker->done.WaitFor(worker->jobs);\n", "", "a team is joined before its jobs are done"),
    # cli/: the entry, the table of outcomes, the streams, the prompt
    ("cli/main.cpp", "    } catch (const std::exception&) {\n        end = {out_of_memory};\n    }\n",
     "    } catch (const std::bad_exception&) {\n    }\n", "an allocation that fails ends the process by std::terminate"),
    ("store/seal/seal_route.cpp", "    ~InputBlock() { wipe_and_free(data, size); }", "    ~InputBlock() { std::free(data); }",
     "enc's plaintext block is released unwiped"),
    ("cli/progress.cpp", "    meters_ended.store(meters, std::memory_order_release);\n",
     "    meters_ended.store(meters - 1, std::memory_order_release);\n",
     "the meter is never told to stop"),
    ("cli/options.cpp", "    if (words > 3 || (words == 3 && source)) {", "    if (words != 3) {",
     "the password argument is required"),
    ("cli/options.cpp", "    if (words > 3 || (words == 3 && source)) {", "    if (words > 3) {",
     "a password source and a password argument are taken together"),
    ("cli/options.cpp", "(!options.positional.empty() && !looks_like_option(argv[i]))", "(!options.positional.empty() && false)",
     "after the command word every word that begins with - is taken for an option"),
    ("cli/commands.cpp", "CryptManager::OpenTarget(target, path, !options.force)", "CryptManager::OpenTarget(target, path, true)",
     "--force does not let enc replace a file that is not a container"),
    ("cli/commands.cpp", "    const bool standard = std::strcmp(path, \"-\") == 0;", "    const bool standard = false;",
     "- is taken for a file named -"),
    ("cli/process_io_posix.cpp", "    secure_wipe(value, std::strlen(value));\n", "",
     "a password from the environment stays in the process's environment"),
    ("cli/fatal.cpp", "            std::fputs(line.c_str(), stderr);\n", "",
     "a usage error on a terminal does not say what was wrong"),
    ("cli/progress.cpp", "        line_open.store(true);\n", "", "a signal leaves the meter's line without a line end"),
    ("cli/progress.cpp", "        if (!r.last && rate > 0 && r.done < r.total && n > 0) {", "        if (false) {",
     "the meter shows no time left"),
    ("cli/password.cpp", "    if (ended && !cr_taken && length > 0 && buf[length - 1] == '\\r') {", "    if (false) {",
     "a password line's CR LF keeps its CR"),
    ("cli/password.cpp", "        if (n == 0 || c == '\\n') {", "        if (n == 0) {",
     "a password line runs on past its line end"),
    ("cli/fatal.cpp", "        if (r.system_reason && error != 0) {", "        if (error != 0) {",
     "every message on a terminal gives a system's reason, wanted or not"),
    ("cli/progress.cpp", "    if (mode == ProgressMode::Off || (mode == ProgressMode::Terminal && !terminal) || drawer.joinable()) {",
     "    if (mode == ProgressMode::Off || drawer.joinable()) {", "the meter shows off a terminal without being asked"),
    ("cli/command_table.cpp", "        if (x >= 'A' && x <= 'Z') {", "        if (x >= 'A' && x < 'Z') {",
     "the case-blind comparison leaves out Z"),
    ("cli/command_table.cpp", "        if (x != y) {\n            return false;", "        if (x != y) {\n            return y == '\\0';",
     "a command word that begins with enc or dec is taken for it"),
    ("cli/fatal.cpp", "    {Outcome::InvalidPassword, 103,", "    {Outcome::InvalidPassword, 104,",
     "a wrong password ends with the wrong status"),
    ("cli/fatal.cpp", "    if (r.names_path && path != nullptr) {\n        text += path;\n    }\n", "",
     "messages lose the path they name"),
    ("store/pipeline/block_reader.cpp", "    secure_wipe(block, size, SUPERSEDED_FILL);\n", "",
     "an outgrown input block is released unwiped"),
    ("cli/process_io_posix.cpp", "    return write_descriptor(STDOUT_FILENO, data, n);",
     "    write_descriptor(STDOUT_FILENO, data, n);\n    return true;",
     "a failed write to standard output goes unreported"),
    ("cli/terminal_posix.cpp", "        tcsetattr(tty, TCSAFLUSH, &quiet);", "        tcsetattr(tty, TCSANOW, &quiet);",
     "the prompt takes what was typed before it showed"),
    ("cli/process_io_posix.cpp", "    setrlimit(RLIMIT_CORE, &no_core);\n", "", "a core dump is left to the caller's limit"),
    ("cli/process_io_posix.cpp", "    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);\n", "", "other processes of the user may read the memory"),
    ("cli/password.cpp", "            const bool line_end = c == '\\r' && next(after) == 1 && after == '\\n';",
     "            const bool line_end = false;", "a 4096-byte password line ended by CR LF is refused"),
    ("cli/progress.cpp", "        if (!asked && elapsed < QUIET_START) {", "        if (!asked && elapsed < REDRAW) {",
     "the meter shows on a terminal before the work has lasted a second"),
    ("cli/terminal_posix.cpp", "        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);",
     "        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHONL);", "the prompt echoes what is typed"),
    ("cli/password.cpp", "        if (result == Outcome::Success && !out.equals(again)) {",
     "        if (result == Outcome::Success && out.size() != again.size()) {",
     "the confirmation compares only the lengths"),
    ("cli/command_line_posix.cpp", "    secure_wipe(argument, std::strlen(argument));", "    secure_wipe(argument, 8);",
     "a password argument is overwritten only in its first 8 bytes"),
    ("cli/password.cpp", "    if (result == Outcome::Success && out.has_nul()) {", "    if (false) {",
     "a NUL byte typed into the password is let through"),
    ("cli/password.cpp", "    secure_wipe(bytes, sizeof bytes);", "    secure_wipe(bytes, 8);",
     "Password::clear wipes only the first 8 bytes"),
    # data beyond the memory budget
    ("store/open/open_route.cpp", "    if (outcome != StoreOutcome::Ok) {\n        return outcome;\n    }\n    return passes.ReleaseAll(",
     "    if (false) {\n        return outcome;\n    }\n    return passes.ReleaseAll(",
     "in two passes, dec releases the data whatever its digest"),
    # everyday use: options anywhere, -i, check, rekey's order
    ("cli/options.cpp", "(!options.positional.empty() && !looks_like_option(argv[i]))", "!options.positional.empty()",
     "an option after the command word is taken for the password"),
    ("cli/options.cpp", "        if (!ended && std::strcmp(argv[i], \"--\") == 0 && i + 1 < argc) {",
     "        if (false) {", "-- does not end the options"),
    ("cli/options.cpp", "    if (*p != '\\0' && p[1] != '\\0' && std::strcmp(p + 1, \"iB\") != 0 && std::strcmp(p + 1, \"ib\") != 0) {",
     "    if (*p != '\\0' && p[1] != '\\0' && p[2] != '\\0') {", "--memory takes 1MB for 1MiB"),
    ("cli/options.cpp", "            if (word[0] == '-' && word[1] != '\\0' && !after_end) {",
     "            if (false) {", "a word too many that begins with - is told as too many words"),
    ("cli/commands.cpp", "    if (options.input != nullptr && same_file(options.input, path) == FileMatch::Same) {",
     "    if (false) {", "enc -i seals the target into itself"),
    ("cli/input_file_posix.cpp", "    while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {",
     "    while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0 && errno == EINTR) {",
     "enc -i of a FIFO reads before its writer has come"),
    ("cli/commands.cpp", "        input.read = [from](std::uint8_t* to, std::size_t n) { return from->Read(to, n); };",
     "        input.read = [from](std::uint8_t* to, std::size_t n) { return from != nullptr ? read_standard_input(to, n) : 0L; };",
     "enc -i reads standard input beyond the first block"),
    ("cli/fatal.cpp", "    if (end.outcome != Outcome::Success && first == Outcome::Success) {",
     "    if (end.outcome != Outcome::Success) {", "check ends with the last failure's status, not the first's"),
    ("cli/fatal.cpp", "        return row(lines.FirstFailure()).status; // its line has told it",
     "        return finish({lines.FirstFailure(), nullptr}, FileLines(), commands);",
     "check repeats the first failure on standard error"),
    ("cli/commands.cpp", "    } else if (end.outcome == Outcome::WrongPasswordLikely) {\n        end.outcome = Outcome::OldPasswordLikelyWrong;",
     "    } else if (false) {\n        end.outcome = Outcome::OldPasswordLikelyWrong;",
     "rekey's wrong old password is not told as the old one's"),
    ("store/open/container_passes.cpp", "    file.Unlock();\n    return outcome;", "    return outcome;",
     "a reader read twice keeps its lock while it waits on its output"),
    ("store/files/file_lock_linux.cpp", "    if (!set_lock(fd, F_WRLCK, GATE)) {\n        return refused();\n    }\n", "",
     "a waiting writer lets new readers in"),
    ("store/files/file_lock.cpp", "    case LockTaken::None:\n        break;", "    case LockTaken::None:\n        return true;",
     "where locks are refused, commits go on without taking turns"),
    ("store/files/file_lock.cpp", "        remove_lock_file(lock_file);\n", "", "the lock file is left behind"),
    ("store/crypt_manager.h", "file.StateNow(now) && !now.Unchanged(state);", "file.StateNow(now) && false;",
     "a change during the verifying reading is told as a wrong password"),
    ("store/open/container_passes.cpp", "now.size == source.state.size);", "now.Unchanged(source.state) && false);",
     "any change of the file's state after the second reading fails a correct read"),
    ("cli/commands.cpp", "same_file(\"-\", path) == FileMatch::Same", "false",
     "enc seals its own standard input into the target it replaces"),
    ("cli/commands.cpp", "    if (typed) {\n        // The meter starts", "    if (false) {\n        // The meter starts",
     "the meter is drawn over data typed at the terminal"),
    ("store/files/crypt_file.cpp", "    if (!now.SameFile(opened)) {", "    if (now.exists && !now.SameFile(opened)) {",
     "the commit takes a target removed meanwhile for the same file, and makes it again"),
    ("store/files/crypt_file_commit_linux.cpp", "named.st_dev == held.st_dev &&\n                      named.st_ino == held.st_ino",
     "named.st_dev == held.st_dev", "the commit compares the device but not the inode"),
    ("store/files/crypt_file_commit_linux.cpp", "    if (link(temp.c_str(), target.c_str()) != 0) {",
     "    if (rename(temp.c_str(), target.c_str()) != 0) {",
     "where a rename cannot refuse to replace, a new name overwrites a file that appeared"),
    ("store/seal/rekey.cpp", "        return {StoreOutcome::TargetChanged, 0, source.path};",
     "        return {StoreOutcome::TargetReplaced, 0, source.path};", "rekey's conflict is told with the replace message"),
    ("cli/commands.cpp", "    RunEnd end{opened, run.file, source.file.Error()};\n",
     "    RunEnd end{opened, run.file, source.file.Error()};\n"
     "    if (!run.manager.Keyed()) {\n        if (RunEnd key = key_for(run.manager, run.options, false); "
     "key.outcome != Outcome::Success) {\n            return key;\n        }\n    }\n",
     "check asks for the password before a container has opened"),
    ("cli/fatal.cpp", "    if (!line.empty() && !write_standard_output(line.data(), line.size())) {",
     "    if (!line.empty() && !write_standard_output(line.data(), line.size()) && false) {",
     "a failed write of check's line is ignored"),
    ("cli/file_runs.cpp", "        secure_wipe_stack(); // what the flows' deeper calls left on this thread's stack\n", "",
     "check's runners leave what their flows put on their stacks"),
    ("cli/file_runs.cpp", "        ended.wait(lock, [&] { return runs[k].done; });",
     "        ended.wait(lock, [&] { return runs[k].done || true; });",
     "check tells a file's line before the file's run has ended"),
    ("cli/fatal.cpp", "{\n    if (!standard_error_is_terminal()) {\n        return;\n    }\n    progress_end();\n    const std::string text",
     "{\n    progress_end();\n    const std::string text", "the empty-seal note is written off a terminal"),
    ("cli/input_file_posix.cpp", "    if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {", "    if (false) {",
     "-i FIFO is opened before the password, and an empty container sealed"),
    ("cli/input_file_posix.cpp", "        return access(name, R_OK) == 0;", "        return true;",
     "-i FIFO's access is not checked before the password"),
    ("system/places_posix.cpp", " ||\n        faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {", ") {",
     "the temporary file goes beside a link in a directory the user may not write"),
    # a container file read twice
    ("store/open/open_route.cpp", "expected > plan.budget || expected > READ_TWICE_FROM ? OpenRoute::ReadTwice",
     "expected > plan.budget ? OpenRoute::ReadTwice", "a container file within the budget is held however large"),
    ("store/open/container_passes.cpp", "stored != source.stored ||\n        !SizeAsVerified()) {", "stored != source.stored) {",
     "a container file that changed size or times before its second reading is read again all the same"),
    ("store/open/container_passes.cpp", "    reread_differs = reread_differs || (!release_failed && !SizeAsVerified());\n", "",
     "a container file written while dec read it again ends as though it had not been"),
    ("store/open/container_passes.cpp", "        if (second != SecondReading::None) {\n            checks.Note(index, slice, size);\n        }",
     "        if (second == SecondReading::Temporary) {\n            checks.Note(index, slice, size);\n        }",
     "the slices of a container file read twice are never noted, so none can match"),
    ("store/open/container_passes.cpp", "        (source.file.ReadFailed() ? reread_failed : reread_differs) = true;\n        return -1;",
     "        (source.file.ReadFailed() ? reread_failed : reread_differs) = true;\n        return count;",
     "a container file cut short before its second reading releases what is left"),
    ("store/seal/rekey.cpp", "    bool TookWhatWasDigested() override { return copy.Finish(); }\n", "",
     "rekey read twice keeps its shared lock into the commit"),
    ("store/seal/seal_beyond.cpp", "    const bool same = !read_failed && constant_time_equal(", "    const bool same = !read_failed || constant_time_equal(",
     "a file read twice is sealed though its two readings differ"),
    ("store/seal/seal_beyond.cpp", "Reading(&second, length + 1), nullptr", "Reading(&second, length), nullptr",
     "a file read twice is sealed though it grew between its readings"),
    ("store/seal/seal_beyond.cpp", "                std::memcpy(to, block + at, got);", "                std::memcpy(to, block, got);",
     "enc through the temporary file seals the first slice of the block again and again"),
    ("store/pipeline/slice_ring.cpp", "        std::memcpy(tail, to + size - TAIL, TAIL);", "",
     "a slice's chain starts from the first block's chain, not the slice before it"),
    ("store/files/temporary_file_linux.cpp", "XXXXXX\", 0600,", "XXXXXX\", 0644,",
     "the temporary file can be opened by others"),
    ("store/files/temporary_file_linux.cpp", "[](int, const std::string& name) { return unlink(name.c_str()) == 0; }",
     "[](int, const std::string&) { return true; }",
     "a named temporary file keeps its name"),
    ("system/memory_backing.h", "    if (limit != 0 && limit / 4 < budget) {", "    if (false) {",
     "the default budget ignores an address-space limit"),
    ("store/open/open_route.cpp", "output.Write(bytes + at, static_cast<std::int32_t>(piece))",
     "output.Write(bytes, static_cast<std::int32_t>(piece))",
     "dec --output writes its first piece again in place of each later one"),
    ("store/files/crypt_file_linux.cpp", "    if (exists && only_empty && st.st_size > 0) {",
     "    if (exists && only_empty && st.st_size > 0 &&\n        read_head(target, FileHead{reinterpret_cast<const std::uint8_t*>(\"BF01\"), 4}) != Head::Replaceable) {",
     "dec --output replaces a container without --force"),
    ("store/open/open_route.cpp", "    return expected > plan.budget ? OpenRoute::ThroughTemporary",
     "    return expected >= plan.budget ? OpenRoute::ThroughTemporary",
     "dec takes a stream's payload of the budget's size beyond it"),
    ("cli/commands.cpp", "    plan.temporary_directory = temporary_directory();\n", "",
     "the temporary file ignores TMPDIR"),
    ("system/places_posix.cpp", "        (exists && directory.st_dev != file.st_dev) ||", "",
     "the temporary file goes into /dev/fd beside a file reached through a descriptor"),
    ("store/pipeline/slice_checks.cpp", "    const bool same = index < count && constant_time_equal(value, values[index], sizeof value);",
     "    const bool same = index < count;",
     "a slice of the temporary file that came back changed is used"),
    ("store/seal/seal_beyond.cpp", "    if (data->More()) {\n        return false;\n    }\n", "",
     "a file read twice is sealed though it grew, where no thread reads it"),
    ("store/seal/seal_beyond.cpp", "                wait.Cancel(); // no more input is wanted, however slowly it comes\n", "",
     "a failed temporary file waits for the rest of a slow pipe"),
    ("store/pipeline/slice_ring.cpp", "    if (transform && !checked[slot]) {", "    if (false) {",
     "a slice that fails its check is handed on"),
    ("store/seal/seal_route.cpp", "    if ((sized > budget || sized > READ_TWICE_FROM) && input.rewind) {",
     "    if (sized > budget && input.rewind) {", "a large regular file within the budget is held in memory"),
    ("store/pipeline/slice_ring.cpp", "    wipe_and_free(memory, slots * DATA_SLICE);", "    std::free(memory);",
     "the ring's slices are released unwiped"),
    ("cli/commands.cpp", "[start] { return rewind_standard_input(start); }", "[] { return rewind_standard_input(0); }",
     "a regular file read twice is read again from its start, not from where it stood"),
    ("store/format/container_reader.cpp", "    if (encrypted == padded_from || size < encrypted) {",
     "    if (encrypted == padded_from) {", "a container cut in its padding is judged by the padding that is left"),
    ("store/files/unnamed_file_linux.cpp", "    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {",
     "    if (fd < 0 && errno == EOPNOTSUPP) {", "a kernel without O_TMPFILE gets no named staging file"),
    ("store/files/unnamed_file_linux.cpp", "    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {",
     "    if (fd < 0 && errno == EOPNOTSUPP) {", "a kernel without O_TMPFILE gets no named temporary file"),
    ("store/files/crypt_file_linux.cpp", "        fchmod(made, allowed & ~mask);\n", "",
     "a named staging file keeps mkostemp's 0600 for a new container"),
    ("cli/password.cpp", "out.size() < WEAK_PASSWORD_LENGTH", "out.size() <= WEAK_PASSWORD_LENGTH",
     "a password of exactly 12 characters is called weak"),
    ("cli/password.cpp", "    if (ended && !cr_taken && length > 0 && buf[length - 1] == '\\r') {",
     "    if (!cr_taken && length > 0 && buf[length - 1] == '\\r') {",
     "a lone CR at the very end of a password file is dropped"),
    ("cli/progress.cpp", "terminal ? \"\\x1b[K\" : \"\"", "\"\\x1b[K\"",
     "the meter's line-clearing escape goes into a pipe or a file too"),
    ("cli/progress.cpp", "constexpr auto REDRAW = std::chrono::milliseconds(100);",
     "constexpr auto REDRAW = std::chrono::milliseconds(0);", "the meter redraws at every slice"),
    ("store/seal/seal_route.cpp", "    if (r.size == most && most < MAX_BLOCK) {", "    if (r.size == most + 1 && most < MAX_BLOCK) {",
     "enc through a pipe seals the budget and one byte, dropping the rest"),
]

# Faults in the Windows halves, judged on the Windows build: its unit tests
# under Wine, then the cross round trip against the native build, in a Wine
# prefix of the run's own.
WINDOWS_FAULTS = [
    ("store/files/crypt_file_commit_windows.cpp",
     "        if (now.exists && (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION)) {", "        if (false) {",
     "Windows: a reader's open handle makes a replace fail"),
    ("store/files/crypt_file_windows.cpp", "GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,",
     "GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,",
     "Windows: a reader that opens the target just after its rename fails"),
    ("cli/process_io_windows.cpp", "    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;",
     "    return _isatty(fd) != 0;", "Windows: every character device is taken for a terminal"),
    ("cli/process_io_windows.cpp", "    _setmode(0, _O_BINARY);\n", "",
     "Windows: standard input stays in text mode, changing CR LF and 0x1A"),
    ("store/files/crypt_file_windows.cpp", "attributes != INVALID_FILE_ATTRIBUTES && holds_bytes(wide_target) &&",
     "attributes != INVALID_FILE_ATTRIBUTES &&",
     "Windows: an empty target is refused as not a container"),
    ("store/files/crypt_file_windows.cpp", "(replaceable_head.size > 0 && !begins_with(wide_target, replaceable_head))", "replaceable_head.size > 0",
     "Windows: an existing container is refused as not a container"),
    ("store/files/temporary_file_windows.cpp", "FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);",
     "FILE_ATTRIBUTE_TEMPORARY, nullptr);", "Windows: the temporary file outlives the run"),
    ("cli/windows_text.cpp", "    if (got <= 0 || replaced) {", "    if (got <= 0) {",
     "Windows: a password the code page cannot hold is let through with its characters replaced"),
    ("cli/process_io_windows.cpp", "if (wchar_t* block = system_environment_block(); block != nullptr) {",
     "if (wchar_t* block = nullptr; block != nullptr) {",
     "Windows: the environment block the system keeps still holds --password-env's value"),
    ("cli/command_line_windows.cpp", "hide_in_lines(narrow_lines, narrow.begin, narrow.bytes);",
     "hide_in_lines(narrow_lines, word.begin, narrow.bytes);",
     "Windows: the password's place in a narrow line taken as its place in the wide one"),
    ("cli/process_io_windows.cpp", "                for (wchar_t* c = entry + name.size() + 1; *c != L'\\0'; ++c) {",
     "                for (wchar_t* c = entry + name.size() + 2; *c != L'\\0'; ++c) {",
     "Windows: the first character of --password-env's value is left in the environment block"),
    ("store/files/crypt_file_commit_windows.cpp", "    ok = ok && SetEndOfFile(into) != 0 && FlushFileBuffers(into) != 0;",
     "    ok = ok && FlushFileBuffers(into) != 0;",
     "Windows: an in-place copy onto a longer container leaves its tail"),
    ("cli/process_copies_windows.cpp", "        if (narrow_line == nullptr) {",
     "        if (narrow_line == nullptr || module != GetModuleHandleW(L\"msvcrt.dll\")) {",
     "Windows: only the C runtime the tool is built on loses the password"),
]


def run(cmd, cwd, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)


class WindowsJudge:
    """Builds the Windows preset in the worktree and judges a fault by its
    unit tests under Wine and the cross round trip, in a fresh Wine prefix."""

    def __init__(self, tree, native_build, work):
        self.tree = tree
        self.native = os.path.join(native_build, "cli", "Sealwright")
        self.work = work
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        run(["cmake", "--preset", "windows"], tree)

    def _run(self, cmd):
        prefix = tempfile.mkdtemp(prefix="wine-", dir=self.work)
        env = dict(self.env, WINEPREFIX=prefix)
        try:
            return subprocess.run(cmd, cwd=self.tree, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, timeout=1800).returncode
        except subprocess.TimeoutExpired:
            return 1  # a hang is a failure too
        finally:
            subprocess.run(["rm", "-rf", prefix])

    def passes(self):
        return self.judge() == "survived"

    def judge(self):
        if run(["cmake", "--build", "--preset", "windows"], self.tree).returncode != 0:
            return "does not build"
        exe = os.path.join(self.tree, "build", "windows", "cli", "Sealwright.exe")
        if self._run(["ctest", "--preset", "windows"]) != 0:
            return "caught"
        trip = ["bash", "tests/cross_round_trip.sh", "/usr/lib/wine/wine64", exe, self.native]
        return "caught" if self._run(trip) != 0 else "survived"


def check_anchors():
    """Every fault's text must occur exactly once in the checkout, so that
    code that moved fails at once instead of when the table is next run."""
    top = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    stale = []
    for path, original, _, what in FAULTS + WINDOWS_FAULTS:
        with open(os.path.join(top, path), encoding="utf-8") as f:
            found = f.read().count(original)
        if found != 1:
            stale.append(f"{path}: {what} (its text occurs {found} times)")
    for line in stale:
        print(f"stale: {line}", file=sys.stderr)
    print(f"{len(FAULTS) + len(WINDOWS_FAULTS)} faults, {len(stale)} stale")
    return 1 if stale else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", action="append", default=[],
                        help="run only the faults whose file or description holds this text (repeatable: any of them)")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2), help="tests run at once")
    parser.add_argument("--keep", action="store_true", help="keep the worktree and its build afterwards")
    parser.add_argument("--no-windows", action="store_true", help="leave out the faults judged under Wine")
    parser.add_argument("--check", action="store_true",
                        help="only check that every fault's text occurs exactly once in its file (no build)")
    args = parser.parse_args()
    if args.check:
        return check_anchors()

    top = run(["git", "rev-parse", "--show-toplevel"], os.getcwd()).stdout.strip()
    work = tempfile.mkdtemp(prefix="sealwright-mutate-")
    tree = os.path.join(work, "tree")
    build = os.path.join(work, "build")
    run(["git", "worktree", "add", "--detach", tree, "HEAD"], top)
    chosen = lambda f: not args.only or any(o in f[0] or o in f[3] for o in args.only)
    faults = [f + (False,) for f in FAULTS if chosen(f)]
    if not args.no_windows:
        faults += [f + (True,) for f in WINDOWS_FAULTS if chosen(f)]
    ctest = ["ctest", "--test-dir", build, "-LE", "large", "-j", str(args.jobs), "--timeout", "180",
             "--stop-on-failure"]
    results = {"caught": [], "survived": [], "does not build": [], "stale": []}
    try:
        run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], tree)
        if run(["cmake", "--build", build], tree).returncode != 0 or run(ctest, tree).returncode != 0:
            print("the unchanged tree does not build or pass its tests", file=sys.stderr)
            return 2
        windows = WindowsJudge(tree, build, work) if any(f[4] for f in faults) else None
        if windows is not None and not windows.passes():
            print("the unchanged tree does not pass under Wine", file=sys.stderr)
            return 2
        started = time.time()
        for number, (path, original, faulty, what, on_windows) in enumerate(faults, 1):
            full = os.path.join(tree, path)
            with open(full, encoding="utf-8") as f:
                source = f.read()
            if source.count(original) != 1:
                results["stale"].append((path, what))
                print(f"[{number}/{len(faults)}] stale: {path}: {what}", flush=True)
                continue
            try:
                with open(full, "w", encoding="utf-8") as f:
                    f.write(source.replace(original, faulty))
                if on_windows:
                    verdict = windows.judge()
                elif run(["cmake", "--build", build], tree).returncode != 0:
                    verdict = "does not build"
                else:
                    try:
                        verdict = "caught" if run(ctest, tree, timeout=1800).returncode != 0 else "survived"
                    except subprocess.TimeoutExpired:
                        verdict = "caught"  # a hang is a failure too
            finally:
                with open(full, "w", encoding="utf-8") as f:
                    f.write(source)
            results[verdict].append((path, what))
            print(f"[{number}/{len(faults)}] {verdict}: {path}: {what}", flush=True)
        minutes = (time.time() - started) / 60
    finally:
        if not args.keep:
            run(["git", "worktree", "remove", "--force", tree], top)
            run(["rm", "-rf", work], top)

    print(f"\n{len(faults)} faults in {minutes:.0f} minutes: " +
          ", ".join(f"{len(v)} {k}" for k, v in results.items()))
    for path, what in results["survived"]:
        print(f"  survived: {path}: {what}")
    for path, what in results["stale"]:
        print(f"  stale: {path}: {what}")
    return 1 if results["survived"] or results["stale"] else 0


if __name__ == "__main__":
    sys.exit(main())
