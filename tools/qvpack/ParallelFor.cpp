/*
 * Hands out item indexes from one shared atomic counter to a pool of threads, the calling thread
 * being worker 0, and joins every thread before returning; ParallelFor wraps ParallelForWithWorker
 * and drops the worker number.
 */
#include "tools/qvpack/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

size_t ParallelWorkers(size_t count, int workers) {
    // Zero or negative `workers` means one per core (at least 1); capping at `count` keeps idle
    // threads away, e.g. 8 cores and 3 items give 3 threads.
    size_t threads = workers > 0 ? static_cast<size_t>(workers) : std::max(1u, std::thread::hardware_concurrency());
    return std::min(threads, count);
}

void ParallelForWithWorker(size_t count, int workers, const std::function<void(size_t, size_t)>& work) {
    if (count == 0) return;
    const size_t threads = ParallelWorkers(count, workers);
    std::atomic<size_t> next{0};
    auto run = [&](size_t worker) {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i, worker);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run, t);
    run(0);
    for (auto& t : pool) t.join();
}

void ParallelFor(size_t count, int workers, const std::function<void(size_t)>& work) {
    ParallelForWithWorker(count, workers, [&](size_t i, size_t) { work(i); });
}
