// An update against a CDN that misbehaves: the resource manager and its
// downloader, in process, against a scripted server that answers the
// manifest and the package of a release with one fault at a time. Each case
// updates an installed release 1 to a release 2, then the server is mended
// and a clean run must converge. After the faulty run and after the clean
// one the same facts must hold: no file outside the game and launcher
// folders, no hash in "version.txt" whose content is not on disk, no file of
// release 1 lost where its update failed, and no temporary file left once
// the release is installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/resources/ResourceManager.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/ResourceManagerRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using qvtest::TestHttpServer;

namespace {

struct File {
    std::string key;
    std::string content;
};

// A release as the CDN holds it: one package of gzip streams and its manifest.
struct Release {
    std::string version;
    std::vector<File> files;
    std::string package;
    std::string manifest;
};

Release MakeRelease(const std::string& version, const std::vector<File>& files) {
    Release release{version, files, {}, {}};
    for (const File& file : files) {
        const std::string stream = qvtest::CdnFixture::Gzip(file.content);
        release.manifest += file.key + "=" + qvtest::CdnFixture::HashOf(file.content) + "=" + version + "=" +
                            std::to_string(release.package.size()) + "=" + std::to_string(stream.size()) +
                            "=resource\r\n";
        release.package += stream;
    }
    return release;
}

std::string Pattern(const std::string& seed, size_t size) {
    std::string out;
    while (out.size() < size) out += seed + std::to_string(out.size()) + ";";
    out.resize(size);
    return out;
}

// Release 1 is installed; release 2 changes two files, removes one and adds one.
const std::vector<File> kRelease1 = {
    {"data/a.bin", Pattern("a1", 5000)},
    {"data/b.bin", Pattern("b1", 7000)},
    {"data/old.bin", Pattern("old", 3000)},
    {"vmrx_game.exe", Pattern("exe1", 4000)},
};
const std::vector<File> kRelease2 = {
    {"data/a.bin", Pattern("a2", 6000)},
    {"data/b.bin", Pattern("b2", 6500)},
    {"data/new/c.bin", Pattern("c2", 2000)},
    {"vmrx_game.exe", Pattern("exe1", 4000)},
};

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

// How the server answers one request of the package: given the request, the
// package and the request's number (0 for the first).
using PackageFault = std::function<Reply(const Request&, const std::string& package, int count)>;

Reply Status(int status, const std::string& body, std::vector<std::string> headers = {}) {
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = std::move(headers);
    return reply;
}

class UpdateRobustnessTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        m_game = root() + "game/";
        m_launcher = root() + "launcher/";
        CreateFolderTree(m_game);
        CreateFolderTree(m_launcher);
        m_server.SetHandler([this](const Request& request) { return Answer(request); });
    }

    void TearDown() override {
        m_server.Stop();
        qvtest::Sandbox::TearDown();
    }

    Reply Answer(const Request& request) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (request.path == "/cdn/manifest/version.txt") {
            Reply reply;
            reply.body = m_manifest ? *m_manifest : m_release.manifest;
            return reply;
        }
        if (request.path == "/cdn/" + m_release.version + "/qv_game.qvpkg") {
            const int count = m_packageRequests++;
            if (m_fault) return m_fault(request, m_package ? *m_package : m_release.package, count);
            return TestHttpServer::ServeContent(request, m_package ? *m_package : m_release.package);
        }
        for (const auto& [version, package] : m_otherPackages) {
            if (request.path == "/cdn/" + version + "/qv_game.qvpkg") return TestHttpServer::ServeContent(request, package);
        }
        return Status(404, "not here");
    }

    void Serve(const Release& release, std::optional<std::string> manifest = std::nullopt,
               std::optional<std::string> package = std::nullopt, PackageFault fault = nullptr) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_release = release;
        m_manifest = std::move(manifest);
        m_package = std::move(package);
        m_fault = std::move(fault);
        m_packageRequests = 0;
    }

    // One run as the main window drives it; answers the last state.
    // `workers` below the product's 3 makes the segments run one after the
    // other, in the order of their keys.
    int Run(int workers = 0) {
        qvtest::ResourceManagerRun::Options options;
        options.engine.retryPause = 2ms;
        options.stateBound = 60s;
        options.idleBound = 30s;
        if (workers > 0) options.engine.threadLimit = workers;
        qvtest::ResourceManagerRun run(options);
        run.SetObserver([this](ResourceManagerProgressState, const ResourceManagerProgressInfoBase* info) {
            if (auto* error = dynamic_cast<const FileErrorInfo*>(info)) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_fileErrors.emplace_back(error->path, error->errorNumber);
            }
        });
        const std::vector<int> states = run.Run(m_launcher, m_game, m_server.Url("/cdn/manifest/version.txt"));
        return states.empty() ? 0 : states.back();
    }

    // Installs a release through a clean run.
    void Install(const Release& release) {
        Serve(release);
        ASSERT_EQ(Run(), ResourceUpdateDone);
        ExpectInstalled(release);
    }

    std::map<std::string, std::string> Record() const {
        std::map<std::string, std::string> record;
        ResourceConfigList records;
        if (!ReadManifestFile(m_game + "version.txt", &records)) return record;
        for (const auto& r : records) record[r.key] = r.hash;
        return record;
    }

    // Every file below the sandbox, relative to it.
    std::set<std::string> AllFiles() const {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            if (entry.is_regular_file()) files.insert(entry.path().string().substr(root().size()));
        }
        return files;
    }

    // The facts that hold after any run, good or bad.
    void ExpectSound(const Release& before, const Release& after, const std::string& what) {
        for (const std::string& file : AllFiles()) {
            EXPECT_TRUE(file.rfind("game/", 0) == 0 || file.rfind("launcher/", 0) == 0)
                << what << ": written outside the roots: " << file;
        }
        for (const auto& [key, hash] : Record()) {
            if (hash.empty()) continue;
            std::string content;
            EXPECT_TRUE(ReadFileBytes(m_game + key, content) && qvtest::CdnFixture::HashOf(content) == hash)
                << what << ": the record names a hash the disk does not hold: " << key;
        }
        // An installed file of the old release holds the old or the new
        // content, never nothing or something else.
        std::map<std::string, std::string> next;
        for (const File& f : after.files) next[NativePath(f.key)] = f.content;
        for (const File& f : before.files) {
            if (next.count(f.key) == 0) continue;  // removed by the new release
            std::string content;
            EXPECT_TRUE(ReadFileBytes(m_game + f.key, content)) << what << ": lost " << f.key;
            EXPECT_TRUE(content == f.content || content == next[f.key]) << what << ": damaged " << f.key;
        }
    }

    void ExpectInstalled(const Release& release, const std::string& what = "") {
        std::set<std::string> expected = {"game/version.txt"};
        std::map<std::string, std::string> record;
        for (const File& f : release.files) {
            expected.insert("game/" + f.key);
            record[f.key] = qvtest::CdnFixture::HashOf(f.content);
            EXPECT_EQ(qvtest::ReadAll(m_game + f.key), f.content) << what << ": " << f.key;
        }
        EXPECT_EQ(AllFiles(), expected) << what;  // nothing else: no temporaries, no strays
        EXPECT_EQ(Record(), record) << what;
    }

    struct LocalErrorCase {
        const char* name;
        const char* reason;      // strerror of the error
        int error;
        bool retried;            // the batch keeps its attempts
        std::string failedPath;  // relative to the game folder
    };

    // Runs in a child process (a death test): updates release 1 to 2 on a
    // read-only or full disk in a private mount namespace, then again once
    // it is writable; ends the child with 1 when a check failed.
    [[noreturn]] void RunInPrivateMounts(const LocalErrorCase& c) {
        [&] {
            const Release one = MakeRelease("1", kRelease1);
            const Release two = MakeRelease("2", kRelease2);
            Install(one);
            const std::string full = m_game + "data/new/";
            bool mounted = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            if (c.error == EROFS) {
                mounted = mounted && mount(m_game.c_str(), m_game.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                          mount(nullptr, m_game.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            } else {
                // A folder of the new release on a small disk that is full.
                CreateFolderTree(full);
                mounted = mounted && mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0;
                std::string filler(256 * 1024, 'x');
                const int fd = ::open((full + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
                ssize_t written = 0;
                while (fd >= 0 && (written = ::write(fd, filler.data(), filler.size())) > 0) {
                }
                if (fd >= 0) ::close(fd);
            }
            ASSERT_TRUE(mounted) << std::strerror(errno);

            qvtest::LogCapture log;
            Serve(two);
            const size_t before = m_server.RequestCount();
            EXPECT_EQ(Run(), ResourceUpdateFailed);
            const size_t packageRequests = m_server.RequestCount() - before - 1;
            if (c.retried)
                EXPECT_EQ(packageRequests, 10u) << "a full disk keeps the attempts";
            else
                EXPECT_LE(packageRequests, 1u) << "no attempt can mend a read-only disk";
            EXPECT_NE(std::find(m_fileErrors.begin(), m_fileErrors.end(),
                                std::make_pair(m_game + c.failedPath, c.error)),
                      m_fileErrors.end())
                << ::testing::PrintToString(m_fileErrors);
            EXPECT_TRUE(log.Contains(m_game + c.failedPath + "\t" + c.reason)) << ::testing::PrintToString(log.Lines());
            ExpectSound(one, two, c.name);

            umount2((c.error == EROFS ? m_game : full).c_str(), MNT_DETACH);
            EXPECT_EQ(Run(), ResourceUpdateDone);
            ExpectInstalled(two, std::string(c.name) + ", then writable");
        }();
        // The child ends here; its server's threads and its folder go with it
        // (a thread left running at the end counts as a leak under the race
        // checker).
        m_server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(root(), ignored);
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).failed())
                std::fprintf(stderr, "%s:%d: %s\n", result.GetTestPartResult(i).file_name(),
                             result.GetTestPartResult(i).line_number(), result.GetTestPartResult(i).summary());
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }

    std::string m_game, m_launcher;
    TestHttpServer m_server;
    std::mutex m_lock;
    Release m_release;
    std::optional<std::string> m_manifest;
    std::optional<std::string> m_package;
    PackageFault m_fault;
    int m_packageRequests = 0;
    std::map<std::string, std::string> m_otherPackages;  // version -> package, served whole or ranged
    std::vector<std::pair<std::string, int>> m_fileErrors;  // FileErrorOccurred: path, errno
};

// Whether this process may make a private mount namespace and mount a tmpfs
// in it (root, or a user namespace); `why` tells what failed. Asked in a
// child, so this process's mounts stay as they are.
bool CanMakePrivateMounts(const std::string& folder, std::string& why) {
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0) _exit(1);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(3);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const int step = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    static const char* const kSteps[] = {"", "unshare(CLONE_NEWNS)", "a private mount tree", "a tmpfs mount"};
    if (step != 0) why = "cannot make a private mount namespace here: " + std::string(step > 0 && step < 4 ? kSteps[step] : "the child died") + " failed";
    return step == 0;
}

