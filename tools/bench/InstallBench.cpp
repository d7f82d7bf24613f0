// install-bench: the launcher's whole update path against the machine's own
// limits, in one run (not a test; `./run bench`).
//
// Install mode (default): writes a synthetic release (part random, part
// compressible bytes) into a temporary folder, publishes it with qvpack (next
// to pigz -9 on every core), serves it with nginx on loopback (a second nginx
// answers the notice request), and measures
//   - curl fetching the package to /dev/null, aria2c -x3 -s3 -k10M to disk;
//   - the ideal unpack: every stream inflated into its file by the launcher's
//     own stream reader (zlib), on 1 and on 2 threads, inside this process;
//   - `zelk-launcher --console --yes --no-launch` installing into an empty game
//     folder (wall, CPU and peak resident set through wait4), then starting
//     again with nothing to do;
// and prints the ratios against the goals.
//
// No-change mode (--no-change): a release of many small files (default
// 100,000) is published and laid out in the game folder with its local
// manifest, as if installed; the launcher's start with nothing to fetch is
// compared with curl fetching the manifest and sort ordering it.
//
// Big mode (--big): real game sizes, a release of 6 GiB and more with one
// file of 5 GiB and one of 1 GiB (mostly zeros, written as holes, so the
// release costs little disk and compresses a thousand times over) beside
// --files small random files (default 1,000). Measured as the install mode,
// plus `--verify` (every installed byte hashed) against sha256sum.
//
// Usage: install-bench [--no-change | --big] [--size 1G] [--files N] [--starts N] [--keep] [--reuse DIR]
//                      [--reinstall DIR]
// --reuse DIR repeats the no-change start in the folder a --keep run of that
// mode left, without writing and publishing the release again; --reinstall
// DIR repeats the fresh install (and the ideal unpacks it is compared with)
// in the folder a --keep fresh-install run left.
// QV_BENCH_WRAP="perf record -g -o FILE" runs the launcher under a profiler;
// QV_BENCH_BASELINE=PATH runs an earlier launcher build the same way after it
// (its own user and, but with --big, its own game folder; its no-change
// starts take turns with the launcher's). The no-change start runs --starts
// times (default 5) and its median counts; its own time is its wall time
// less the two 100 ms pauses before the notice request and the manifest,
// which every start waits.
// The launcher and qvpack are taken from the folder of this program. Every
// file lives in one temporary folder, removed at the end unless --keep.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/util/Gunzip.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/SystemNames.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/SparseRelease.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMiB = 1048576.0;
constexpr int64_t kSegmentBytes = 10 * 1048576;  // the engine's segment size
constexpr int kWorkers = 3;                      // the engine's thread limit
constexpr double kSegmentPause = 0.1;            // before each request, seconds
// The requests of every start that come one after another before any
// segment: the notice request and the CDN manifest, each after its pause.
constexpr int kLeadingRequests = 2;
constexpr char kChannel[] = "live";
constexpr char kVersion[] = "1.0.0";

struct Options {
    bool noChange = false;
    bool big = false;
    bool keep = false;
    std::string reuse;  // a folder an earlier --keep run left
    int64_t size = 0;
    int files = 0;
    int starts = 5;  // no-change starts of each launcher; the median counts
};

struct RunResult {
    int code = -1;
    double wall = 0;
    double cpu = 0;
    double peakMiB = 0;
};

// The median of each figure of several runs; the code of the first failure.
RunResult Median(std::vector<RunResult> runs) {
    RunResult m;
    if (runs.empty()) return m;
    auto middle = [&](double RunResult::*field) {
        std::sort(runs.begin(), runs.end(),
                  [&](const RunResult& a, const RunResult& b) { return a.*field < b.*field; });
        return runs[runs.size() / 2].*field;
    };
    m.wall = middle(&RunResult::wall);
    m.cpu = middle(&RunResult::cpu);
    m.peakMiB = middle(&RunResult::peakMiB);
    m.code = 0;
    for (const RunResult& r : runs)
        if (r.code != 0) {
            m.code = r.code;
            break;
        }
    return m;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuOf(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuOf(u);
}

bool ParseSize(const std::string& text, int64_t& bytes) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || value <= 0) return false;
    double scale = 1;
    const std::string unit(end);
    if (unit == "K" || unit == "k") scale = 1024;
    else if (unit == "M" || unit == "m") scale = kMiB;
    else if (unit == "G" || unit == "g") scale = kMiB * 1024;
    else if (!unit.empty()) return false;
    bytes = static_cast<int64_t>(value * scale);
    return bytes > 0;
}

