// qvpack: lays out a release on a CDN folder and checks one.
//
//   qvpack publish --game DIR [--launcher DIR] --out DIR --channel NAME --version NAME [--jobs N]
//   qvpack verify MANIFEST [--jobs N]
//
// Exit codes: 0 success, 1 a failure or a bad entry, 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/qvpack/ReleasePublisher.h"
#include "tools/qvpack/ReleaseVerifier.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  qvpack publish --game DIR [--launcher DIR] --out DIR --channel NAME --version NAME [--jobs N]\n"
                 "  qvpack verify MANIFEST [--jobs N]\n");
    return 2;
}

// --name value pairs after the command; positional arguments go to `rest`.
bool ParseOptions(int argc, char** argv, std::map<std::string, std::string>& options, std::string& positional) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return false;
            options[arg.substr(2)] = argv[++i];
        } else if (positional.empty()) {
            positional = arg;
        } else {
            return false;
        }
    }
    return true;
}

int Jobs(const std::map<std::string, std::string>& options) {
    auto found = options.find("jobs");
    return found == options.end() ? 0 : std::atoi(found->second.c_str());
}

int Publish(const std::map<std::string, std::string>& options) {
    for (const auto& [name, value] : options) {
        if (name != "game" && name != "launcher" && name != "out" && name != "channel" && name != "version" &&
            name != "jobs") {
            std::fprintf(stderr, "qvpack: unknown option --%s\n", name.c_str());
            return Usage();
        }
    }
    auto get = [&](const char* name) {
        auto found = options.find(name);
        return found == options.end() ? std::string() : found->second;
    };
    PublishOptions o;
    o.gameFolder = get("game");
    o.launcherFolder = get("launcher");
    o.outFolder = get("out");
    o.channel = get("channel");
    o.version = get("version");
    o.workers = Jobs(options);
    if (o.gameFolder.empty() || o.outFolder.empty() || o.channel.empty() || o.version.empty()) return Usage();

    PublishResult r;
    std::string error;
    if (!CReleasePublisher(o).Publish(r, error)) {
        std::fprintf(stderr, "qvpack: publishing failed: %s\nThe previous release is unchanged.\n", error.c_str());
        return 1;
    }
    if (r.newFiles == 0) {
        std::printf("nothing new: no package written\n");
    } else if (r.packageAlreadyPresent) {
        std::printf("package %s already holds these %d files (%lld bytes)\n", r.packagePath.c_str(), r.newFiles,
                    static_cast<long long>(r.packageBytes));
    } else {
        std::printf("package %s: %d files, %lld bytes\n", r.packagePath.c_str(), r.newFiles,
                    static_cast<long long>(r.packageBytes));
    }
    std::printf("%d files kept from earlier packages, %d dropped\n", r.keptFiles, r.droppedFiles);
    std::printf("manifest %s %s\n", r.manifestPath.c_str(), r.manifestChanged ? "written" : "unchanged");
    return 0;
}

int Verify(const std::map<std::string, std::string>& options, const std::string& manifest) {
    for (const auto& entry : options) {
        if (entry.first != "jobs") {
            std::fprintf(stderr, "qvpack: unknown option --%s\n", entry.first.c_str());
            return Usage();
        }
    }
    if (manifest.empty()) return Usage();
    VerifyResult r;
    std::string error;
    if (!CReleaseVerifier(manifest, Jobs(options)).Verify(r, error)) {
        std::fprintf(stderr, "qvpack: %s\n", error.c_str());
        return 1;
    }
    for (const auto& p : r.problems) {
        std::printf("BAD %s%s: %s\n", p.key.c_str(), p.launcher ? " (launcher)" : "", p.reason.c_str());
    }
    std::printf("%d entries, %zu bad\n", r.entries, r.problems.size());
    return r.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    std::map<std::string, std::string> options;
    std::string positional;
    if (!ParseOptions(argc, argv, options, positional)) return Usage();
    if (command == "publish" && positional.empty()) return Publish(options);
    if (command == "verify") return Verify(options, positional);
    return Usage();
}
