// The command flows, enc, dec, rekey, check, salvage and info: each opens its file,
// keys the manager where it reads a password, hands the store its plan and
// its streams, and answers how the run went. The plaintext of a run is wiped and released on every way out.
#include "cli/commands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/input_file.h"
#include "cli/keying.h"
#include "cli/password.h"
#include "cli/progress.h"
#include "cli/streams.h"
#include "cli/process_io.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/format/container.h"
#include "system/places.h"

namespace {

constexpr int STANDARD_INPUT = 0; // the descriptor, on every system

// What the store is told of a run on the file at path, with the meter
// following its stages.
RunPlan run_plan(const char* path, std::uint64_t budget)
{
    RunPlan plan;
    plan.path = path;
    plan.budget = budget;
    plan.temporary_directory = temporary_directory();
    plan.stage = [](const char* stage, std::uint64_t total, const char* then) { progress_phase(stage, total, then); };
    return plan;
}

// How a run of the store on the file at path ended, as the front end
// reports it: an outcome that names a file names path, unless the store
// names another place.
RunEnd ended(const StoreEnd& store, const char* path)
{
    RunEnd end{store_outcome(store.outcome), path};
    end.error = store.error;
    end.named = store.named;
    return end;
}

// Keys the manager where the password argument did not: from the options'
// source, else on the terminal (twice where twice), which shows prompt and
// repeat.
RunEnd key_for(CryptManager& manager, const Options& options, bool twice, const char* prompt = "Password: ",
               const char* repeat = "Repeat password: ")
{
    if (options.HasSource()) {
        const char* named = nullptr;
        int error = 0;
        const Outcome keyed = key_from_source(manager, options, named, error);
        return {keyed, named, error};
    }
    if (options.password == nullptr) {
        return {key_from_terminal(manager, twice, prompt, repeat)};
    }
    return {Outcome::Success};
}

// Opens the container dec and check read: path, or standard input for "-"
// ("./-" names a file of that name).
Outcome open_container(ContainerSource& source, const char* path)
{
    return store_outcome(std::strcmp(path, "-") == 0 ? CryptManager::OpenStandardContainer(source, path)
                                                     : CryptManager::OpenContainer(source, path));
}

// Opens --output's file for the data of the container at path: a file of its
// own, staged beside it like enc's container, and never the container itself.
RunEnd open_output(const char* path, const Options& options, CryptFile& output)
{
    switch (same_file(path, options.output)) {
    case FileMatch::Different:
        break;
    case FileMatch::Same:
        return {Outcome::Usage, options.output, 0, UsageProblem::OutputIsContainer};
    case FileMatch::CannotTell:
        // Nothing that holds data is risked on a guess.
        return {Outcome::Usage, options.output, 0, UsageProblem::OutputUnknown};
    }
    const Outcome made = store_outcome(CryptManager::OpenOutput(output, options.output, options.force));
    return {made, options.output, made == Outcome::Success ? 0 : output.Error()};
}

} // namespace