Reply Ranged(const Request& request, const std::string& package) {
    return TestHttpServer::ServeContent(request, package);
}

std::string Slice(const Request& request, const std::string& package) {
    return package.substr(static_cast<size_t>(request.rangeFirst),
                          static_cast<size_t>(request.rangeLast - request.rangeFirst + 1));
}

// Replaces the manifest line of `key` with `line`.
std::string WithLine(const Release& release, const std::string& key, const std::string& line) {
    std::string text;
    for (size_t at = 0; at < release.manifest.size();) {
        const size_t end = release.manifest.find("\r\n", at) + 2;
        const std::string current = release.manifest.substr(at, end - at);
        text += current.rfind(key + "=", 0) == 0 ? line + "\r\n" : current;
        at = end;
    }
    return text;
}

// A line for key with the fields of an existing entry but other numbers.
std::string Line(const Release& release, const std::string& key, const std::string& offset,
                 const std::string& size) {
    for (const File& f : release.files) {
        if (f.key == key)
            return key + "=" + qvtest::CdnFixture::HashOf(f.content) + "=" + release.version + "=" + offset + "=" +
                   size + "=resource";
    }
    return {};
}

TEST_F(UpdateRobustnessTest, AMisbehavingServerNeverCostsInstalledFiles) {
    const Release one = MakeRelease("1", kRelease1);
    const Release two = MakeRelease("2", kRelease2);
    const std::string aLine = two.manifest.substr(0, two.manifest.find("\r\n"));

    struct Case {
        std::string name;
        std::function<void()> serve;  // the faulty release 2
        int state;                    // the faulty run's last state
    };
    const std::vector<Case> cases = {
        {"range answered with a whole 200",
         [&] {
             Serve(two, {}, {}, [](const Request&, const std::string& p, int) { return Status(200, p); });
         },
         ResourceUpdateFailed},
        {"wrong Content-Range",
         [&] {
             Serve(two, {}, {}, [](const Request& r, const std::string& p, int) {
                 return Status(206, Slice(r, p), {"Content-Range: bytes 1-" + std::to_string(r.rangeLast + 1) + "/*"});
             });
         },
         ResourceUpdateFailed},
        {"missing Content-Range",
         [&] { Serve(two, {}, {}, [](const Request& r, const std::string& p, int) { return Status(206, Slice(r, p)); }); },
         ResourceUpdateFailed},
        {"short body",
         [&] {
             Serve(two, {}, {}, [](const Request& r, const std::string& p, int) {
                 Reply reply = Ranged(r, p);
                 reply.closeAfter = reply.body.size() / 2;
                 return reply;
             });
         },
         ResourceUpdateFailed},
        {"reset in the headers",
         [&] {
             Serve(two, {}, {}, [](const Request&, const std::string&, int) {
                 Reply reply;
                 reply.rawHead = "HTTP/1.1 206 Partial Content\r\nContent-Le";
                 reply.reset = true;
                 return reply;
             });
         },
         ResourceUpdateFailed},
        {"reset in the body",
         [&] {
             Serve(two, {}, {}, [](const Request& r, const std::string& p, int) {
                 Reply reply = Ranged(r, p);
                 reply.closeAfter = reply.body.size() - 100;
                 reply.reset = true;
                 return reply;
             });
         },
         ResourceUpdateFailed},
        {"garbage status line",
         [&] {
             Serve(two, {}, {}, [](const Request&, const std::string&, int) {
                 Reply reply;
                 reply.rawHead = "SPDY/9 banana\r\n\r\n";
                 reply.body = "whatever";
                 return reply;
             });
         },
         ResourceUpdateFailed},
        {"500 then success",
         [&] {
             Serve(two, {}, {}, [](const Request& r, const std::string& p, int count) {
                 return count == 0 ? Status(500, "busy") : Ranged(r, p);
             });
         },
         ResourceUpdateDone},
        {"persistent 404",
         [&] { Serve(two, {}, {}, [](const Request&, const std::string&, int) { return Status(404, "gone"); }); },
         ResourceUpdateFailed},
        {"persistent 503",
         [&] { Serve(two, {}, {}, [](const Request&, const std::string&, int) { return Status(503, "later"); }); },
         ResourceUpdateFailed},
        {"corrupt gzip stream",
         [&] {
             std::string package = two.package;
             for (size_t i = 20; i < package.size(); i += 97) package[i] = static_cast<char>(package[i] ^ 0x5A);
             Serve(two, {}, package);
         },
         ResourceUpdateFailed},
        {"truncated gzip stream",
         [&] {
             // Every stream loses its trailer; the sizes still match.
             std::string package;
             for (const File& f : two.files) {
                 std::string stream = qvtest::CdnFixture::Gzip(f.content);
                 std::fill(stream.end() - 8, stream.end(), '\0');
                 package += stream;
             }
             Serve(two, {}, package);
         },
         ResourceUpdateFailed},
        {"an error page of the package's length in place of its streams",
         [&] {
             std::string page;
             while (page.size() < two.package.size()) page += "<html><body>upstream temporarily unavailable</body></html>";
             Serve(two, {}, page.substr(0, two.package.size()));
         },
         ResourceUpdateFailed},
        {"foreign compression in a gzip header",
         [&] {
             std::string package = two.package;
             for (size_t at = package.find("\x1f\x8b\x08"); at != std::string::npos; at = package.find("\x1f\x8b\x08", at))
                 package[at + 2] = '\x09';
             Serve(two, {}, package);
         },
         ResourceUpdateFailed},
        {"HTML manifest",
         [&] { Serve(two, std::string("<html><head><meta charset=\"utf-8\"></head><body>502</body></html>")); },
         CdnCheckParseFailed},
        {"empty manifest", [&] { Serve(two, std::string()); }, CdnCheckParseFailed},
        {"NUL in a key",
         [&] { Serve(two, WithLine(two, "data/b.bin", "data/b" + std::string(1, '\0') + aLine.substr(6))); },
         CdnCheckParseFailed},
        {"NUL between lines (the files after it would look removed)",
         [&] {
             std::string text = two.manifest;
             text.insert(text.find("\r\n") + 2, std::string(1, '\0'));
             Serve(two, text);
         },
         CdnCheckParseFailed},
        {"control byte in a key",
         [&] { Serve(two, WithLine(two, "data/b.bin", "data/b\x01" + aLine.substr(6))); },
         CdnCheckParseFailed},
        {"traversal key",
         [&] { Serve(two, two.manifest + "../escape.bin" + aLine.substr(10) + "\r\n"); },
         ResourceUpdateFailed},
        {"byte-order mark before the first key",
         [&] { Serve(two, "\xEF\xBB\xBF\xEF\xBB\xBF" "extra.bin" + aLine.substr(10) + "\r\n" + two.manifest); },
         ResourceUpdateFailed},
        {"offset beyond 64 bits",
         [&] { Serve(two, WithLine(two, "data/a.bin", Line(two, "data/a.bin", "99999999999999999999", "100"))); },
         CdnCheckParseFailed},
        {"offset whose end passes 64 bits",
         [&] { Serve(two, WithLine(two, "data/a.bin", Line(two, "data/a.bin", "9223372036854775800", "100"))); },
         CdnCheckParseFailed},
        {"negative offset",
         [&] { Serve(two, WithLine(two, "data/a.bin", Line(two, "data/a.bin", "-5", "100"))); },
         CdnCheckParseFailed},
        {"negative size",
         [&] { Serve(two, WithLine(two, "data/a.bin", Line(two, "data/a.bin", "0", "-100"))); },
         CdnCheckParseFailed},
        {"size beyond the package",
         [&] { Serve(two, WithLine(two, "data/a.bin", Line(two, "data/a.bin", "0", "99999999999"))); },
         ResourceUpdateFailed},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_game);
        CreateFolderTree(m_game);
        Install(one);

        c.serve();
        EXPECT_EQ(Run(), c.state);
        ExpectSound(one, two, c.name);
        if (c.state == CdnCheckParseFailed) ExpectInstalled(one, c.name + ": nothing may change");

        Serve(two);
        EXPECT_EQ(Run(), ResourceUpdateDone);
        ExpectSound(one, two, c.name + ", then mended");
        ExpectInstalled(two, c.name + ", then mended");
    }
}