// Runs a program with its own environment additions, its output into `log`,
// and measures it: wall time, CPU of the process and its children, and the
// peak resident set (of the largest process in the tree).
// Each measured path starts with the disk idle: the gigabytes an earlier step
// left dirty in the page cache would otherwise be written back during this
// one and throttle its writes.
void SettleDisk() { ::sync(); }

RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log) {
    RunResult result;
    SettleDisk();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.wall = Seconds(Clock::now() - start);
    result.cpu = CpuOf(usage);
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult Shell(const std::string& command, const std::string& log) {
    return Run({"/bin/sh", "-c", command}, {}, log);
}

bool HaveProgram(const std::string& name) {
    return Shell("command -v " + name + " >/dev/null 2>&1", "/dev/null").code == 0;
}

// xorshift64*: fast, reproducible bytes that do not compress.
struct Noise {
    uint64_t state;
    uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

// Writes the release: `files` files of about size/files bytes each (0.5 to
// 1.5 times the mean), 100 to a folder; three of four are random bytes, the
// fourth is text that compresses about 4:1, which together gives a package
// of about 80 % of the content, like a game's mix of media and data.
bool WriteRelease(const std::string& root, int64_t size, int files, int64_t& written) {
    static const char* kWords[] = {"terrain", "unit", "spawn", "harbour", "ridge", "texture", "0.25",
                                   "true",    "false", "mesh", "sound",   "=",     "\n",      "1024",
                                   "Zelk",    "map",   "layer", "alpha",  "{",     "}"};
    Noise noise{0x9E3779B97F4A7C15ull};
    const int64_t mean = std::max<int64_t>(1, size / files);
    std::vector<char> buffer;
    written = 0;
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "data/d" + std::to_string(i / 100) + "/";
        if (i % 100 == 0) fs::create_directories(folder);
        int64_t length = mean / 2 + static_cast<int64_t>(noise.Next() % static_cast<uint64_t>(mean + 1));
        if (i == files - 1) length = std::max<int64_t>(1, size - written);
        buffer.resize(static_cast<size_t>(length));
        if (i % 4 == 3) {
            size_t at = 0;
            while (at < buffer.size()) {
                const char* word = kWords[noise.Next() % (sizeof kWords / sizeof *kWords)];
                for (const char* w = word; *w && at < buffer.size(); ++w) buffer[at++] = *w;
                if (at < buffer.size()) buffer[at++] = ' ';
            }
        } else {
            for (size_t at = 0; at < buffer.size(); at += 8) {
                const uint64_t v = noise.Next();
                std::memcpy(buffer.data() + at, &v, std::min<size_t>(8, buffer.size() - at));
            }
        }
        const std::string name = folder + (i % 50 == 7 ? "资源_" : "f") + std::to_string(i) + ".bin";
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (!out) {
            std::fprintf(stderr, "install-bench: cannot write %s\n", name.c_str());
            return false;
        }
        written += length;
    }
    return true;
}

// The big release: data/world.pak of 5 GiB, data/movies.pak of 1 GiB, then
// `files` random files of 64 KiB on average, 100 to a folder.
bool WriteBigRelease(const std::string& root, int files, int64_t& written) {
    constexpr int64_t kGiB = 1LL << 30;
    fs::create_directories(root + "data");
    if (!qvtest::WriteMostlyEmptyFile(root + "data/world.pak", 5 * kGiB + 4099, 256 * 1048576, 1) ||
        !qvtest::WriteMostlyEmptyFile(root + "data/movies.pak", kGiB + 12345, 128 * 1048576, 2)) {
        std::fprintf(stderr, "install-bench: cannot write the big files below %s\n", root.c_str());
        return false;
    }
    int64_t small = 0;
    if (files > 0 && !WriteRelease(root + "small/", static_cast<int64_t>(files) * 65536, files, small)) return false;
    written = 6 * kGiB + 4099 + 12345 + small;
    return true;
}

struct Entry {
    std::string key;
    std::string hash;
    int64_t offset = 0;
    int64_t size = 0;
};

// The bytes of every file under `root`: the content of a kept release.
int64_t ContentBytes(const std::string& root) {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.is_regular_file(ec)) total += static_cast<int64_t>(entry.file_size(ec));
    }
    return total;
}

