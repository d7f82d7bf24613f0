/*
 * Writes, reads and checks release signature files, and keeps the per-channel record of accepted
 * serials. A signature file is a set of "name=value" lines, each ending in LF, with a final
 * signature line over every byte before it. SignRelease builds such a file, ParseReleaseSignature
 * splits one back into its fields, and CheckReleaseSignature tests it in a fixed order: trusted
 * key, matching signature, manifest hash, channel, expiry, then serial. The serial record is a
 * text file of "channel=serial" lines. A missing record file reads as nothing accepted; any other
 * read or parse failure is an error with errno set. RecordAcceptedSerial rewrites the whole record
 * with an atomic replace.
 */
#include "QVLauncher/resources/ReleaseSignature.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

constexpr char kSignatureLine[] = "signature=";

// Only 1 to 19 decimal digits are accepted, so stoull can neither overflow nor throw: the largest
// such value, nineteen nines, is below 2^64. Signs, blanks and trailing text are refused.
bool ParseSerial(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    value = std::stoull(text);
    return true;
}

// The text must have exactly `digits` characters and decode with FromHex; the decoded bytes are
// thrown away.
bool IsHexOfLength(const std::string& text, size_t digits) {
    std::string bytes;
    return text.size() == digits && FromHex(text, bytes);
}

