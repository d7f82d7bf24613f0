#include "QVLauncher/resources/ReleaseAcceptance.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

bool HasControlCharacter(std::string_view field) {
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

}  // namespace

ReleaseAcceptance::ReleaseAcceptance(ReleaseTrust trust, std::string manifestUrl)
    : m_trust(std::move(trust)), m_manifestUrl(std::move(manifestUrl)) {}

std::string_view ReleaseAcceptance::Part::Text() const {
    std::string_view text(raw);
    text.remove_prefix(ByteOrderMarkLength(text));
    return text;
}

bool ReleaseAcceptance::TakePart(bool isSignature, int result, std::string body) {
    Part& part = isSignature ? m_signature : m_manifest;
    part.done = true;
    part.result = result;
    if (result == 200) {
        // A text body is always readable; it is taken over, not copied.
        part.readable = true;
        part.raw = std::move(body);
    }
    return m_manifest.done && (!m_trust.IsEnabled() || m_signature.done);
}

// A real manifest is text, lists files, and each entry names bytes of a
// package that exist: a gzip stream is never empty, and its end fits in a
// 64-bit offset. A zero byte or another control character in an entry means
// damaged bytes, and a damaged list must not decide what is deleted.
bool ReleaseAcceptance::IsUsableManifest(const ManifestIndex& manifest, bool contentRequired, std::string& why) {
    if (manifest.Empty()) {
        why = "it lists no file";
        return false;
    }
    if (manifest.Text().find('\0') != std::string::npos) {
        why = "it holds a zero byte";
        return false;
    }
    for (size_t i = 0; i < manifest.Count(); ++i) {
        const ManifestIndex::Line& line = manifest.At(i);
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        if (line.offset < 0 || line.size <= 0 || line.offset > INT64_MAX - line.size) {
            why = where + "its package range is impossible";
            return false;
        }
        if (HasControlCharacter(manifest.Field(line.key)) || HasControlCharacter(manifest.Field(line.hash)) ||
            HasControlCharacter(manifest.Field(line.version)) || HasControlCharacter(manifest.Field(line.type))) {
            why = where + "it holds a control character";
            return false;
        }
        const std::string problem =
            ContentFieldsProblem(manifest.Field(line.sha256), line.length, line.size, contentRequired);
        if (!problem.empty()) {
            why = where + problem;
            return false;
        }
    }
    return true;
}

bool ReleaseAcceptance::CheckSignature(ReleaseSignatureInfo& info, std::string& why) {
    if (m_signature.result != 200 || !m_signature.readable) {
        why = "no signature file (" + std::to_string(m_signature.result) + ")";
        return false;
    }
    const std::string channel = ChannelOfManifestUrl(m_manifestUrl);
    const std::string& store = m_trust.acceptedReleasesPath;
    uint64_t accepted = 0;
    if (!ReadAcceptedSerial(store, channel, accepted)) {
        // Taken for "none accepted", it would let a replayed older release in.
        const int error = errno;
        m_localFailure = {error, store, true};
        why = "the accepted releases cannot be read from " + store + ": " + std::strerror(error);
        return false;
    }
    return CheckReleaseSignature(std::string(m_signature.Text()), m_manifest.raw, m_trust.publicKeys, channel, accepted,
                                 static_cast<int64_t>(std::time(nullptr)), info, why);
}

// Kept before anything is installed, so a release older than this one is
// refused from now on, even when this update does not finish; without it the
// release is not installed.
bool ReleaseAcceptance::RecordSerial(const ReleaseSignatureInfo& info) {
    const std::string& store = m_trust.acceptedReleasesPath;
    if (!RecordAcceptedSerial(store, info.channel, info.serial)) {
        const int error = errno;
        m_localFailure = {error, store, false};
        LogLine(LogLevel::Error,
                "发布序号保存失败\t" + store + "\t" + std::to_string(info.serial) + "\t" + std::strerror(error));
        return false;
    }
    LogLine("发布签名校验通过\t" + info.channel + "\t" + std::to_string(info.serial));
    return true;
}

CDNDownloadState ReleaseAcceptance::Judge(ManifestIndex& manifest) {
    manifest.Clear();
    if (m_manifest.result != 200) return CDNDownloadStatusFailed;
    if (!m_manifest.readable) return CDNDownloadReadFailed;
    std::string why;
    ReleaseSignatureInfo signature;
    if (m_trust.IsEnabled() && !CheckSignature(signature, why)) {
        // Nothing of an unproven manifest is used: no download, no removal,
        // no record.
        LogLine(LogLevel::Error, "发布签名校验失败\t" + UrlForLog(m_manifestUrl) + "\t" + why);
        return CDNDownloadParseFailed;
    }
    // Every received byte counts (a text cut at a zero byte would make the
    // files after it look removed); the ANSI code page is UTF-8, so both
    // readings of the bytes decode alike. The body becomes the manifest's
    // text in place (the signature was checked over it as received): at
    // 100,000 lines a copy is many MiB. Only ill-formed bytes are repaired
    // into a copy.
    std::string text = std::move(m_manifest.raw);
    text.erase(0, ByteOrderMarkLength(text));
    if (!IsWellFormedUtf8(text)) {
        std::string repaired;
        Utf8ToText(text, &repaired);
        text.swap(repaired);
    }
    if (!manifest.Parse(std::move(text))) return CDNDownloadParseFailed;
    if (!IsUsableManifest(manifest, m_trust.IsEnabled(), why)) {
        LogLine(LogLevel::Error,
                "CDN资源配置无效\t" + UrlForLog(m_manifestUrl) + "\t" + std::to_string(manifest.Count()) + "\t" + why);
        manifest.Clear();
        return CDNDownloadParseFailed;
    }
    // Only a release that is used moves the serial on: a signed manifest that
    // cannot be used must not lock out the release before it.
    if (m_trust.IsEnabled() && !RecordSerial(signature)) {
        manifest.Clear();
        return CDNDownloadParseFailed;
    }
    return CDNDownloadSucceeded;
}
