// A small worker pool for the publisher: runs `work(i)` for every i below
// `count` on up to `workers` threads and returns when all are done. Items are
// handed out in ascending order; the caller keeps results in per-index slots,
// so the outcome does not depend on which thread ran what.
#pragma once

#include <cstddef>
#include <functional>

// 0 workers means one per processor core.
void ParallelFor(size_t count, int workers, const std::function<void(size_t)>& work);

// The number of threads ParallelFor uses for `count` items.
size_t ParallelWorkers(size_t count, int workers);

// As ParallelFor, and tells each call which thread runs it (below
// ParallelWorkers(count, workers)), for state a thread reuses from item to item.
void ParallelForWithWorker(size_t count, int workers, const std::function<void(size_t item, size_t worker)>& work);
