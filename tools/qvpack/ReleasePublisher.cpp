#include "tools/qvpack/ReleasePublisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "tools/qvpack/ContentHasher.h"
#include "tools/qvpack/GzipStream.h"
#include "tools/qvpack/PackageStreamWriter.h"
#include "tools/qvpack/ParallelFor.h"
#include "tools/qvpack/ReleaseManifest.h"
#include "QVLauncher/util/SystemNames.h"

namespace fs = std::filesystem;

namespace {

// A file never counts as large below this, so small releases keep key order.
constexpr int64_t kLargeFileBytes = 16 << 20;

// Names the launcher keeps for itself in the game root; a published file of
// that name would be overwritten by the launcher (or overwrite its records).
constexpr const char* kReservedRootNames[] = {kResourceManifestFileName, kLauncherManifestFileName,
                                               kLauncherPackageFileName};

struct SourceFile {
    std::string key;   // relative path, "\" between folders
    std::string path;  // native path on this machine
    bool launcher = false;
    std::string hash;
    std::string sha256;
    int64_t length = 0;
    std::string error;
    // Set for files that travel in the new package.
    bool fresh = false;
    int64_t offset = 0;
    int64_t size = 0;
    ResoureConfigInfo kept;
};

std::string Errno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One folder or file name as a manifest key part: text the launcher can use
// as a path on every platform and a field of a "="-separated line.
bool IsPublishableName(const std::string& name, std::string& why) {
    if (!IsAscii(name) && !IsUtf8Text(name.data(), static_cast<int>(name.size()))) {
        why = "is not UTF-8";
        return false;
    }
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            why = "holds a control character";
            return false;
        }
        if (c == '=') {
            why = "holds \"=\", which separates the fields of a manifest line";
            return false;
        }
        if (c == '\\') {
            why = "holds \"\\\", which separates folders in a manifest key";
            return false;
        }
    }
    return true;
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool ScanFolder(const fs::path& root, bool launcher, const std::vector<fs::path>& skip,
                std::vector<SourceFile>& files, std::string& error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        error = "cannot list " + root.string() + ": " + ec.message();
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            error = "cannot list everything below " + root.string() + ": " + ec.message();
            return false;
        }
        const fs::path& path = it->path();
        if (it->is_directory(ec)) {
            if (std::find(skip.begin(), skip.end(), path) != skip.end()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        std::string key;
        for (const auto& part : path.lexically_relative(root)) {
            std::string name = part.string();
            std::string why;
            if (!IsPublishableName(name, why)) {
                error = "cannot publish " + path.string() + ": the name " + why;
                return false;
            }
            key += (key.empty() ? "" : "\\") + name;
        }
        if (!IsSafeRelativePath(key)) {
            error = "cannot publish " + path.string() + ": not a safe relative path";
            return false;
        }
        for (const char* reserved : kReservedRootNames) {
            if (EqualsNoCase(key, reserved)) {
                error = "cannot publish " + path.string() + ": \"" + reserved +
                        "\" in the game root belongs to the launcher";
                return false;
            }
        }
        SourceFile file;
        file.key = key;
        file.path = path.string();
        file.launcher = launcher;
        files.push_back(std::move(file));
    }
    return true;
}

bool HashFile(SourceFile& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.path.c_str(), "rb"), &std::fclose);
    if (!in) {
        file.error = Errno("cannot read", file.path);
        return false;
    }
    ContentHasher hasher;
    std::vector<unsigned char> buf(kIoBlockSize);
    size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) hasher.Update(buf.data(), got);
    if (std::ferror(in.get())) {
        file.error = Errno("cannot read", file.path);
        return false;
    }
    if (!hasher.Finish(file.hash, file.sha256, file.length)) {
        file.error = "cannot hash " + file.path + ": libcrypto failed";
        return false;
    }
    return true;
}