bool ReadEntries(const std::string& manifest, std::vector<Entry>& entries) {
    std::ifstream in(manifest, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, '=');) fields.push_back(f);
        if (fields.size() < 5) continue;
        entries.push_back({fields[0], fields[1], std::atoll(fields[3].c_str()), std::atoll(fields[4].c_str())});
    }
    return !entries.empty();
}

std::string NativeKey(std::string key) {
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// The floor of an install on this machine: every stream of the package read
// and inflated into its file, spread over `threads` threads, nothing else.
// The streams are read by the launcher's own reader, as the stream grammar
// has them. With `hash`, each file's content also goes through SHA-256 as it
// is written, as the launcher checks every installed byte against the signed
// manifest: the part of the launcher's work that the floor leaves out.
bool IdealUnpack(const std::string& package, const std::vector<Entry>& entries, const std::string& outRoot,
                 int threads, bool hash = false) {
    const int in = open(package.c_str(), O_RDONLY);
    if (in < 0) return false;
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (size_t i = next++; i < entries.size(); i = next++) {
            const Entry& e = entries[i];
            const std::string path = outRoot + NativeKey(e.key);
            std::error_code ec;
            fs::create_directories(fs::path(path).parent_path(), ec);
            const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            Sha256 digest;
            // Read from the package in pieces: a stream may pass 4 GiB.
            const StreamReading reading = ReadGzipStream(
                in, static_cast<uint64_t>(e.offset), static_cast<uint64_t>(e.size), [&](std::string_view piece) {
                    if (hash) digest.Update(piece.data(), piece.size());
                    return write(out, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
                });
            close(out);
            if (!reading.IsWhole() || out < 0 || (hash && digest.FinishHex().empty())) ok = false;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    close(in);
    return ok;
}

// The segments the engine makes of the package: files in package order, each
// joining the segment before it while that is still short of the segment
// size, so a segment ends with the file that reaches 10 MiB and a larger file
// is a segment of its own.
int64_t CountSegments(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    int64_t segments = 0, length = kSegmentBytes, end = -1;
    for (const Entry& e : entries) {
        if (length >= kSegmentBytes || e.offset != end) {
            ++segments;
            length = 0;
        }
        length += e.size;
        end = e.offset + e.size;
    }
    return segments;
}

struct Timed {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
};

Timed TimeIdealUnpack(const std::string& package, const std::vector<Entry>& entries, const std::string& out,
                      int threads, bool hash = false) {
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    SettleDisk();
    Timed t;
    const double cpu = SelfCpu();
    const auto start = Clock::now();
    t.ok = IdealUnpack(package, entries, out, threads, hash);
    t.wall = Seconds(Clock::now() - start);
    t.cpu = SelfCpu() - cpu;
    fs::remove_all(out, ec);
    return t;
}

// The floor of --verify: every installed file read and hashed (SHA-256), on
// `threads` threads, nothing else.
Timed TimeHashAll(const std::vector<Entry>& entries, const std::string& root, int threads) {
    SettleDisk();
    Timed t;
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const double cpu = SelfCpu();
    const auto start = Clock::now();
    auto work = [&] {
        for (size_t i = next++; i < entries.size(); i = next++) {
            std::string hex;
            int64_t length = 0;
            if (!Sha256OfFile(root + NativeKey(entries[i].key), hex, length)) ok = false;
        }
    };
    std::vector<std::thread> pool;
    for (int n = 1; n < threads; ++n) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    t.wall = Seconds(Clock::now() - start);
    t.cpu = SelfCpu() - cpu;
    t.ok = ok;
    return t;
}

std::string SelfFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string() + "/";
}

void Row(const char* name, double wall, double cpu, double peak, const std::string& note = std::string()) {
    std::printf("| %-44s | %7.2f s |", name, wall);
    if (cpu >= 0) std::printf(" %7.2f s |", cpu); else std::printf("       - |");
    if (peak >= 0) std::printf(" %6.1f MiB |", peak); else std::printf("          - |");
    std::printf(" %s\n", note.c_str());
}

void Goal(const char* name, double value, double limit, bool atMost, const char* unit) {
    const bool met = atMost ? value <= limit : value >= limit;
    std::printf("  %-52s %8.2f%s (goal %s %.2f%s)  %s\n", name, value, unit, atMost ? "<=" : ">=", limit, unit,
                met ? "met" : "NOT MET");
}

class Bench {
public:
    Bench(Options options, std::string work)
        : m_options(options), m_work(std::move(work)), m_reusing(!m_options.reuse.empty()) {}

    int RunAll() {
        const std::string bin = SelfFolder();
        m_launcher = bin + kLauncherBuildName;
        m_qvpack = bin + kPublisherBuildName;
        for (const std::string& p : {m_launcher, m_qvpack}) {
            if (access(p.c_str(), X_OK) != 0) {
                std::fprintf(stderr, "install-bench: %s is missing; build it first\n", p.c_str());
                return 1;
            }
        }
        m_log = m_work + "bench.log";
        if (m_options.big) {
            std::printf("install-bench: big release (5 GiB + 1 GiB files and %d small ones), in %s\n", m_options.files,
                        m_work.c_str());
        } else {
            std::printf("install-bench: %s, %d files, %.0f MiB of content, in %s\n",
                        m_options.noChange ? "no-change start" : "fresh install", m_options.files,
                        static_cast<double>(m_options.size) / kMiB, m_work.c_str());
        }
        std::fflush(stdout);
        int64_t content = 0;
        if (m_options.noChange && m_reusing) return NoChange();
        if (m_reusing) return Install(ContentBytes(m_work + "release/"));
        const bool written = m_options.big
                                 ? WriteBigRelease(m_work + "release/", m_options.files, content)
                                 : WriteRelease(m_work + "release/", m_options.size, m_options.files, content);
        if (!written) return 1;
        return m_options.noChange ? NoChange() : Install(content);
    }

private:
    bool Publish(RunResult& publish) {
        if (!m_reusing) publish = Run({m_qvpack, "publish", "--game", m_work + "release", "--out", m_work + "cdn", "--channel",
                       kChannel, "--version", kVersion},
                      {}, m_log);
        if (!m_reusing && publish.code != 0) {
            std::fprintf(stderr, "install-bench: qvpack publish failed (%d), see %s\n", publish.code, m_log.c_str());
            return false;
        }
        m_manifest = m_work + "cdn/" + kChannel + "/" + kResourceManifestFileName;
        m_package = PackageFileName(m_work + "cdn/", kVersion);
        if (!ReadEntries(m_manifest, m_entries)) {
            std::fprintf(stderr, "install-bench: no entries in %s\n", m_manifest.c_str());
            return false;
        }
        return true;
    }

    bool StartServers() {
        m_cdn = std::make_unique<qvtest::NginxFixture>(m_work + "cdn");
        if (!m_cdn->Start()) {
            std::fprintf(stderr, "install-bench: nginx did not start: %s\n", m_cdn->ErrorLog().c_str());
            return false;
        }
        m_manifestUrl = m_cdn->BaseUrl() + kChannel + "/" + kResourceManifestFileName;
        fs::create_directories(m_work + "notice");
        m_notice = std::make_unique<qvtest::NginxFixture>(m_work + "notice");
        m_notice->AddFixedResponse("/", 200, "{\"resdata\":[{\"Type\":\"resource\",\"URL\":\"" + m_manifestUrl + "\"}]}");
        if (!m_notice->Start()) {
            std::fprintf(stderr, "install-bench: nginx did not start: %s\n", m_notice->ErrorLog().c_str());
            return false;
        }
        return true;
    }

    // A user of its own (home, data root) whose remembered game folder is
    // `game`. The launcher and the baseline have one each, so neither finds
    // the other's launcher copy in its data root and writes its own again.
    void PrepareUser(const std::string& user, const std::string& game) {
        const std::string dataRoot = m_work + user + "/data/" + kDataFolderName;
        for (const char* d : {"/home", "/config", "/run"}) fs::create_directories(m_work + user + d);
        fs::permissions(m_work + user + "/run", fs::perms::owner_all);
        fs::create_directories(dataRoot);
        fs::create_directories(game);
        std::ofstream(dataRoot + kGameRootFileName, std::ios::binary) << game;
    }

    // QV_BENCH_BASELINE names another launcher (an earlier build) to run the
    // same way, for before/after figures from one run.
    static const char* Baseline() { return std::getenv("QV_BENCH_BASELINE"); }

    // QV_BENCH_WRAP (words split at spaces) goes in front of the launcher's
    // command line: a profiler, e.g. "perf record -g -o /tmp/launcher.perf".
    RunResult RunLauncher(const std::string& program, const std::string& user,
                          const std::string& extra = std::string()) {
        std::vector<std::string> args;
        if (const char* wrap = std::getenv("QV_BENCH_WRAP")) {
            std::stringstream words(wrap);
            for (std::string w; words >> w;) args.push_back(w);
        }
        for (const std::string& a :
             {program, std::string("--console"), std::string("--yes"), std::string("--no-launch"),
              "NOTICE_SERVER=127.0.0.1:" + std::to_string(m_notice->Port())})
            args.push_back(a);
        if (!extra.empty()) args.push_back(extra);
        const std::string home = m_work + user;
        return Run(args,
                   {"HOME=" + home + "/home", "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
                    "XDG_RUNTIME_DIR=" + home + "/run"},
                   m_log);
    }

    // The no-change starts of the launcher and of the baseline (each when
    // asked for), taking turns; the median of each.
    void NoChangeStarts(RunResult* launcher, RunResult* baseline) {
        std::vector<RunResult> ours, theirs;
        for (int i = 0; i < m_options.starts; ++i) {
            if (launcher) ours.push_back(RunLauncher(m_launcher, kUser));
            if (baseline) theirs.push_back(RunLauncher(Baseline(), kBaselineUser));
        }
        if (launcher) *launcher = Median(ours);
        if (baseline) *baseline = Median(theirs);
    }

    std::string StartName(const std::string& who) const {
        return who + ", no-change start" +
               (m_options.starts > 1 ? " (median of " + std::to_string(m_options.starts) + ")" : std::string());
    }

    // A no-change start's rows: the run, then its own time (the wall time
    // less the two pauses every start waits before its first requests).
    void StartRows(const std::string& who, const RunResult& start) {
        Row(StartName(who).c_str(), start.wall, start.cpu, start.peakMiB);
        const double own = start.wall - kLeadingRequests * kSegmentPause;
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.0f ms", own * 1000);
        Row("  its own time: wall less the two pauses", own, -1, -1, ms);
    }

    void StartGoal(const RunResult& start) {
        // At 4,000 files (the install's default) the start's own work fits in 100 ms.
        if (m_entries.size() <= 4000)
            Goal("no-change start's own time (wall less the pauses)",
                 (start.wall - kLeadingRequests * kSegmentPause) * 1000, 100, true, " ms");
    }

    static constexpr char kUser[] = "user";
    static constexpr char kBaselineUser[] = "baseline-user";

    bool CheckInstalled() {
        size_t found = 0;
        for (const Entry& e : m_entries) {
            std::error_code ec;
            if (fs::is_regular_file(m_game + NativeKey(e.key), ec)) ++found;
        }
        if (found != m_entries.size()) {
            std::fprintf(stderr, "install-bench: %zu of %zu files installed, see %s\n", found, m_entries.size(),
                         m_log.c_str());
            return false;
        }
        return true;
    }

    // What one fresh-install run measured.
    struct InstallFigures {
        int64_t content = 0;
        int64_t packageBytes = 0;
        unsigned cores = 1;
        RunResult pigz, publish, curl, aria;
        bool haveAria = false;
        Timed one, two, hashed;  // the ideal unpacks
        RunResult install, again, baseInstall, baseAgain;
        RunResult verify;  // --big only
        Timed hashAll;     // the floor of --verify
    };

    int Install(int64_t content) {
        InstallFigures f;
        f.content = content;
        f.cores = std::max(1u, std::thread::hardware_concurrency());
        if (!m_reusing && HaveProgram("pigz")) {
            f.pigz =
                Shell("tar -C '" + m_work + "release' -cf - . | pigz -9 -p " + std::to_string(f.cores) + " > /dev/null",
                      m_log);
        }
        if (!Publish(f.publish)) return 1;
        f.packageBytes = static_cast<int64_t>(fs::file_size(m_package));
        if (!StartServers() || !MeasureReferences(f) || !RunLaunchers(f)) return 1;
        PrintInstall(f);
        return f.again.code == 0 && f.verify.code <= 0 ? 0 : 1;
    }

    // curl and aria2c fetching the package, and the ideal unpacks.
    bool MeasureReferences(InstallFigures& f) {
        const std::string packageUrl = PackageFileName(m_cdn->BaseUrl(), kVersion);
        f.curl = Shell("curl -sS -o /dev/null '" + packageUrl + "'", m_log);
        f.haveAria = HaveProgram("aria2c");
        if (f.haveAria) {
            fs::create_directories(m_work + "aria");
            f.aria = Run({"aria2c", "-q", "-x3", "-s3", "-k10M", "--allow-overwrite=true", "--file-allocation=none",
                          "-d", m_work + "aria", "-o", "pkg", packageUrl},
                         {}, m_log);
            std::error_code ec;
            fs::remove_all(m_work + "aria", ec);
        }
        f.one = TimeIdealUnpack(m_package, m_entries, m_work + "unpack/", 1);
        f.two = TimeIdealUnpack(m_package, m_entries, m_work + "unpack/", 2);
        f.hashed = TimeIdealUnpack(m_package, m_entries, m_work + "unpack/", 2, true);
        if (f.one.ok && f.two.ok && f.hashed.ok) return true;
        std::fprintf(stderr, "install-bench: the ideal unpack failed\n");
        return false;
    }

    // The launcher's fresh install and the baseline's, then their no-change
    // starts in turns. The baseline installs into a game folder of its own,
    // except with --big (one install of 6 GiB on the disk at a time): there
    // it replaces the launcher's once the launcher is done.
    bool RunLaunchers(InstallFigures& f) {
        const bool apart = Baseline() && !m_options.big;
        const std::string baseGame = m_work + (apart ? "game-baseline/" : "game/");
        if (m_reusing) {
            // The kept run's installs go, or this one would find nothing to do.
            std::error_code ec;
            fs::remove_all(m_work + "game", ec);
            fs::remove_all(m_work + "game-baseline", ec);
        }
        m_game = m_work + "game/";
        PrepareUser(kUser, m_game);
        f.install = RunLauncher(m_launcher, kUser);
        if (f.install.code != 0 || !CheckInstalled()) {
            std::fprintf(stderr, "install-bench: the install ended with code %d, see %s\n", f.install.code,
                         m_log.c_str());
            return false;
        }
        if (apart) {
            PrepareUser(kBaselineUser, baseGame);
            f.baseInstall = RunLauncher(Baseline(), kBaselineUser);
        }
        NoChangeStarts(&f.again, apart ? &f.baseAgain : nullptr);
        // Real game sizes: --verify hashes every installed byte, against
        // hashing them and nothing else.
        if (m_options.big) {
            f.verify = RunLauncher(m_launcher, kUser, "--verify");
            f.hashAll = TimeHashAll(m_entries, m_game, 2);
        }
        if (Baseline() && !apart) {
            std::error_code ec;
            fs::remove_all(m_game, ec);
            PrepareUser(kBaselineUser, baseGame);
            f.baseInstall = RunLauncher(Baseline(), kBaselineUser);
            NoChangeStarts(nullptr, &f.baseAgain);
        }
        return true;
    }

    void PrintInstall(const InstallFigures& f) {
        const int64_t segments = CountSegments(m_entries);
        const double segmentPauses = static_cast<double>((segments + kWorkers - 1) / kWorkers) * kSegmentPause;
        char note[160];
        std::printf("\nRelease: %zu files, %.0f MiB of content, %.0f MiB of package, %lld segments\n\n",
                    m_entries.size(), static_cast<double>(f.content) / kMiB, static_cast<double>(f.packageBytes) / kMiB,
                    static_cast<long long>(segments));
        std::printf("| %-44s | %9s | %9s | %10s |\n", "Path", "Wall", "CPU", "Peak RSS");
        std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
                    std::string(11, '-').c_str(), std::string(12, '-').c_str());
        Row("curl, the package to /dev/null", f.curl.wall, f.curl.cpu, -1);
        if (f.haveAria)
            Row("aria2c -x3 -s3 -k10M, to disk", f.aria.wall, -1, -1);
        else Row("aria2c (not installed)", 0, -1, -1);
        Row("ideal unpack, 1 thread", f.one.wall, f.one.cpu, -1);
        Row("ideal unpack, 2 threads", f.two.wall, f.two.cpu, -1);
        Row("  the same with SHA-256 of every file", f.hashed.wall, f.hashed.cpu, -1);
        std::snprintf(note, sizeof note, "%lld segments, %lld per worker", static_cast<long long>(segments),
                      static_cast<long long>((segments + kWorkers - 1) / kWorkers));
        Row("the 100 ms pauses of the segments", segmentPauses, -1, -1, note);
        Row("  and of the notice request and manifest", kLeadingRequests * kSegmentPause, -1, -1);
        Row("launcher, fresh install", f.install.wall, f.install.cpu, f.install.peakMiB);
        if (f.baseInstall.code >= 0)
            Row("baseline launcher, fresh install", f.baseInstall.wall, f.baseInstall.cpu, f.baseInstall.peakMiB);
        StartRows("launcher", f.again);
        if (f.baseAgain.code >= 0) StartRows("baseline", f.baseAgain);
        if (m_options.big) {
            Row("launcher, --verify (every file hashed)", f.verify.wall, f.verify.cpu, f.verify.peakMiB);
            Row("SHA-256 of every installed file, 2 threads", f.hashAll.wall, f.hashAll.cpu, -1);
        }

        if (f.pigz.code == 0) {
            std::snprintf(note, sizeof note, "%.0f MiB/s", static_cast<double>(f.content) / kMiB / f.pigz.wall);
            Row(("pigz -9 -p " + std::to_string(f.cores) + " (tar of the release)").c_str(), f.pigz.wall, f.pigz.cpu,
                -1, note);
        }
        if (!m_reusing) {
            std::snprintf(note, sizeof note, "%.0f MiB/s", static_cast<double>(f.content) / kMiB / f.publish.wall);
            Row("qvpack publish", f.publish.wall, f.publish.cpu, f.publish.peakMiB, note);
        }
        PrintInstallGoals(f, segmentPauses);
    }

    void PrintInstallGoals(const InstallFigures& f, double segmentPauses) {
        const double pauses = segmentPauses + kLeadingRequests * kSegmentPause;
        std::printf("\nGoals:\n");
        Goal("install wall / (2-thread unpack + all pauses)", f.install.wall / (f.two.wall + pauses), 1.0, true, "x");
        std::printf("  %-52s %8.2fx\n", "  (the segments' pauses only)", f.install.wall / (f.two.wall + segmentPauses));
        // Both ideal runs do the same work; the page cache and the writeback
        // left by earlier steps make either one cost more at times, so the
        // cheaper one is the reference.
        const double floorCpu = std::min(f.one.cpu, f.two.cpu);
        Goal("install CPU / ideal unpack CPU", f.install.cpu / floorCpu, 1.3, true, "x");
        // What the floor leaves out and the launcher must do: hash every
        // installed byte for the signed manifest, and receive the package.
        const double hashCpu = std::max(0.0, f.hashed.cpu - f.two.cpu);
        std::printf("  %-52s %8.2fx\n", "  (against the floor + SHA-256 + curl's receive)",
                    f.install.cpu / (floorCpu + hashCpu + f.curl.cpu));
        Goal("install peak resident set", f.install.peakMiB, 64, true, " MiB");
        StartGoal(f.again);
        if (m_options.big) {
            // The big files are zeros, written at the disk's pace: the unpack
            // that hashes every file is the floor the launcher meets.
            std::printf("  %-52s %8.2fx\n", "  (against the 2-thread unpack with SHA-256)",
                        f.install.wall / f.hashed.wall);
            Goal("--verify wall / SHA-256 of every file", f.verify.wall / f.hashAll.wall, 1.5, true, "x");
            Goal("--verify peak resident set", f.verify.peakMiB, 64, true, " MiB");
        }
        if (f.pigz.code == 0)
            Goal("qvpack publish speed / pigz -9 speed", f.pigz.wall / f.publish.wall, 0.9, false, "x");
    }

    // Lays the release out in the game folder as an install leaves it: every
    // file in place and "version.txt" with key=hash lines.
    bool InstallDirectly() {
        if (!IdealUnpack(m_package, m_entries, m_game, 2)) return false;
        std::string text;
        for (const Entry& e : m_entries) text += e.key + "=" + e.hash + "\r\n";
        std::ofstream(m_game + kResourceManifestFileName, std::ios::binary) << text;
        return true;
    }

    int NoChange() {
        RunResult publish;
        if (!Publish(publish)) return 1;
        if (!StartServers()) return 1;
        m_game = m_work + "game/";
        PrepareUser(kUser, m_game);
        // The baseline starts on the same game folder, as another user.
        if (Baseline()) PrepareUser(kBaselineUser, m_game);
        if (!m_reusing && !InstallDirectly()) {
            std::fprintf(stderr, "install-bench: could not lay out the game folder\n");
            return 1;
        }
        const RunResult fetch = Shell("curl -sS '" + m_manifestUrl + "' | LC_ALL=C sort > /dev/null", m_log);
        RunResult start, baseline;
        NoChangeStarts(&start, Baseline() ? &baseline : nullptr);
        if (start.code != 0) {
            std::fprintf(stderr, "install-bench: the start ended with code %d, see %s\n", start.code, m_log.c_str());
            return 1;
        }
        std::printf("\nRelease: %zu files, manifest %.1f MiB\n\n", m_entries.size(),
                    static_cast<double>(fs::file_size(m_manifest)) / kMiB);
        std::printf("| %-44s | %9s | %9s | %10s |\n", "Path", "Wall", "CPU", "Peak RSS");
        std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
                    std::string(11, '-').c_str(), std::string(12, '-').c_str());
        Row("curl the manifest | sort", fetch.wall, fetch.cpu, -1);
        StartRows("launcher", start);
        if (baseline.code >= 0) StartRows("baseline", baseline);
        std::printf("\nGoals:\n");
        // On loopback the two leading pauses are most of a start's wall time;
        // CPU time is the work.
        const double leading = kLeadingRequests * kSegmentPause;
        Goal("no-change start CPU / (curl + sort) CPU", start.cpu / fetch.cpu, 3.0, true, "x");
        Goal("no-change start wall less its pauses / (curl + sort)", (start.wall - leading) / fetch.wall, 3.0, true,
             "x");
        std::printf("  %-52s %8.2fx\n", "  (wall with the pauses)", start.wall / fetch.wall);
        Goal("no-change start peak resident set", start.peakMiB, 64, true, " MiB");
        StartGoal(start);
        return 0;
    }

    Options m_options;
    std::string m_work;
    bool m_reusing = false;
    std::string m_log;
    std::string m_launcher;
    std::string m_qvpack;
    std::string m_manifest;
    std::string m_manifestUrl;
    std::string m_package;
    std::string m_game;
    std::vector<Entry> m_entries;
    std::unique_ptr<qvtest::NginxFixture> m_cdn;
    std::unique_ptr<qvtest::NginxFixture> m_notice;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: install-bench [--no-change | --big] [--size BYTES[K|M|G]] [--files N] [--starts N] [--keep] "
                 "[--reuse DIR] [--reinstall DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool sizeGiven = false, filesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-change") {
            options.noChange = true;
        } else if (arg == "--big") {
            options.big = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--reuse" && i + 1 < argc) {
            // Only the no-change start: the release, its package and the laid
            // out game folder of a kept run are taken as they are.
            options.reuse = argv[++i];
            options.noChange = options.keep = true;
        } else if (arg == "--reinstall" && i + 1 < argc) {
            // The fresh install again, from a kept run's published release.
            options.reuse = argv[++i];
            options.keep = true;
        } else if (arg == "--size" && i + 1 < argc) {
            if (!ParseSize(argv[++i], options.size)) return Usage();
            sizeGiven = true;
        } else if (arg == "--starts" && i + 1 < argc) {
            options.starts = std::atoi(argv[++i]);
            if (options.starts <= 0) return Usage();
        } else if (arg == "--files" && i + 1 < argc) {
            options.files = std::atoi(argv[++i]);
            if (options.files <= 0) return Usage();
            filesGiven = true;
        } else {
            return Usage();
        }
    }
    if (options.big && options.noChange) return Usage();
    if (!filesGiven) options.files = options.noChange ? 100000 : options.big ? 1000 : 4000;
    if (!sizeGiven) options.size = options.noChange ? static_cast<int64_t>(options.files) * 1024 : 1LL << 30;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelk-bench.XXXXXX";
    if (!options.reuse.empty()) {
        pattern = options.reuse;
        while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    } else if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("install-bench: mkdtemp");
        return 1;
    }
    const std::string work = pattern + "/";
    // nginx's workers may run as another user: the CDN must be readable.
    chmod(pattern.c_str(), 0755);
    int code = 1;
    {
        Bench bench(options, work);
        code = bench.RunAll();
    }
    if (options.keep) {
        std::printf("install-bench: kept %s\n", work.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(pattern, ec);
    }
    return code;
}
