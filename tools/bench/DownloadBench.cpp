// download-bench: how fast and how cheaply the download engine moves a large
// package from a local nginx, next to curl fetching the same bytes.
//
// Writes a generated package (default 512 MiB) into a temporary folder, serves
// it with a real nginx on loopback, downloads it as ranged pieces through a
// DownloaderTaskDispatcher with three workers into counting sinks, then lets
// the curl command line fetch the whole file. Prints MB/s, CPU seconds per GB
// (user + system of the downloading process) and the share of the wall time
// that the workers' 100 ms pauses before each segment account for.
//
// Usage: download-bench [MiB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/download/DownloadDataProcessor.h"
#include "QVLauncher/download/DownloaderTask.h"
#include "QVLauncher/download/DownloaderTaskDispatcher.h"
#include "QVLauncher/util/SystemNames.h"
#include "tests/support/NginxFixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWorkers = 3;

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts the bytes of one piece; what a file sink would do minus the disk.
class CountingSink : public DownloadDataProcessor {
public:
    explicit CountingSink(const DownloadTaskInfo& task) : DownloadDataProcessor(task) {}
    bool BeginData(uint32_t) override {
        m_bytes = 0;
        return true;
    }
    bool WriteData(const char* data, int32_t count) override {
        m_bytes += count;
        m_check += static_cast<unsigned char>(data[count - 1]);
        return true;
    }
    bool EndData() override { return static_cast<uint64_t>(m_bytes) == m_taskInfo.size; }
    bool GetTextData(std::string&) override { return true; }
    int64_t Bytes() const { return m_bytes; }

private:
    int64_t m_bytes = 0;
    uint64_t m_check = 0;
};

class BenchOwner : public DownloaderTaskProcessor {
public:
    DownloadDataProcessor* OnTaskDownloadStart(const DownloadTaskInfo& task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sinks.push_back(std::make_unique<CountingSink>(task));
        return m_sinks.back().get();
    }
    void OnTaskDownloadComplete(const DownloadTaskResultInfo& result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (result.result == 200)
            m_good += result.size;
        else
            ++m_failed;
    }
    void OnAllTasksFinished() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }
    bool Wait(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_done; });
    }
    int64_t Good() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_good;
    }
    int Failed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<CountingSink>> m_sinks;
    int64_t m_good = 0;
    int m_failed = 0;
    bool m_done = false;
};

bool WritePackage(const std::string& path, int64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int64_t written = 0; written < size;) {
        for (uint64_t& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        int64_t n = std::min<int64_t>(size - written, static_cast<int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        written += n;
    }
    return static_cast<bool>(out);
}

void PrintRow(const char* name, int64_t bytes, double wall, double cpu) {
    double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-28s %8.1f MB/s  %6.2f s wall  %6.2f CPU s  %6.2f CPU s/GB\n", name, mb / wall, wall, cpu,
                cpu / (static_cast<double>(bytes) / 1e9));
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 512;
    const int64_t size = mib * 1048576;

    std::string folder = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    folder += "/";
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{folder};

    std::printf("package: %lld MiB in %s\n", static_cast<long long>(mib), folder.c_str());
    if (!WritePackage(folder + kPackageFileName, size)) return 1;

    qvtest::NginxFixture nginx(folder);
    if (!nginx.Start()) {
        std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
        return 1;
    }
    const std::string url = nginx.BaseUrl() + kPackageFileName;

    // Pieces of assorted sizes (16 KiB .. 2 MiB), as resource files are.
    std::vector<DownloadTaskInfo> pieces;
    uint64_t x = 88172645463325252ull;
    for (int64_t offset = 0; offset < size;) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(16384 + x % (2 * 1048576), size - offset));
        DownloadTaskInfo t;
        t.url = url;
        t.name = std::to_string(pieces.size());
        t.offset = offset;
        t.size = piece;
        pieces.push_back(t);
        offset += piece;
    }
    const size_t segments = DownloaderTaskDispatcher::BuildSegments(pieces).size();

    // --- the engine: as shipped, then with the pauses set to 0 for comparison ---
    struct EngineRun {
        double wall = 0;
        double cpu = 0;
    };
    auto runEngine = [&](std::chrono::milliseconds pause, EngineRun& run) {
        BenchOwner owner;
        {
            DownloaderTaskDispatcher dispatcher(EngineOptions{.segmentPause = pause});
            dispatcher.SetProcessor(&owner);
            dispatcher.SetThreadLimit(kWorkers);
            std::vector<DownloadTaskInfo> work = pieces;
            const double cpu0 = CpuSeconds(RUSAGE_SELF);
            const auto t0 = Clock::now();
            dispatcher.AddTasks(work);
            if (!owner.Wait(std::chrono::seconds(600))) {
                std::fprintf(stderr, "engine did not finish\n");
                return false;
            }
            run.wall = Seconds(Clock::now() - t0);
            run.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
            while (!dispatcher.IsIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (owner.Failed() != 0 || owner.Good() != size) {
            std::fprintf(stderr, "engine: %d pieces failed, %lld of %lld bytes\n", owner.Failed(),
                         static_cast<long long>(owner.Good()), static_cast<long long>(size));
            return false;
        }
        return true;
    };
    EngineRun shipped;
    EngineRun unpaused;
    if (!runEngine(EngineOptions{}.segmentPause, shipped) || !runEngine(std::chrono::milliseconds(0), unpaused))
        return 1;

    // --- curl, same bytes, same run ---
    const double child0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto c0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double curlWall = Seconds(Clock::now() - c0);
    const double curlCpu = CpuSeconds(RUSAGE_CHILDREN) - child0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed (%d)\n", status);

    // Each worker pauses up to 100 ms before every segment it takes (less
    // what finishing its previous segment took); the workers pause side by
    // side.
    const double pauseSeconds =
        static_cast<double>(segments) * std::chrono::duration<double>(EngineOptions{}.segmentPause).count() / kWorkers;

    std::printf("%zu pieces in %zu segments, %d workers\n", pieces.size(), segments, kWorkers);
    PrintRow("engine (3 workers)", size, shipped.wall, shipped.cpu);
    PrintRow("engine, pauses set to 0", size, unpaused.wall, unpaused.cpu);
    PrintRow("curl (one whole GET)", size, curlWall, curlCpu);
    std::printf("100 ms pauses: about %.2f s of %.2f s wall (%.0f %%)\n", pauseSeconds, shipped.wall,
                100.0 * pauseSeconds / shipped.wall);
    return 0;
}