RunEnd run_enc(const CommandRun& run)
{
    CryptManager& manager = run.manager;
    const Options& options = run.options;
    const char* path = run.file;
    // The data of -i FILE, or of standard input, is never the target's own:
    // sealing it would read the container it replaces.
    if (options.input != nullptr && same_file(options.input, path) == FileMatch::Same) {
        return {Outcome::Usage, options.input, 0, UsageProblem::InputIsTarget};
    }
    if (options.input == nullptr && std::strcmp(path, "-") != 0 && same_file("-", path) == FileMatch::Same) {
        return {Outcome::Usage, path, 0, UsageProblem::StdinIsTarget};
    }
    // The file first: a target that cannot be created, or an input that
    // cannot be read, ends the run before anything is read or a password
    // asked for.
    CryptFile target;
    const bool standard = std::strcmp(path, "-") == 0;
    const Outcome opened = store_outcome(standard ? CryptManager::OpenStandardTarget(target)
                                                  : CryptManager::OpenTarget(target, path, !options.force));
    if (opened != Outcome::Success) {
        return {opened, path, target.Error()};
    }
    InputFile file;
    if (options.input != nullptr && !file.Open(options.input)) {
        return {Outcome::InputOpenFailed, options.input, errno};
    }
    if (RunEnd keyed = key_for(manager, options, true); keyed.outcome != Outcome::Success) {
        return keyed;
    }
    SealInput input;
    const bool typed = options.input == nullptr && standard_input_is_terminal();
    if (options.input != nullptr) {
        if (!file.Ready()) {
            return {Outcome::InputOpenFailed, options.input, errno};
        }
        const InputFile* from = &file;
        input.read = [from](std::uint8_t* to, std::size_t n) { return from->Read(to, n); };
        input.descriptor = file.Descriptor();
        input.regular_size = file.RegularSize();
        if (const long long start = file.Offset(); start >= 0) {
            input.rewind = [from, start] { return from->RewindTo(start); };
        }
        input.read_all = [&input](std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest, int& error,
                                  std::size_t most, bool& beyond) {
            return read_input_block(input.read, input.regular_size, &progress_done(), block, length, digest, error,
                                    most, beyond);
        };
    } else {
        if (typed) {
            announce_typed_input();
        }
        input.read = [](std::uint8_t* to, std::size_t n) { return read_standard_input(to, n); };
        input.descriptor = STANDARD_INPUT;
        input.regular_size = remaining_regular_input();
        if (const long long start = standard_input_offset(); start >= 0) {
            input.rewind = [start] { return rewind_standard_input(start); };
        }
        input.read_all = [](std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest, int& error,
                            std::size_t most, bool& beyond) {
            return read_all_stdin(block, length, digest, &error, most, &beyond);
        };
    }
    RunPlan plan = run_plan(path, run.budget);
    if (typed) {
        // The meter starts once the typed data has ended: drawn while a
        // person types, it would cover the line being typed.
        plan.stage = [mode = options.progress](const char* stage, std::uint64_t total, const char* then) {
            if (std::strcmp(stage, "reading") != 0) {
                progress_start(mode);
            }
            progress_phase(stage, total, then);
        };
    } else {
        progress_start(options.progress);
    }
    manager.SetProgress(&progress_done());
    const StoreEnd sealed = manager.Seal(input, plan, target);
    RunEnd end = ended(sealed, path);
    if (options.input != nullptr && end.outcome == Outcome::StdinChanged) {
        end = {Outcome::InputFileChanged, options.input};
    } else if (options.input != nullptr && end.outcome == Outcome::InputTooLarge) {
        end = {Outcome::InputFileTooLarge, options.input};
    }
    // `enc empty.bf notes.txt < /dev/null` meant to seal notes.txt.
    if (end.outcome == Outcome::Success && sealed.empty && options.input == nullptr && options.password_names_file) {
        note_sealed_nothing(path);
    }
    return end;
}

RunEnd run_dec(const CommandRun& run)
{
    CryptManager& manager = run.manager;
    const Options& options = run.options;
    const char* path = run.file;
    // The container first: one that cannot be read ends the run before a
    // password is asked for.
    ContainerSource source;
    const Outcome opened = open_container(source, path);
    if (opened != Outcome::Success) {
        return {opened, path, source.file.Error()};
    }
    CryptFile output;
    if (options.output != nullptr) {
        if (RunEnd made = open_output(path, options, output); made.outcome != Outcome::Success) {
            return made;
        }
    }
    if (RunEnd keyed = key_for(manager, options, false); keyed.outcome != Outcome::Success) {
        return keyed;
    }
    progress_start(options.progress);
    manager.SetProgress(&progress_done());
    if (options.output != nullptr) {
        RunEnd end = ended(manager.OpenInto(source, run_plan(path, run.budget), output), path);
        if (end.outcome == Outcome::OutputRefused || end.outcome == Outcome::TargetReplaced) {
            end.path = options.output; // what the messages name is the output file
        }
        return end;
    }
    const Release release = [](const std::uint8_t* data, std::size_t n) { return write_standard_output(data, n); };
    return ended(manager.Open(source, run_plan(path, run.budget), release), path);
}

RunEnd run_rekey(const CommandRun& run)
{
    CryptManager& old = run.manager;
    const Options& options = run.options;
    const char* path = run.file;
    // The file first, as for enc and dec: nothing is asked for a container
    // that cannot be opened, or a file that cannot be replaced.
    ContainerSource source;
    StoreOutcome opened = CryptManager::OpenContainer(source, path, true);
    if (opened != StoreOutcome::Ok) {
        return {store_outcome(opened), path, source.file.Error()};
    }
    CryptFile target;
    opened = CryptManager::OpenTarget(target, path, true);
    if (opened != StoreOutcome::Ok) {
        return {store_outcome(opened), path, target.Error()};
    }
    if (RunEnd keyed = key_for(old, options, false, "Old password: "); keyed.outcome != Outcome::Success) {
        return keyed;
    }
    // The new password only once the old one has opened the container.
    CryptManager renewed;
    RunEnd renewal{Outcome::Success};
    const auto renew = [&] {
        progress_end(); // no meter over the prompt
        renewal = key_for(renewed, options.NewSource(), true, "New password: ", "Repeat new password: ");
        progress_start(options.progress);
        return renewal.outcome == Outcome::Success;
    };
    progress_start(options.progress);
    old.SetProgress(&progress_done());
    renewed.SetProgress(&progress_done());
    RunEnd end = ended(old.Rekey(source, run_plan(path, run.budget), renewed, target, renew), path);
    if (renewal.outcome != Outcome::Success) {
        return renewal;
    }
    // What the old password's failure is told as: the old password's.
    if (end.outcome == Outcome::InvalidPassword) {
        end.outcome = Outcome::OldPasswordOrDamage;
    } else if (end.outcome == Outcome::WrongPasswordLikely) {
        end.outcome = Outcome::OldPasswordLikelyWrong;
    }
    return end;
}

