/*
 * Checks a published channel manifest against the packages it points into. Duplicate keys are
 * marked first. Worker threads then test each remaining entry's key, version name and content
 * fields, and whether its range fits its package. Each range is inflated and its MD5, length and
 * SHA-256 compared with the line. When public keys are set, the signature file beside the manifest
 * is also checked against the manifest's bytes and the channel named by its path. Each entry's
 * finding sits in its own slot and is gathered in manifest order at the end.
 */
#include "tools/qvpack/ReleaseVerifier.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/util/StringHelper.h"
#include "tools/qvpack/GzipStream.h"
#include "tools/qvpack/ParallelFor.h"
#include "tools/qvpack/ReleaseManifest.h"

namespace fs = std::filesystem;

CReleaseVerifier::CReleaseVerifier(std::string manifestPath, int workers)
    : m_manifestPath(std::move(manifestPath)), m_workers(workers) {}

// Returns false only when the manifest itself cannot be read. A faulty entry or a bad signature
// still returns true and is reported in `result`.
bool CReleaseVerifier::Verify(VerifyResult& result, std::string& error) {
    result = VerifyResult{};
    std::vector<ResoureConfigInfo> entries;
    if (!ReadReleaseManifest(m_manifestPath, entries, error)) return false;
    result.entries = static_cast<int>(entries.size());
    const std::string base = ReleaseBaseFolder(m_manifestPath);

    // Each worker writes only `reasons[i]` for its own index, so the threads share no other
    // mutable state. An empty reason means the entry passed.
    std::vector<std::string> reasons(entries.size());
    // The launcher keeps the first entry of a key; later ones never install.
    std::map<std::string, size_t> firstGame, firstLauncher;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Game and launcher keys are counted apart, so one key listed once as each is not a
        // duplicate.
        auto& first = entries[i].IsLauncherFile() ? firstLauncher : firstGame;
        if (!first.emplace(entries[i].key, i).second) reasons[i] = "the key is listed twice; the launcher ignores this line";
    }

    ParallelFor(entries.size(), m_workers, [&](size_t i) {
        // An entry already marked as a duplicate is not checked any further, and its package is
        // never opened.
        if (!reasons[i].empty()) return;
        const ResoureConfigInfo& e = entries[i];
        if (!IsSafeRelativePath(e.key)) {
            reasons[i] = "the key is not a safe relative path";
            return;
        }
        if (!e.version.empty() && !IsValidReleaseName(e.version)) {
            reasons[i] = "the version \"" + e.version + "\" is not a plain folder name";
            return;
        }
        // As a launcher judges the manifest; one built with keys refuses a
        // line without the content's SHA-256 and length.
        if (const std::string problem = ContentFieldsProblem(e.sha256, e.length, e.size, !m_publicKeys.empty());
            !problem.empty()) {
            reasons[i] = problem + (m_publicKeys.empty() ? "" : "; launchers built with keys refuse the manifest");
            return;
        }
        std::string package = PackagePath(base, e.version);
        std::error_code ec;
        auto packageSize = fs::file_size(package, ec);
        if (ec) {
            reasons[i] = "its package " + package + " is missing";
            return;
        }
        // The test subtracts instead of adding, so a huge `offset + size` cannot overflow. For
        // example, with a 100-byte package, offset 90 and size 20 fail because 20 > 100 - 90.
        if (e.offset < 0 || e.size <= 0 || e.offset > static_cast<int64_t>(packageSize) ||
            e.size > static_cast<int64_t>(packageSize) - e.offset) {
            reasons[i] = "its range " + std::to_string(e.offset) + "+" + std::to_string(e.size) +
                         " lies outside its package (" + std::to_string(packageSize) + " bytes)";
            return;
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(package.c_str(), "rb"), &std::fclose);
        if (!file) {
            reasons[i] = "cannot read its package " + package;
            return;
        }
        std::string md5;
        std::string sha256;
        int64_t contentSize = 0;
        std::string why;
        // One inflating pass yields the MD5, the SHA-256 and the content length together.
        if (!InflateGzipRange(file.get(), e.offset, e.size, md5, contentSize, why, &sha256)) {
            reasons[i] = why;
            return;
        }
        // Only the first mismatch is reported. A negative length skips the length check, and an
        // empty SHA-256 skips that comparison.
        if (!EqualsNoCase(md5, e.hash)) {
            reasons[i] = "its content has the hash " + md5 + ", not " + e.hash;
        } else if (e.length >= 0 && contentSize != e.length) {
            reasons[i] = "its content is " + std::to_string(contentSize) + " bytes long, not " + std::to_string(e.length);
        } else if (!e.sha256.empty() && !EqualsNoCase(sha256, e.sha256)) {
            reasons[i] = "its content has the SHA-256 " + sha256 + ", not " + e.sha256;
        }
    });

    // Without public keys, `signatureChecked` stays false and no signature file is read.
    if (!m_publicKeys.empty()) {
        result.signatureChecked = true;
        const std::string signaturePath = m_manifestPath + kReleaseSignatureSuffix;
        std::string manifestBytes, signature, why;
        ReleaseSignatureInfo info;
        if (!ReadFileBytes(m_manifestPath, manifestBytes) || !ReadFileBytes(signaturePath, signature)) {
            result.signatureText = "cannot read " + signaturePath;
        } else if (!CheckReleaseSignature(signature, manifestBytes, m_publicKeys,
                                          ChannelOfManifestUrl(fs::absolute(m_manifestPath).string()), 0,
                                          static_cast<int64_t>(std::time(nullptr)), info, why)) {
            result.signatureText = why;
        } else {
            result.signatureGood = true;
            result.signatureText = "channel " + info.channel + ", release " + std::to_string(info.serial) +
                                   ", expires " + FormatUtcTime(info.expires) + ", key " + ToHex(info.publicKey);
        }
    }

    // Collecting after the parallel pass keeps problems in manifest order, whatever order the
    // workers finished in.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!reasons[i].empty()) result.problems.push_back({entries[i].key, entries[i].IsLauncherFile(), reasons[i]});
    }
    return true;
}
