// Threads that help one operation of the store and then wait for the next.
// They are made when first wanted and kept for the life of the process, so
// that a process that opens many containers (a test, a fuzzer) pays for them
// once. A worker wipes the stack it ran a job on before it takes another.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

class WorkerTeam {
public:
    WorkerTeam() = default;
    // Waits for every job it started.
    ~WorkerTeam();
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Starts job(0), job(1), ... on a worker each, up to count jobs, and
    // returns how many started: fewer when no more threads can be had. The
    // caller does the work of the jobs that did not start. job must stay
    // alive until Join.
    std::size_t Start(std::size_t count, const std::function<void(std::size_t)>& job);
    // Returns once every job started has ended.
    void Join();

    struct Worker; // one kept thread, private to workers.cpp

private:
    std::vector<Worker*> members;
};