// "name=value" lines ending in LF; the first '=' separates.
bool SplitLines(const std::string& text, std::map<std::string, std::string>& fields, std::string& why) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A final line without an LF is refused, so the signed text must end in LF.
        if (end == std::string::npos) {
            why = "a line does not end";
            return false;
        }
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            why = "the line \"" + line + "\" is not name=value";
            return false;
        }
        // emplace keeps the first value of a name and reports the repeat, which refuses the file,
        // so no field can be read two ways. A CR before the LF stays in the value and makes that
        // field fail its own check.
        if (!fields.emplace(line.substr(0, eq), line.substr(eq + 1)).second) {
            why = "\"" + line.substr(0, eq) + "\" is given twice";
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string FormatUtcTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r splits the seconds into UTC fields. For four-digit years the text is 20 characters,
    // well inside the 32-byte buffer.
    gmtime_r(&t, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool ParseUtcTime(const std::string& text, int64_t& seconds) {
    std::tm utc{};
    // strptime must consume the whole text; any trailing character leaves end pointing at it, and
    // the time is refused. timegm reads the fields as UTC, which reverses FormatUtcTime.
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0') return false;
    seconds = static_cast<int64_t>(timegm(&utc));
    return true;
}

namespace {

// An expiry long past is more often a wrong clock (here, or on the machine
// that signed) than a release nobody signed again for days.
constexpr int64_t kLongExpiredSeconds = 24 * 3600;

std::string ExpiryReason(int64_t expires, int64_t now) {
    std::string why = "the signature expired at " + FormatUtcTime(expires) + ", by this computer's clock (" +
                      FormatUtcTime(now) + ")";
    // For example, a lapse of 3 * 86400 + 5 seconds gives "3 days ago". A lapse of 86400 seconds
    // or less takes the shorter reason.
    if (now - expires > kLongExpiredSeconds) {
        why += ", " + std::to_string((now - expires) / (24 * 3600)) +
               " days ago: check that this computer's clock is right, and the clock of the machine that "
               "signed the release; if both are, the release was not published again in time";
    } else {
        why += ": the release was not published again in time";
    }
    return why;
}

}  // namespace

bool SignRelease(ReleaseSignatureInfo info, const std::string& secretKey, std::string& text) {
    // The public key is derived from the secret key and written into the signed text, so the
    // checker can match it against its list of trusted keys.
    if (!PublicKeyOf(secretKey, info.publicKey)) return false;
    std::string body;
    body += std::string("format=") + kReleaseSignatureFormat + "\n";
    body += "channel=" + info.channel + "\n";
    body += "serial=" + std::to_string(info.serial) + "\n";
    body += "expires=" + FormatUtcTime(info.expires) + "\n";
    body += "manifest-sha256=" + info.manifestSha256 + "\n";
    body += "key=" + ToHex(info.publicKey) + "\n";
    std::string signature;
    if (!SignMessage(body, secretKey, signature)) return false;
    // The signature covers body exactly, including its final LF. ParseReleaseSignature recovers
    // that same body by cutting at the last "\nsignature=".
    text = body + kSignatureLine + ToHex(signature) + "\n";
    return true;
}

bool ParseReleaseSignature(const std::string& text, ReleaseSignatureInfo& info, std::string& signedPart,
                           std::string& signature, std::string& why) {
    // The last LF followed by "signature=" splits the text. The signed part keeps that LF (at +
    // 1). A signature line at the very start has no LF before it and is not found.
    size_t at = text.rfind(std::string("\n") + kSignatureLine);
    if (at == std::string::npos) {
        why = "it holds no signature line";
        return false;
    }
    signedPart = text.substr(0, at + 1);
    std::string signatureHex = text.substr(at + 1 + std::strlen(kSignatureLine));
    // One trailing LF is dropped. Anything else after the hex, a CR included, makes the length
    // check fail.
    if (!signatureHex.empty() && signatureHex.back() == '\n') signatureHex.pop_back();
    if (signatureHex.size() != kSignatureBytes * 2 || !FromHex(signatureHex, signature)) {
        why = "its signature is not " + std::to_string(kSignatureBytes * 2) + " hex digits";
        return false;
    }
    std::map<std::string, std::string> fields;
    if (!SplitLines(signedPart, fields, why)) return false;
    // operator[] inserts an empty value for a missing name, so a missing field reads as empty and
    // fails its own check. Only channel may be empty here; CheckReleaseSignature then compares it
    // with the expected channel.
    if (fields["format"] != kReleaseSignatureFormat) {
        why = "its format is \"" + fields["format"] + "\", not " + kReleaseSignatureFormat;
        return false;
    }
    info.channel = fields["channel"];
    if (!ParseSerial(fields["serial"], info.serial)) {
        why = "its serial \"" + fields["serial"] + "\" is not a number";
        return false;
    }
    if (!ParseUtcTime(fields["expires"], info.expires)) {
        why = "its expiry \"" + fields["expires"] + "\" is not a UTC time";
        return false;
    }
    info.manifestSha256 = fields["manifest-sha256"];
    if (!IsHexOfLength(info.manifestSha256, kSha256Bytes * 2)) {
        why = "its manifest hash is not " + std::to_string(kSha256Bytes * 2) + " hex digits";
        return false;
    }
    if (fields["key"].size() != kPublicKeyBytes * 2 || !FromHex(fields["key"], info.publicKey)) {
        why = "its key is not " + std::to_string(kPublicKeyBytes * 2) + " hex digits";
        return false;
    }
    return true;
}

bool CheckReleaseSignature(const std::string& signatureText, const std::string& manifestBytes,
                           const std::vector<std::string>& publicKeys, const std::string& channel,
                           uint64_t minimumSerial, int64_t now, ReleaseSignatureInfo& accepted, std::string& why) {
    ReleaseSignatureInfo info;
    std::string signedPart;
    std::string signature;
    if (!ParseReleaseSignature(signatureText, info, signedPart, signature, why)) {
        why = "the signature file is unreadable: " + why;
        return false;
    }
    // Only a key in the trusted list gets its signature verified. The serial is compared last,
    // after the text is proven, the manifest hash matched, and the channel and expiry checked.
    if (std::find(publicKeys.begin(), publicKeys.end(), info.publicKey) == publicKeys.end()) {
        why = "signed by the key " + ToHex(info.publicKey) + ", which is not among the trusted keys";
        return false;
    }
    if (!VerifySignature(signedPart, signature, info.publicKey)) {
        why = "the signature does not match the signed text";
        return false;
    }
    // The signed hash and Sha256Hex may spell hex digits in different case, so the comparison
    // ignores case.
    if (!EqualsNoCase(info.manifestSha256, Sha256Hex(manifestBytes))) {
        why = "the manifest was changed after it was signed";
        return false;
    }
    if (info.channel != channel) {
        why = "signed for the channel \"" + info.channel + "\", not \"" + channel + "\"";
        return false;
    }
    // A signature is valid only strictly before its expiry: when expires equals now, it has
    // already lapsed.
    if (info.expires <= now) {
        why = ExpiryReason(info.expires, now);
        return false;
    }
    // Equal serials pass, so the same release can be accepted again. accepted is written only
    // after every check has passed.
    if (info.serial < minimumSerial) {
        why = "release " + std::to_string(info.serial) + " is older than release " + std::to_string(minimumSerial) +
              ", accepted before";
        return false;
    }
    accepted = info;
    return true;
}

bool ParsePublicKeyList(const std::string& text, std::vector<std::string>& keys, std::string& why) {
    keys.clear();
    size_t start = 0;
    // The <= lets a final empty piece run once, so "" and "a;" end cleanly. Pieces that are empty
    // after trimming are skipped, so "" yields no keys and returns true.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string hex = text.substr(start, end - start);
        // For a piece of only blanks, find_first_not_of gives npos and erase(0, npos) empties it.
        // On the empty text, find_last_not_of's npos + 1 wraps to 0, so the second erase removes
        // nothing.
        hex.erase(0, hex.find_first_not_of(" \t"));
        hex.erase(hex.find_last_not_of(" \t") + 1);
        if (!hex.empty()) {
            std::string key;
            if (hex.size() != kPublicKeyBytes * 2 || !FromHex(hex, key)) {
                why = "\"" + hex + "\" is not a public key of 64 hex digits";
                return false;
            }
            keys.push_back(key);
        }
        start = end + 1;
    }
    return true;
}

std::string ChannelOfManifestUrl(const std::string& url) {
    // Query and fragment are cut off before the two last slashes are sought. For example,
    // "a/b/live/version.txt?x=1" gives "live". A path with no slash, or with only a leading one,
    // gives an empty channel. "live/version.txt" gives "live".
    std::string path = BackslashesToSlashes(url.substr(0, url.find_first_of("?#")));
    const size_t file = path.rfind('/');
    if (file == std::string::npos || file == 0) return std::string();
    path.erase(file);
    const size_t folder = path.rfind('/');
    return folder == std::string::npos ? path : path.substr(folder + 1);
}

std::string ReleaseSignatureUrl(const std::string& manifestUrl) {
    std::string url = manifestUrl;
    const size_t pathEnd = url.find_first_of("?#");
    // The suffix goes at the end of the path, before any query or fragment, which stays after it.
    url.insert(pathEnd == std::string::npos ? url.size() : pathEnd, kReleaseSignatureSuffix);
    return url;
}

namespace {

// The whole file; false with errno (ENOENT: it is not there).
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    UniqueFd fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), block, sizeof block);
        // A read interrupted by a signal is retried. Any other failure returns false with read's
        // errno, and n == 0 is end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(block, static_cast<size_t>(n));
    }
}