// A manifest that cannot be used touches nothing: not a file, not the record.
TEST_F(UpdateRobustnessTest, AnUnusableManifestLeavesTheInstallationAsItWas) {
    const Release one = MakeRelease("1", kRelease1);
    Install(one);
    const std::string record = qvtest::ReadAll(m_game + "version.txt");
    std::string damaged = one.manifest;
    damaged[damaged.find("data/b.bin") + 4] = '\0';
    Serve(one, damaged);
    EXPECT_EQ(Run(), CdnCheckParseFailed);
    EXPECT_EQ(qvtest::ReadAll(m_game + "version.txt"), record);
    ExpectInstalled(one);
}

// Two spellings of one file are one entry: one download, and no empty file
// that belongs to no release.
TEST_F(UpdateRobustnessTest, KeysThatNameOneFileAreOneEntry) {
    const Release one = MakeRelease("1", {{"data/alias.bin", Pattern("first", 3000)}});
    Release aliased = one;
    const std::string line = one.manifest.substr(0, one.manifest.find("\r\n"));
    aliased.manifest = "data\\alias.bin" + line.substr(14) + "\r\n" + one.manifest;
    Serve(aliased);
    ASSERT_EQ(Run(), ResourceUpdateDone);
    EXPECT_EQ(qvtest::ReadAll(m_game + "data/alias.bin"), Pattern("first", 3000));
    EXPECT_EQ(AllFiles(), (std::set<std::string>{"game/version.txt", "game/data/alias.bin"}));
    EXPECT_EQ(Record().size(), 1u);

    // The next release spells the key the other way: the file stays, and is
    // not fetched again.
    const size_t before = m_server.RequestCount();
    Serve(one);
    EXPECT_EQ(Run(), ResourceUpdateDone);
    EXPECT_EQ(m_server.RequestCount(), before + 1);  // the manifest only
    ExpectInstalled(one);
}