bool SyncFile(int fd, const std::string& path, std::string& error) {
    if (::fsync(fd) != 0) {
        error = Errno("cannot flush", path);
        return false;
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.Get());
}

// The manifest replaces the old one whole: a crash leaves the old manifest or
// the new one, never half of either.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    if (ReplaceFileAtomically(path, bytes)) return true;
    error = Errno("cannot write", path);
    return false;
}

// A file written in full under its temporary name ("<path>.new") before it is
// put in place with one rename; dropped unless committed.
class StagedFile {
public:
    explicit StagedFile(std::string path) : m_path(std::move(path)), m_temporary(m_path + ".new") {}
    ~StagedFile() {
        if (m_written) ::unlink(m_temporary.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool Write(const std::string& bytes, std::string& error) {
        UniqueFd fd(::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        m_written = static_cast<bool>(fd);
        if (!fd || !WriteAll(fd.Get(), bytes.data(), bytes.size()) || ::fsync(fd.Get()) != 0 || !fd.Close()) {
            error = Errno("cannot write", m_temporary);
            return false;
        }
        return true;
    }
    bool Commit(std::string& error) {
        if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            error = Errno("cannot put in place", m_path);
            return false;
        }
        m_written = false;
        std::string folder;
        if (GetFolderOfPath(m_path, folder)) SyncFolder(folder);
        return true;
    }

private:
    std::string m_path;
    std::string m_temporary;
    bool m_written = false;
};

bool SameFileContent(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fa(std::fopen(a.c_str(), "rb"), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fb(std::fopen(b.c_str(), "rb"), &std::fclose);
    if (!fa || !fb) return false;
    std::vector<char> ba(kIoBlockSize), bb(kIoBlockSize);
    for (;;) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
        size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
        if (na == 0) return !std::ferror(fa.get()) && !std::ferror(fb.get());
    }
}

// Removes a folder tree when it goes out of scope.
class ScopedFolder {
public:
    explicit ScopedFolder(std::string path) : m_path(std::move(path)) {}
    ~ScopedFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The order in which the workers take the files: the package is written in
// key order, so they take them in key order too, and each stream goes
// straight into the package as the one before it ends. Files large enough to
// finish alone at the end go first, largest first; their streams wait in the
// spill file until their turn comes.
std::vector<size_t> CompressionOrder(const std::vector<SourceFile*>& fresh, size_t workers) {
    std::vector<int64_t> sizes(fresh.size());
    int64_t total = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        std::error_code ec;
        auto size = fs::file_size(fresh[i]->path, ec);
        sizes[i] = ec ? 0 : static_cast<int64_t>(size);
        total += sizes[i];
    }
    const int64_t share = total / static_cast<int64_t>(8 * std::max<size_t>(1, workers));
    const int64_t large = std::max(kLargeFileBytes, share);
    std::vector<size_t> order(fresh.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool aLarge = sizes[a] >= large, bLarge = sizes[b] >= large;
        if (aLarge != bLarge) return aLarge;
        return aLarge && sizes[a] > sizes[b];
    });
    return order;
}

}  // namespace

CReleasePublisher::CReleasePublisher(PublishOptions options) : m_options(std::move(options)) {}

// What one publication works on, from the checked folders to the signed
// manifest; each step of Publish fills in its part.
struct CReleasePublisher::Run {
    fs::path game, launcher, out;  // canonical; `launcher` empty without one
    std::vector<SourceFile> files;  // in ordinal key order; hashed once listed before or packed
    // The channel's previous release.
    fs::path channelFolder;
    std::string manifestPath;
    bool hadManifest = false;
    std::string oldManifestBytes;
    std::map<std::string, ResoureConfigInfo> oldGame, oldLauncher;
    std::vector<SourceFile*> fresh;  // the files that travel in the new package
    // The new release.
    std::string manifest;
    std::string signaturePath;
    ReleaseSignatureInfo signature;
    std::string signatureText;
};

