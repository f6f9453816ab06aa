// A one-line meter of the work on standard error: the bytes done, the total
// where it is known, the rate and the time taken, redrawn ten times a second
// at most by a thread of its own. It shows from the start when asked for,
// after a second when standard error is a terminal, and never otherwise. A
// redraw that standard error cannot take at once is dropped, so the meter
// never holds up the work, nor the end of the run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// How the meter is wanted: asked for (--progress), kept off (--no-progress),
// or left to whether standard error is a terminal.
enum class ProgressMode { Asked, Off, Terminal };

// Starts the meter. Nothing is drawn for Off, nor for Terminal when standard
// error is not one.
void progress_start(ProgressMode mode);
// A new phase of the work: its name ("reading", "sealing", "opening"), its
// total in bytes (0 when not known), and what the phase goes on doing once
// its count is full ("verifying"), if anything. The count starts over.
void progress_phase(const char* name, std::uint64_t total, const char* then = nullptr);
// The count that the work adds its bytes to.
std::atomic<std::uint64_t>& progress_done();
// One reading of the work, and the line the meter makes of it: what, how
// far, how fast, how long, and the time left where the total is known.
struct ProgressReading {
    const char* phase = "working";
    const char* finishing = nullptr;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double phase_seconds = 0; // in this phase, for its rate
    double seconds = 0;       // since the meter started
    bool last = false;        // the line that stays, once the work is over
};
std::string progress_line(const ProgressReading& reading);

// The same line in a buffer of PROGRESS_LINE_SIZE bytes (cut to fit), for
// the meter, which composes without allocating.
constexpr std::size_t PROGRESS_LINE_SIZE = 200;
void progress_text(const ProgressReading& reading, char (&text)[PROGRESS_LINE_SIZE]);

// Stops the meter and ends its line, so that a message that follows stands
// on a line of its own. Does nothing when the meter is not running.
void progress_end();