// A connection cut in the middle of a segment: the files that arrived whole
// before the cut are installed and recorded, and the next run fetches only
// the rest.
TEST_F(UpdateRobustnessTest, FilesBeforeACutStayInstalledAndAreNotFetchedAgain) {
    std::vector<File> files;
    for (int i = 0; i < 40; ++i) files.push_back({"data/f" + std::to_string(100 + i), Pattern("f" + std::to_string(i), 4000)});
    const Release release = MakeRelease("1", files);
    const size_t cut = release.package.size() * 7 / 10;
    // Every attempt is cut at the same package byte (a retry resumes after
    // the files that arrived, so a cut relative to its range would let it
    // through).
    Serve(release, {}, {}, [cut](const Request& r, const std::string& p, int) {
        Reply reply = Ranged(r, p);
        reply.closeAfter = r.rangeFirst < static_cast<int64_t>(cut) ? cut - static_cast<size_t>(r.rangeFirst) : 0;
        return reply;
    });
    ASSERT_EQ(Run(), ResourceUpdateFailed);
    ExpectSound(Release{}, release, "cut");
    const auto record = Record();
    std::set<std::string> installed;
    for (const auto& [key, hash] : record)
        if (!hash.empty()) installed.insert(key);
    EXPECT_GE(installed.size(), 20u);
    EXPECT_LT(installed.size(), files.size());

    const size_t before = m_server.RequestCount();
    Serve(release);
    ASSERT_EQ(Run(), ResourceUpdateDone);
    ExpectInstalled(release);
    ResourceConfigList entries;
    ParseManifestText(release.manifest, &entries);
    const auto requests = m_server.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
        if (!requests[i].hasRange) continue;
        for (const auto& e : entries) {
            const bool overlaps = installed.count(e.key) > 0 && e.offset <= requests[i].rangeLast &&
                                  requests[i].rangeFirst < e.offset + e.size;
            EXPECT_FALSE(overlaps) << "fetched again: " << e.key;
        }
    }
}

