#include "cli/progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <exception>
#include <thread>

#include "cli/process_io.h"
#include "system/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto REDRAW = std::chrono::milliseconds(100);
constexpr auto QUIET_START = std::chrono::seconds(1); // for a terminal that did not ask

std::atomic<std::uint64_t> done{0};
std::atomic<std::uint64_t> total{0};
std::atomic<const char*> phase{"working"};
std::atomic<const char*> finishing{nullptr}; // what the phase does once its count is full
std::atomic<Clock::rep> phase_started{0}; // for the rate of the phase itself

// How often the drawer looks whether its meter has ended: the most the end
// of a run waits for it.
constexpr auto LOOK = std::chrono::milliseconds(5);

// The meters ended so far; the drawer of the n-th ends once it reaches n.
std::atomic<std::size_t> meters_ended{0};
std::size_t meters = 0;
std::thread drawer;

// The line of the moment, on the work's counters.
void line(Clock::duration elapsed, bool last, char (&text)[PROGRESS_LINE_SIZE])
{
    ProgressReading r;
    r.phase = phase.load();
    r.finishing = finishing.load();
    r.done = done.load(std::memory_order_relaxed);
    r.total = total.load(std::memory_order_relaxed);
    r.phase_seconds =
        std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(phase_started.load())).count();
    r.seconds = std::chrono::duration<double>(elapsed).count();
    r.last = last;
    progress_text(r, text);
}

// Back to the start of the line, the line of the moment, and on a terminal a
// clear of what is left of the line; the last time, a line end. Dropped when
// standard error cannot take it now.
void show(Clock::duration elapsed, bool terminal, bool last)
{
    char text[PROGRESS_LINE_SIZE];
    line(elapsed, last, text);
    char out[PROGRESS_LINE_SIZE + 8];
    const int n = std::snprintf(out, sizeof out, "\r%s%s%s", text, terminal ? "\x1b[K" : "", last ? "\n" : "");
    if (n > 0) {
        write_standard_error_now(out, static_cast<std::size_t>(n) < sizeof out ? static_cast<std::size_t>(n)
                                                                                : sizeof out - 1);
    }
}

bool drawn = false; // whether a line is on the screen; the drawer's until it is joined
std::atomic<bool> line_open{false}; // the same, for a signal that ends the run

// Waits until the meter has ended, or a redraw is due: whether it ended.
bool ended_by_next_redraw(std::size_t meter)
{
    for (auto waited = Clock::duration::zero(); waited < REDRAW; waited += LOOK) {
        if (meters_ended.load(std::memory_order_acquire) >= meter) {
            return true;
        }
        std::this_thread::sleep_for(LOOK);
    }
    return meters_ended.load(std::memory_order_acquire) >= meter;
}

void draw(bool asked, bool terminal, Clock::time_point started, std::size_t meter)
{
    while (!ended_by_next_redraw(meter)) {
        const auto elapsed = Clock::now() - started;
        if (!asked && elapsed < QUIET_START) {
            continue;
        }
        show(elapsed, terminal, false);
        drawn = true;
        line_open.store(true);
    }
}

Clock::time_point meter_started;
bool meter_terminal = false;

} // namespace

void progress_start(ProgressMode mode)
{
    const bool terminal = standard_error_is_terminal();
    if (mode == ProgressMode::Off || (mode == ProgressMode::Terminal && !terminal) || drawer.joinable()) {
        return;
    }
    drawn = false;
    meter_started = Clock::now();
    meter_terminal = terminal;
    end_line_on_signal(&line_open);
    try {
        drawer = start_shielded_thread([asked = mode == ProgressMode::Asked, terminal, meter = meters + 1] {
            draw(asked, terminal, meter_started, meter);
        });
        ++meters;
    } catch (const std::exception&) {
        // No thread, or no memory for one, to draw with: the work goes on
        // without a meter.
    }
}

std::string progress_line(const ProgressReading& r)
{
    char text[PROGRESS_LINE_SIZE];
    progress_text(r, text);
    return text;
}

void progress_text(const ProgressReading& r, char (&text)[PROGRESS_LINE_SIZE])
{
    constexpr double MIB = 1024.0 * 1024.0;
    const double mib = static_cast<double>(r.done) / MIB;
    const double rate = r.phase_seconds > 0 ? mib / r.phase_seconds : 0.0;
    if (r.total != 0 && r.done >= r.total && r.finishing != nullptr && !r.last) {
        // The count is full and the phase goes on: say what it does meanwhile.
        std::snprintf(text, sizeof text, "Sealwright: %s %.1f MiB, %.1f s", r.finishing, mib, r.seconds);
    } else if (r.total != 0) {
        const double all = static_cast<double>(r.total) / MIB;
        int n = std::snprintf(text, sizeof text, "Sealwright: %s %.1f of %.1f MiB, %.1f MiB/s, %.1f s", r.phase, mib,
                              all, rate, r.seconds);
        if (!r.last && rate > 0 && r.done < r.total && n > 0) {
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %.1f s left", (all - mib) / rate);
        }
    } else {
        std::snprintf(text, sizeof text, "Sealwright: %s %.1f MiB, %.1f MiB/s, %.1f s", r.phase, mib, rate, r.seconds);
    }
}

void progress_phase(const char* name, std::uint64_t bytes, const char* then)
{
    finishing.store(then);
    phase.store(name);
    total.store(bytes, std::memory_order_relaxed);
    done.store(0, std::memory_order_relaxed);
    phase_started.store(Clock::now().time_since_epoch().count());
}

std::atomic<std::uint64_t>& progress_done()
{
    return done;
}

void progress_end()
{
    if (!drawer.joinable()) {
        return;
    }
    meters_ended.store(meters, std::memory_order_release);
    drawer.join();
    if (drawn) {
        settle_standard_error(); // a redraw still on its way would take the last line's place
        show(Clock::now() - meter_started, meter_terminal, true);
    }
    settle_standard_error(); // the last line before any message
    line_open.store(false);
    end_line_on_signal(nullptr);
}