bool CReleasePublisher::Publish(PublishResult& result, std::string& error) {
    result = PublishResult{};
    Run run;
    if (!CheckOptions(run, error) || !CollectFiles(run, error) || !ReadPreviousRelease(run, result, error) ||
        !HashListedFiles(run, error))
        return false;
    ChooseFreshFiles(run, result);
    if (!WritePackage(run, result, error)) return false;
    BuildManifest(run);
    return SignManifest(run, error) && WriteManifestAndSignature(run, result, error);
}

// The channel and version names, and folders that exist and do not overlap.
bool CReleasePublisher::CheckOptions(Run& run, std::string& error) const {
    if (!IsValidReleaseName(m_options.channel)) {
        error = "the channel name \"" + m_options.channel + "\" is not usable (letters, digits, \".\", \"_\", \"-\")";
        return false;
    }
    if (!IsValidReleaseName(m_options.version)) {
        error = "the version name \"" + m_options.version + "\" is not usable (letters, digits, \".\", \"_\", \"-\")";
        return false;
    }

    std::error_code ec;
    run.game = fs::weakly_canonical(fs::absolute(m_options.gameFolder, ec), ec);
    if (m_options.gameFolder.empty() || ec || !fs::is_directory(run.game)) {
        error = "the game folder " + m_options.gameFolder + " does not exist";
        return false;
    }
    if (!m_options.launcherFolder.empty()) {
        run.launcher = fs::weakly_canonical(fs::absolute(m_options.launcherFolder, ec), ec);
        if (ec || !fs::is_directory(run.launcher)) {
            error = "the launcher folder " + m_options.launcherFolder + " does not exist";
            return false;
        }
        if (run.launcher == run.game) {
            error = "the game and the launcher folder must differ";
            return false;
        }
    }
    if (m_options.outFolder.empty()) {
        error = "no output folder given";
        return false;
    }
    run.out = fs::weakly_canonical(fs::absolute(m_options.outFolder, ec), ec);
    if (ec) {
        error = "the output folder " + m_options.outFolder + " is not usable: " + ec.message();
        return false;
    }
    if (run.out == run.game || run.out == run.launcher || IsInside(run.game, run.out) ||
        (!run.launcher.empty() && IsInside(run.launcher, run.out))) {
        error = "the output folder must not be (or hold) the game or launcher folder";
        return false;
    }
    return true;
}

// The files to publish, in ordinal key order.
bool CReleasePublisher::CollectFiles(Run& run, std::string& error) const {
    std::vector<SourceFile>& files = run.files;
    std::vector<fs::path> skip = {run.out};
    if (!run.launcher.empty()) skip.push_back(run.launcher);
    if (!ScanFolder(run.game, false, skip, files, error)) return false;
    if (!run.launcher.empty() && !ScanFolder(run.launcher, true, {run.out, run.game}, files, error)) return false;
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
        int c = CompareOrdinalUtf16(a.key, b.key);
        return c != 0 ? c < 0 : (!a.launcher && b.launcher);
    });
    for (size_t i = 1; i < files.size(); ++i) {
        if (files[i].key == files[i - 1].key) {
            error = "\"" + files[i].key + "\" is both a game and a launcher file; both install into the game root";
            return false;
        }
    }
    if (files.empty()) {
        error = "nothing to publish: the folders hold no files";
        return false;
    }

    return true;
}

// The channel's previous manifest, when there is one.
bool CReleasePublisher::ReadPreviousRelease(Run& run, PublishResult& result, std::string& error) const {
    std::error_code ec;
    run.channelFolder = run.out / m_options.channel;
    run.manifestPath = (run.channelFolder / kResourceManifestFileName).string();
    result.manifestPath = run.manifestPath;
    run.hadManifest = fs::exists(run.manifestPath, ec);
    if (!run.hadManifest) return true;
    std::vector<ResoureConfigInfo> old;
    if (!ReadFileBytes(run.manifestPath, run.oldManifestBytes) || !ReadReleaseManifest(run.manifestPath, old, error)) {
        if (error.empty()) error = "cannot read the manifest " + run.manifestPath;
        return false;
    }
    for (const auto& e : old) (IsLauncherEntry(e) ? run.oldLauncher : run.oldGame).emplace(e.key, e);
    return true;
}