// A local error that no retry can mend (here a file where a folder must be)
// ends the batch at once, names its path and cause in the log, and costs no
// installed file.
TEST_F(UpdateRobustnessTest, AnUnwritableFolderEndsTheBatchAtOnce) {
    const Release one = MakeRelease("1", kRelease1);
    Install(one);
    const Release two = MakeRelease("2", kRelease2);
    m_dir.Write("game/data/new", "a file in the way");
    qvtest::LogCapture log;
    Serve(two);
    const size_t before = m_server.RequestCount();
    EXPECT_EQ(Run(), ResourceUpdateFailed);
    EXPECT_LE(m_server.RequestCount(), before + 2);  // the manifest and one package request
    EXPECT_TRUE(log.Contains(m_game + "data/new/\tNot a directory")) << ::testing::PrintToString(log.Lines());
    ExpectSound(one, two, "blocked");
}

// A launcher batch whose later file fails leaves the installed launcher files
// and their record as they were: the download only unpacks beside them and
// packs into "launcher.tmp", which goes when the batch fails; only the updater
// replaces installed launcher files. One worker runs the segments in key
// order, so the first file is unpacked and packed before the second fails.
TEST_F(UpdateRobustnessTest, AFailedLauncherBatchLeavesTheInstalledLauncherFiles) {
    const std::string first = "res/ui.pak", later = "zelk.bin";
    const std::map<std::string, std::string> installed = {{first, Pattern("ui1", 3000)}, {later, Pattern("zelk1", 5000)}};
    const std::map<std::string, std::string> published = {{first, Pattern("ui2", 3500)}, {later, Pattern("zelk2", 5000)}};
    // Each file in a package of its own: the first in version 2, the later in 3.
    auto line = [&](const std::string& key, const std::string& version, size_t streamSize) {
        const std::string& content = published.at(key);
        return key + "=" + qvtest::CdnFixture::HashOf(content) + "=" + version + "=0=" + std::to_string(streamSize) +
               "=launcher=" + Sha256Hex(content) + "=" + std::to_string(content.size()) + "\r\n";
    };
    const std::string firstStream = qvtest::CdnFixture::Gzip(published.at(first));
    const std::string laterStream = qvtest::CdnFixture::Gzip(published.at(later));
    Release release{"2", {}, firstStream, line(first, "2", firstStream.size()) + line(later, "3", laterStream.size())};

    auto installLauncher = [&] {
        std::filesystem::remove_all(m_launcher);
        std::string record;
        for (const auto& [key, content] : installed) {
            m_dir.Write("launcher/" + key, content);
            record += key + "=" + qvtest::CdnFixture::HashOf(content) + "\r\n";
        }
        m_dir.Write("launcher/launcher_manifest.txt", record);
    };
    auto launcherFiles = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& file : AllFiles())
            // The record of kept partial downloads is the resume's, not an installed file.
            if (file.rfind("launcher/", 0) == 0 && file != std::string("launcher/") + kKeptLauncherDownloadsFileName)
                files[file.substr(9)] = qvtest::CdnFixture::HashOf(qvtest::ReadAll(root() + file));
        return files;
    };
    installLauncher();
    const std::map<std::string, std::string> before = launcherFiles();

    std::string damaged = laterStream;
    for (size_t i = 20; i < damaged.size(); i += 50) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    // A valid stream of the listed length whose content is another.
    std::string foreign = published.at(later);
    foreign[100] ^= 1;
    const std::string foreignStream = qvtest::CdnFixture::Gzip(foreign);

    struct Case {
        const char* name;
        std::optional<std::string> laterPackage;  // none: 404
    };
    const Case cases[] = {
        {"its package answers 404", std::nullopt},
        {"its stream is damaged", damaged},
        {"its content is not what its line lists", foreignStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installLauncher();
        Serve(release);
        m_otherPackages.clear();
        if (c.laterPackage) m_otherPackages["3"] = *c.laterPackage;
        const size_t requestsBefore = m_server.RequestCount();
        EXPECT_EQ(Run(1), LauncherUpdateFailed);
        std::vector<std::string> packages;
        const auto requests = m_server.Requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            if (requests[i].path.ends_with("/qv_game.qvpkg")) packages.push_back(requests[i].path.substr(5, 1));
        ASSERT_FALSE(packages.empty());
        EXPECT_EQ(packages.front(), "2") << "the first file must be packed before the later one fails";
        EXPECT_EQ(packages.back(), "3");
        EXPECT_EQ(launcherFiles(), before) << "the installed launcher files, their record and nothing else";
    }

    // Mended: the package holds both new files and the record; the installed
    // files still wait for the updater.
    installLauncher();
    Serve(release);
    m_otherPackages = {{"3", laterStream}};
    ASSERT_EQ(Run(), LauncherUpdateDone);
    std::map<std::string, std::string> expected = before;
    expected["launcher.tmp"] = qvtest::CdnFixture::HashOf(qvtest::ReadAll(m_launcher + "launcher.tmp"));
    EXPECT_EQ(launcherFiles(), expected);
    LauncherPackage package(m_launcher + "launcher.tmp");
    std::vector<LauncherPackage::Entry> entries;
    ASSERT_TRUE(package.ReadIndex(entries));
    std::map<std::string, std::string> packed;
    for (const auto& entry : entries) ASSERT_TRUE(package.ReadEntryData(entry, packed[entry.name]));
    EXPECT_TRUE(packed[first] == published.at(first));
    EXPECT_TRUE(packed[later] == published.at(later));
    EXPECT_EQ(packed.count("launcher_manifest.txt"), 1u);
}

