// qvpack: lays out a release on a CDN folder and checks one.
//
//   qvpack keygen --out KEYFILE
//   qvpack publish --game DIR [--launcher DIR] --out DIR --channel NAME --version NAME [--jobs N]
//                  [--sign KEYFILE [--expires-days N]]
//   qvpack verify MANIFEST [--jobs N] [--public-key HEX[;HEX...]]
//
// Exit codes: 0 success, 1 a failure or a bad entry, 2 wrong usage.
// --help and --version answer on standard output and do nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"

#include "tools/qvpack/ReleasePublisher.h"
#include "tools/qvpack/ReleaseVerifier.h"

namespace {

// Prints the short synopsis to standard error and returns 2, so each caller can return its value
// directly as the wrong-usage exit code.
int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  qvpack keygen --out KEYFILE\n"
                 "  qvpack publish --game DIR [--launcher DIR] --out DIR --channel NAME --version NAME [--jobs N]\n"
                 "                 [--sign KEYFILE [--expires-days N] [--previous-key HEX[;HEX...]]]\n"
                 "  qvpack verify MANIFEST [--jobs N] [--public-key HEX[;HEX...]]\n");
    return 2;
}

// The long text for --help, which main writes to standard output with exit code 0; it adds an
// explanation of each command to the synopsis that Usage prints.
constexpr char kHelp[] =
    "usage:\n"
    "  qvpack keygen --out KEYFILE\n"
    "  qvpack publish --game DIR [--launcher DIR] --out DIR --channel NAME\n"
    "                 --version NAME [--jobs N]\n"
    "                 [--sign KEYFILE [--expires-days N] [--previous-key HEX[;HEX...]]]\n"
    "  qvpack verify MANIFEST [--jobs N] [--public-key HEX[;HEX...]]\n"
    "  qvpack --help | --version\n"
    "\n"
    "Publishes releases of the game Zelk for its launcher, and checks them.\n"
    "\n"
    "keygen   writes a new Ed25519 signing key to KEYFILE and prints its public\n"
    "         key (64 hex digits) for the launcher's build (QV_RELEASE_PUBLIC_KEYS).\n"
    "publish  writes DIR/<version>/qv_game.qvpkg with the new and changed files of\n"
    "         the game folder (and the launcher folder), and the channel's manifest\n"
    "         DIR/<channel>/version.txt; with --sign also version.txt.sig, valid for\n"
    "         --expires-days days (default 30), with the serial after the one in\n"
    "         the channel's signature, which must be signed by KEYFILE's key (or, after\n"
    "         a key rotation, by a key named with --previous-key). --jobs: threads\n"
    "         (default: cores).\n"
    "verify   checks a published manifest, its packages and, with --public-key,\n"
    "         its signature.\n"
    "\n"
    "exit codes: 0 success, 1 a failure or a bad entry, 2 wrong usage\n";