// Hashes of the files the previous release lists, which decide what is kept.
// The others travel anew whatever they hold: they are read once, hashed while
// they are compressed.
bool CReleasePublisher::HashListedFiles(Run& run, std::string& error) const {
    auto listedBefore = [&](const SourceFile& f) {
        return (f.launcher ? run.oldLauncher : run.oldGame).count(f.key) > 0;
    };
    ParallelFor(run.files.size(), m_options.workers, [&](size_t i) {
        if (listedBefore(run.files[i])) HashFile(run.files[i]);
    });
    for (const auto& f : run.files) {
        if (!f.error.empty()) {
            error = f.error;
            return false;
        }
    }
    return true;
}

// Keeps what is unchanged and still sound; the rest travels anew.
void CReleasePublisher::ChooseFreshFiles(Run& run, PublishResult& result) const {
    const std::string base = run.out.string() + "/";
    std::map<std::string, int64_t> packageSizes;
    auto packageSize = [&](const std::string& version) -> int64_t {
        auto found = packageSizes.find(version);
        if (found != packageSizes.end()) return found->second;
        std::error_code sizeError;
        auto size = fs::file_size(PackagePath(base, version), sizeError);
        int64_t known = sizeError ? -1 : static_cast<int64_t>(size);
        packageSizes.emplace(version, known);
        return known;
    };
    size_t stillListed = 0;
    for (auto& f : run.files) {
        auto& previous = f.launcher ? run.oldLauncher : run.oldGame;
        auto found = previous.find(f.key);
        bool keep = false;
        if (found != previous.end()) {
            ++stillListed;
            const ResoureConfigInfo& e = found->second;
            bool versionOk = e.version.empty() || IsValidReleaseName(e.version);
            keep = e.hash == f.hash && versionOk && e.offset >= 0 && e.size > 0 &&
                   e.offset + e.size <= packageSize(e.version);
        }
        if (keep) {
            f.kept = found->second;
            ++result.keptFiles;
        } else {
            f.fresh = true;
            run.fresh.push_back(&f);
        }
    }
    result.newFiles = static_cast<int>(run.fresh.size());
    result.droppedFiles = static_cast<int>(run.oldGame.size() + run.oldLauncher.size() - stillListed);
}