// Local errors are this machine's fault, not the server's. A read-only game
// folder ends the batch at once, where a full disk keeps its attempts (space
// may come back); both reach the subscriber with their path and the system's
// reason while they happen, are logged the same way, and cost no installed
// file; once the disk is writable again a run converges. Each case runs in a
// child process with a private mount namespace: as root, permission bits
// would not stop a write.
TEST_F(UpdateRobustnessTest, LocalFileErrorsNameTheirCauseAndCostNoInstalledFile) {
    std::string why;
    if (!CanMakePrivateMounts(root(), why)) GTEST_SKIP() << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    const LocalErrorCase cases[] = {
        {"read-only game folder", "Read-only file system", EROFS, false, "version.txt"},
        // A small file listed without its length and SHA-256 is written to
        // its unpacked copy first.
        {"full disk", "No space left on device", ENOSPC, true, "data/new/c.bin.unz"},
    };
    for (const LocalErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The child reports its failures on standard error and ends with 1.
        EXPECT_EXIT(RunInPrivateMounts(c), ::testing::ExitedWithCode(0), "");
    }
}

// A release that only removes files leaves a record without them.
TEST_F(UpdateRobustnessTest, ARemovalOnlyReleaseRewritesTheRecord) {
    Install(MakeRelease("1", kRelease1));
    std::vector<File> fewer(kRelease1.begin(), kRelease1.begin() + 2);
    const size_t before = m_server.RequestCount();
    Serve(MakeRelease("1", fewer));
    EXPECT_EQ(Run(), ResourceUpdateDone);
    ExpectInstalled(MakeRelease("1", fewer));
    EXPECT_EQ(m_server.RequestCount(), before + 1);  // the manifest only
}

// What an interrupted run left beside a target (a download, an unpacked
// file) is removed when the target is fetched again.
TEST_F(UpdateRobustnessTest, StaleTemporariesGoWhenTheirTargetIsFetchedAgain) {
    const Release one = MakeRelease("1", kRelease1);
    m_dir.Write("game/data/a.bin.t", "half a download");
    m_dir.Write("game/data/a.bin.unz", "half an unpacked file");
    Install(one);
}

// A release of thousands of small files in one segment installs with few
// descriptors: a file's temporary is open only while its bytes arrive.
TEST_F(UpdateRobustnessTest, ThousandsOfSmallFilesInstallUnderALowOpenFileLimit) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the install is many times slower; 2,000 files in
    // a segment are still far past the limit and show the same fault.
    constexpr int kFiles = 2000;
#else
    constexpr int kFiles = 20000;
#endif
    std::vector<File> files;
    for (int i = 0; i < kFiles; ++i) files.push_back({"d" + std::to_string(i % 20) + "/f" + std::to_string(i), "x" + std::to_string(i)});
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    const Release release = MakeRelease("1", files);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Serve(release);
    const int state = Run();
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(state, ResourceUpdateDone);
    ExpectInstalled(release);
}

}  // namespace
