// A one-line meter of the work on standard error: the bytes done, the total
// where it is known, the rate and the time taken, redrawn ten times a second
// at most by a thread of its own. It shows from the start when asked for,
// after a second when standard error is a terminal, and never otherwise. A
// redraw that standard error cannot take at once is dropped, so the meter
// never holds up the work, nor the end of the run.
#pragma once

#include <atomic>
#include <cstdint>

// How the meter is wanted: asked for (--progress), kept off (--no-progress),
// or left to whether standard error is a terminal.
enum class ProgressMode { Asked, Off, Terminal };

// Starts the meter. Nothing is drawn for Off, nor for Terminal when standard
// error is not one.
void progress_start(ProgressMode mode);
// A new phase of the work: its name ("reading", "sealing", "opening") and
// its total in bytes, 0 when not known. The count of bytes done starts over.
void progress_phase(const char* name, std::uint64_t total);
// The count that the work adds its bytes to.
std::atomic<std::uint64_t>& progress_done();
// Stops the meter and ends its line, so that a message that follows stands
// on a line of its own. Does nothing when the meter is not running.
void progress_end();