// --name value pairs after the command; positional arguments go to `rest`.
bool ParseOptions(int argc, char** argv, std::map<std::string, std::string>& options, std::string& positional) {
    // Starts at 2 because argv[1] is the command. Each "--name" takes the next argument as its
    // value, so "--jobs 4" stores options["jobs"] = "4". A name given twice keeps its last value.
    // A second positional argument fails the whole parse.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            // An option at the very end with no value after it makes the whole command wrong
            // usage.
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

// A missing --jobs gives 0, and atoi also turns a non-number such as "--jobs x" into 0, so that
// value reaches the publisher or verifier just as if the option were absent.
int Jobs(const std::map<std::string, std::string>& options) {
    auto found = options.find("jobs");
    return found == options.end() ? 0 : std::atoi(found->second.c_str());
}

// The secret key file: 128 hex digits (the Ed25519 secret key) and a line break.
bool ReadSecretKey(const std::string& path, std::string& key, std::string& error) {
    std::string text;
    if (!ReadFileBytes(path, text)) {
        error = "cannot read the key file " + path;
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // The length is checked before FromHex, so hex of the wrong size is refused with the same
    // message as bad digits; for example, a 64-digit public key pasted in by mistake.
    if (text.size() != kSecretKeyBytes * 2 || !FromHex(text, key)) {
        error = path + " is not a key file written by qvpack keygen";
        return false;
    }
    return true;
}

int Keygen(const std::map<std::string, std::string>& options) {
    auto out = options.find("out");
    // Keygen takes exactly one option, a non-empty --out; any extra option makes options.size()
    // differ from 1 and answers wrong usage.
    if (options.size() != 1 || out == options.end() || out->second.empty()) return Usage();
    std::string secretKey, publicKey;
    // The key is made before the file is created, so a failure here leaves no empty key file
    // behind.
    if (!GenerateSigningKey(secretKey, publicKey)) {
        std::fprintf(stderr, "qvpack: cannot make a key: no random source\n");
        return 1;
    }
    // Never replaces a key: a lost secret key cannot sign for the launchers
    // that trust it.
    UniqueFd fd(::open(out->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        std::fprintf(stderr, "qvpack: cannot create %s: %s\n", out->second.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string text = ToHex(secretKey) + "\n";
    // The fsync puts the key on disk before the public key is printed for a launcher build to
    // trust.
    bool ok = WriteAll(fd.Get(), text.data(), text.size()) && ::fsync(fd.Get()) == 0;
    // A failed close counts as a failed write. Because O_EXCL made this run create the file, the
    // unlink below removes only this run's partial key file.
    if (!fd.Close()) ok = false;
    if (!ok) {
        std::fprintf(stderr, "qvpack: cannot write %s: %s\n", out->second.c_str(), std::strerror(errno));
        ::unlink(out->second.c_str());
        return 1;
    }
    // Only the public key goes to standard output, as hex, so a script can capture it; the secret
    // key stays in the file alone.
    std::printf("%s\n", ToHex(publicKey).c_str());
    return 0;
}

int Publish(const std::map<std::string, std::string>& options) {
    // Unknown option names are refused before anything is read, so a misspelt option such as
    // --expire-days cannot lead to a publish that quietly ignores it.
    for (const auto& [name, value] : options) {
        if (name != "game" && name != "launcher" && name != "out" && name != "channel" && name != "version" &&
            name != "jobs" && name != "sign" && name != "expires-days" && name != "previous-key") {
            std::fprintf(stderr, "qvpack: unknown option --%s\n", name.c_str());
            return Usage();
        }
    }
    // Returns an empty string for an absent option, so the required-option check below treats
    // absent and empty alike.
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
    // strtol with an end check accepts "30" but refuses "30d" (end stops on 'd') and ""
    // (days.empty()). Without --sign the option is also refused, because it only sets the
    // signature's expiry.
    if (options.count("expires-days") != 0) {
        const std::string days = get("expires-days");
        char* end = nullptr;
        const long value = std::strtol(days.c_str(), &end, 10);
        if (options.count("sign") == 0 || days.empty() || *end != '\0' || value < 1 || value > 3650) {
            std::fprintf(stderr, "qvpack: --expires-days takes 1 to 3650 days and needs --sign\n");
            return Usage();
        }
        o.expiresDays = static_cast<int>(value);
    }
    if (options.count("previous-key") != 0) {
        std::string why;
        // Previous keys only matter with --sign. A value the parser accepts but that yields no key
        // is refused too. The parser's reason is appended after ": " only when it gave one.
        if (options.count("sign") == 0 || !ParsePublicKeyList(get("previous-key"), o.previousPublicKeys, why) ||
            o.previousPublicKeys.empty()) {
            std::fprintf(stderr, "qvpack: --previous-key takes public keys of 64 hex digits and needs --sign%s%s\n",
                         why.empty() ? "" : ": ", why.c_str());
            return Usage();
        }
    }
    // The secret key is read only after every usage check, so wrong usage returns 2 before any
    // file is touched; an unreadable or malformed key file returns 1.
    if (options.count("sign") != 0) {
        std::string error;
        if (!ReadSecretKey(get("sign"), o.signingKey, error)) {
            std::fprintf(stderr, "qvpack: %s\n", error.c_str());
            return 1;
        }
    }

    PublishResult r;
    std::string error;
    if (!CReleasePublisher(o).Publish(r, error)) {
        // The second line tells whether the channel's manifest was already replaced, as reported
        // by r.channelChanged, so the operator knows whether launchers still see the previous
        // release.
        std::fprintf(stderr, "qvpack: publishing failed: %s\n%s\n", error.c_str(),
                     r.channelChanged ? "The channel's manifest was replaced, its signature was not: launchers "
                                        "built with keys refuse the channel until a publish succeeds."
                                      : "The previous release is unchanged.");
        return 1;
    }
    // Three outcomes: nothing new to pack; a package at that path that already holds the same
    // files; or a newly written package.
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
    // signaturePath stays empty when publishing without --sign, and then no signature line is
    // printed.
    if (!r.signaturePath.empty()) {
        std::printf("signature %s: release %llu, expires %s\n", r.signaturePath.c_str(),
                    static_cast<unsigned long long>(r.serial), FormatUtcTime(r.expires).c_str());
    }
    return 0;
}

int Verify(const std::map<std::string, std::string>& options, const std::string& manifest) {
    for (const auto& entry : options) {
        // Only --jobs and --public-key are accepted; the manifest is the single positional
        // argument, and an empty one is wrong usage.
        if (entry.first != "jobs" && entry.first != "public-key") {
            std::fprintf(stderr, "qvpack: unknown option --%s\n", entry.first.c_str());
            return Usage();
        }
    }
    if (manifest.empty()) return Usage();
    CReleaseVerifier verifier(manifest, Jobs(options));
    if (auto keys = options.find("public-key"); keys != options.end()) {
        std::vector<std::string> list;
        std::string why;
        // --public-key given with no usable key is wrong usage, not a silent check without a
        // signature.
        if (!ParsePublicKeyList(keys->second, list, why) || list.empty()) {
            std::fprintf(stderr, "qvpack: --public-key: %s\n", why.empty() ? "no key given" : why.c_str());
            return Usage();
        }
        verifier.SetPublicKeys(std::move(list));
    }
    VerifyResult r;
    std::string error;
    // Fails only when the manifest itself cannot be read; bad entries come back in r.problems and
    // are printed as BAD lines in manifest order.
    if (!verifier.Verify(r, error)) {
        std::fprintf(stderr, "qvpack: %s\n", error.c_str());
        return 1;
    }
    for (const auto& p : r.problems) {
        std::printf("BAD %s%s: %s\n", p.key.c_str(), p.launcher ? " (launcher)" : "", p.reason.c_str());
    }
    if (r.signatureChecked) {
        std::printf("%s signature: %s\n", r.signatureGood ? "GOOD" : "BAD", r.signatureText.c_str());
    }
    std::printf("%d entries, %zu bad\n", r.entries, r.problems.size());
    // Exit 0 needs no bad entry and, when a signature was checked, a good one. For example, all
    // entries sound but a BAD signature still exits 1.
    return r.problems.empty() && (!r.signatureChecked || r.signatureGood) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    // --help and --version are recognised only as argv[1] and answer before option parsing, so
    // they need no other arguments.
    if (command == "--help" || command == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("qvpack %s\n", QV_LAUNCHER_VERSION);
        return 0;
    }
    std::map<std::string, std::string> options;
    std::string positional;
    // Options are parsed once for every command. keygen and publish refuse a positional argument,
    // while verify gets it as the manifest; any other command is wrong usage.
    if (!ParseOptions(argc, argv, options, positional)) return Usage();
    if (command == "keygen" && positional.empty()) return Keygen(options);
    if (command == "publish" && positional.empty()) return Publish(options);
    if (command == "verify") return Verify(options, positional);
    return Usage();
}