bool ReadAcceptedSerials(const std::string& path, std::map<std::string, uint64_t>& serials) {
    serials.clear();
    std::string bytes;
    // Only a record that is not there means that nothing was accepted.
    if (!ReadWholeFile(path, bytes)) return errno == ENOENT;
    std::vector<std::string> lines;
    // Lines may end in CR, LF or both. Each line splits at its last '='. A bad line sets EBADMSG
    // so that callers can report it through errno.
    SplitText(bytes, "\r\n", &lines);
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const size_t eq = line.rfind('=');
        uint64_t serial = 0;
        if (eq == std::string::npos || !ParseSerial(line.substr(eq + 1), serial)) {
            errno = EBADMSG;
            return false;
        }
        uint64_t& known = serials[line.substr(0, eq)];
        // A channel listed more than once keeps its highest serial.
        known = std::max(known, serial);
    }
    return true;
}

}  // namespace

bool ReadAcceptedSerial(const std::string& path, const std::string& channel, uint64_t& serial) {
    std::map<std::string, uint64_t> serials;
    if (!ReadAcceptedSerials(path, serials)) return false;
    const auto found = serials.find(channel);
    serial = found == serials.end() ? 0 : found->second;
    return true;
}

bool RecordAcceptedSerial(const std::string& path, const std::string& channel, uint64_t serial) {
    std::map<std::string, uint64_t> serials;
    if (!ReadAcceptedSerials(path, serials)) return false;
    uint64_t& known = serials[channel];
    // Nothing is written when the stored serial is at least this one and the file exists, and max
    // never lowers a record. For example, with 7 stored, recording 5 writes nothing.
    if (known >= serial && FileExists(path)) return true;
    known = std::max(known, serial);
    std::string text;
    // The map is visited in name order, so the whole record, with every other channel included, is
    // rewritten sorted as one line per channel.
    for (const auto& [name, value] : serials) text += name + "=" + std::to_string(value) + "\n";
    std::string folder;
    // The record's folder is created first when it is missing.
    if (GetFolderOfPath(path, folder) && !FolderExists(folder) && !CreateFolderTree(folder + "/")) return false;
    // A crash leaves the old record or the new one, never a cut one.
    return ReplaceFileAtomically(NativePath(path), text);
}