RunEnd run_check(const CommandRun& run)
{
    // The container is opened before anything is asked: a password is asked
    // for once a container is there to check.
    ContainerSource source;
    const Outcome opened = open_container(source, run.file);
    RunEnd end{opened, run.file, source.file.Error()};
    if (opened == Outcome::Success) {
        if (!run.manager.Keyed()) {
            if (RunEnd key = key_for(run.manager, run.options, false); key.outcome != Outcome::Success) {
                return key; // no password: nothing can be checked
            }
        }
        run.manager.SetProgress(&progress_done());
        progress_start(run.options.progress); // a meter for each file, ended before its line
        RunPlan plan = run_plan(run.file, run.budget);
        plan.beside_others = run.beside_others;
        end = ended(run.manager.Check(source, plan), run.file);
        progress_end();
    }
    return run.lines.Tell(run.file, end);
}

RunEnd run_salvage(const CommandRun& run)
{
    const Options& options = run.options;
    // A container cut short is read as far as it goes; one that is no
    // container is refused as dec refuses it, before a password is asked for.
    ContainerSource source;
    source.accept_cut = true;
    const Outcome opened = open_container(source, run.file);
    if (opened != Outcome::Success) {
        return {opened, run.file, source.file.Error()};
    }
    // Unverified data goes into a regular file alone, where nothing reads
    // it as it comes: never a terminal, a pipe or a device.
    std::error_code unknown;
    const auto kind = std::filesystem::status(options.output, unknown).type();
    if (!unknown && kind != std::filesystem::file_type::regular) {
        return {Outcome::Usage, run.file, 0, UsageProblem::OutputNotAFile};
    }
    CryptFile output;
    if (RunEnd made = open_output(run.file, options, output); made.outcome != Outcome::Success) {
        return made;
    }
    if (RunEnd keyed = key_for(run.manager, options, false); keyed.outcome != Outcome::Success) {
        return keyed;
    }
    progress_start(options.progress);
    run.manager.SetProgress(&progress_done());
    std::uint64_t written = 0;
    RunEnd end = ended(run.manager.Salvage(source, run_plan(run.file, run.budget), output, written), run.file);
    if (end.outcome == Outcome::Salvaged || end.outcome == Outcome::SalvagedUnsure) {
        end.named = std::to_string(written) + " bytes into " + options.output;
    } else if (end.outcome == Outcome::OutputRefused || end.outcome == Outcome::TargetReplaced) {
        end.path = options.output; // what the messages name is the output file
    }
    return end;
}

RunEnd run_info(const CommandRun& run)
{
    ContainerSource source;
    const Outcome opened = open_container(source, run.file);
    if (opened != Outcome::Success && opened != Outcome::DecCutShort) {
        return run.lines.Tell(run.file, {opened, run.file, source.file.Error()});
    }
    // A header that claims more than the file holds is a container cut
    // short, which dec refuses as such.
    const std::int64_t payload = container_payload_size(source.stored);
    const std::int64_t size = source.file.Size(); // -1 for a stream, of which only the header is read
    const std::int64_t after = size - CONTAINER_HEADER_SIZE - payload;
    const std::string holds = std::to_string(source.stored) + " bytes of data in a payload of " +
                              std::to_string(payload) + " bytes";
    if (size >= 0 && after < 0) {
        return run.lines.Tell(run.file, {Outcome::DecCutShort, run.file},
                              "container cut short: its header claims " + holds + ", and the file holds " +
                                  std::to_string(size - CONTAINER_HEADER_SIZE) + " bytes after its header");
    }
    std::string said = "container, " + holds;
    if (size < 0) {
        said += "; a stream, read no further than its header";
    } else if (after > 0) {
        said += ", and " + std::to_string(after) + " bytes after it";
    }
    return run.lines.Tell(run.file, {Outcome::Success}, said);
}