// The new package, when anything is new: compressed in a staging folder,
// assembled, flushed and renamed into place.
bool CReleasePublisher::WritePackage(Run& run, PublishResult& result, std::string& error) const {
    std::vector<SourceFile*>& fresh = run.fresh;
    if (fresh.empty()) return true;
    std::error_code ec;
    fs::path versionFolder = run.out / m_options.version;
    fs::create_directories(versionFolder, ec);
    if (ec) {
        error = "cannot create " + versionFolder.string() + ": " + ec.message();
        return false;
    }
    std::string pid = std::to_string(::getpid());
    ScopedFolder staging((versionFolder / (".qvpack-" + pid)).string());
    fs::create_directories(staging.path(), ec);
    if (ec) {
        error = "cannot create " + staging.path() + ": " + ec.message();
        return false;
    }
    std::string packagePath = PackagePath(run.out.string() + "/", m_options.version);
    std::string packageTemp = staging.path() + "/" + kPackageFileName;
    UniqueFd out(::open(packageTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
        error = Errno("cannot write", packageTemp);
        return false;
    }

    PackageStreamWriter writer(out.Get(), packageTemp, fresh.size(), staging.path(), m_options.streamMemoryBytes);
    const size_t workers = ParallelWorkers(fresh.size(), m_options.workers);
    std::vector<std::unique_ptr<GzipFileCompressor>> compressors(workers);
    for (auto& c : compressors) c = std::make_unique<GzipFileCompressor>();
    std::vector<std::string> errors(fresh.size());
    const std::vector<size_t> order = CompressionOrder(fresh, workers);
    ParallelForWithWorker(order.size(), m_options.workers, [&](size_t k, size_t worker) {
        const size_t i = order[k];
        if (writer.Failed()) return;
        SourceFile& f = *fresh[i];
        GzipFileCompressor::Facts facts;
        auto sink = [&](const unsigned char* data, size_t size) { return writer.Append(i, data, size); };
        if (!compressors[worker]->Compress(f.path, sink, facts, errors[i])) {
            if (!errors[i].empty()) writer.Cancel();
            return;
        }
        if (!f.hash.empty() && facts.md5Hex != f.hash) {
            // A file rewritten between hashing and packing would get a hash
            // that does not match its stream.
            errors[i] = f.path + " changed while it was being published";
        }
        if (!errors[i].empty()) {
            writer.Cancel();
            return;
        }
        f.size = facts.streamSize;
        if (f.hash.empty()) {
            f.hash = facts.md5Hex;
            f.sha256 = facts.sha256Hex;
            f.length = facts.contentLength;
        }
        writer.Finish(i);
    });
    if (!writer.Close(result.packageBytes, error)) {
        for (size_t i = 0; error.empty() && i < fresh.size(); ++i) error = errors[i];
        if (error.empty()) error = "cannot write " + packageTemp;
        return false;
    }
    int64_t offset = 0;
    for (SourceFile* f : fresh) {
        f->offset = offset;
        offset += f->size;
    }
    // The package is on the disk before its name is.
    if (!SyncFile(out.Get(), packageTemp, error)) return false;
    if (!out.Close()) {
        error = Errno("cannot write", packageTemp);
        return false;
    }
    result.packagePath = packagePath;
    if (fs::exists(packagePath, ec)) {
        if (!SameFileContent(packageTemp, packagePath)) {
            error = "version \"" + m_options.version + "\" already holds a different package (" + packagePath +
                    "); publish under a new version name";
            return false;
        }
        result.packageAlreadyPresent = true;
    } else {
        if (std::rename(packageTemp.c_str(), packagePath.c_str()) != 0) {
            error = Errno("cannot rename into place", packagePath);
            return false;
        }
        SyncFolder(versionFolder.string());
        result.packageWritten = true;
    }
    return true;
}

// The manifest text: fresh entries point into the new package, kept ones
// stay as they were.
void CReleasePublisher::BuildManifest(Run& run) const {
    std::vector<ResoureConfigInfo> entries;
    entries.reserve(run.files.size());
    for (const auto& f : run.files) {
        ResoureConfigInfo e;
        if (f.fresh) {
            e.key = f.key;
            e.hash = f.hash;
            e.version = m_options.version;
            e.offset = f.offset;
            e.size = f.size;
        } else {
            e = f.kept;
        }
        e.resourceType = f.launcher ? "launcher" : "";
        // Kept entries of an older publisher get the content fields too: the
        // MD5 matched, so the content is this file's.
        e.sha256 = f.sha256;
        e.length = f.length;
        entries.push_back(std::move(e));
    }
    run.manifest = FormatReleaseManifest(std::move(entries));
}

// The signature, with a key: made before anything changes, so that reading the
// old serial or signing cannot fail halfway.
bool CReleasePublisher::SignManifest(Run& run, std::string& error) const {
    run.signaturePath = run.manifestPath + kReleaseSignatureSuffix;
    if (m_options.signingKey.empty()) return true;
    std::error_code ec;
    ReleaseSignatureInfo& info = run.signature;
    if (fs::exists(run.signaturePath, ec) && !ReadPreviousSerial(run, info.serial, error)) return false;
    if (info.serial >= kMaxReleaseSerial) {
        error = "the channel \"" + m_options.channel + "\" is at release " + std::to_string(info.serial) +
                ", the last serial launchers read: publish under a new channel name and point the notice "
                "server's answer at it";
        return false;
    }
    info.serial += 1;
    info.channel = m_options.channel;
    info.expires = static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(m_options.expiresDays) * 86400;
    info.manifestSha256 = Sha256Hex(run.manifest);
    if (!SignRelease(info, m_options.signingKey, run.signatureText)) {
        error = "cannot sign the release: the key is not an Ed25519 secret key";
        return false;
    }
    return true;
}

// The serial of the channel's signature file, only when the file proves it.
// A serial taken from a file anyone could have written would let a planted
// one move the channel where launchers cannot follow; starting the serials
// again would make every launcher that accepted a release refuse the new
// ones. So anything else stops the publish, with what to do.
bool CReleasePublisher::ReadPreviousSerial(const Run& run, uint64_t& serial, std::string& error) const {
    const std::string& path = run.signaturePath;
    const std::string restore = "restore the channel's signature file from the CDN or a backup and publish again";
    std::string text, signedPart, signature, why;
    ReleaseSignatureInfo previous;
    if (!ReadFileBytes(path, text) || !ParseReleaseSignature(text, previous, signedPart, signature, why)) {
        error = "cannot read the release serial from " + path + (why.empty() ? "" : ": " + why) + "; " + restore;
        return false;
    }
    std::string signer;
    PublicKeyOf(m_options.signingKey, signer);
    const auto& known = m_options.previousPublicKeys;
    if (previous.publicKey != signer && std::find(known.begin(), known.end(), previous.publicKey) == known.end()) {
        error = path + " is signed by the key " + ToHex(previous.publicKey) +
                ", not by this signing key: after a key rotation name the old key with --previous-key " +
                ToHex(previous.publicKey) + "; otherwise the file is not this publisher's: " + restore;
        return false;
    }
    if (!VerifySignature(signedPart, signature, previous.publicKey)) {
        error = path + " was changed after it was signed: " + restore;
        return false;
    }
    if (previous.channel != m_options.channel) {
        error = path + " is signed for the channel \"" + previous.channel + "\", not \"" + m_options.channel +
                "\": " + restore;
        return false;
    }
    serial = previous.serial;
    return true;
}

// The signature to its temporary, then the manifest (when it changed), then
// the signature into place: what launchers fetch changes only once both are
// written, and a signature that cannot be put in place puts the previous
// manifest back.
bool CReleasePublisher::WriteManifestAndSignature(Run& run, PublishResult& result, std::string& error) const {
    std::error_code ec;
    const bool manifestChanges = !run.hadManifest || run.manifest != run.oldManifestBytes;
    const bool signs = !m_options.signingKey.empty();
    if (manifestChanges || signs) {
        fs::create_directories(run.channelFolder, ec);
        if (ec) {
            error = "cannot create " + run.channelFolder.string() + ": " + ec.message();
            return false;
        }
    }
    StagedFile signature(run.signaturePath);
    if (signs && !signature.Write(run.signatureText, error)) return false;
    if (manifestChanges) {
        if (!WriteFileAtomically(run.manifestPath, run.manifest, error)) return false;
        result.manifestChanged = true;
    }
    if (!signs) return true;
    if (!signature.Commit(error)) {
        if (!manifestChanges) return false;
        // Put back what the signature in place proves.
        const bool restored = run.hadManifest ? ReplaceFileAtomically(run.manifestPath, run.oldManifestBytes)
                                              : ::unlink(run.manifestPath.c_str()) == 0;
        result.manifestChanged = !restored;
        result.channelChanged = !restored;
        if (!restored)
            error += "; the new manifest stays, without its signature: " + Errno("cannot restore", run.manifestPath);
        return false;
    }
    result.signaturePath = run.signaturePath;
    result.serial = run.signature.serial;
    result.expires = run.signature.expires;
    return true;
}
