// Accepting one CDN manifest: its body and, when releases are checked, its
// signature file ("version.txt.sig" beside it), which arrive in either order
// from two download workers. Once both are in, the manifest is judged:
// fetched (status 200), signed by a trusted key for its channel with a serial
// not below the one accepted last, decoded, parsed, and usable; then its
// serial becomes the one accepted last, before anything is installed. A
// manifest refused by the signature check, or one that is not usable, is a
// parse failure and yields no records: nothing of an unproven or damaged
// list is used.
//
// Usable: text without a zero byte, with entries, each of which names
// package bytes that exist (offset 0 or more, size above 0, an end that
// fits in 64 bits), has no control character in its fields, and no negative
// or impossible content length. The grammar takes any text, an error page or
// an empty body included; taken as the CDN's list such a text would have
// every installed file removed. When releases are checked, every line must
// also carry the SHA-256 and length of its content, so no installed byte
// escapes the signature.
//
// Threads: TakePart is called under the caller's lock from the workers that
// fetched the parts; Judge, which reads the accepted serials, checks the
// signature and parses a manifest of many MiB, runs once, outside that lock,
// on the thread whose part completed the pair.
#pragma once

#include <string>
#include <string_view>

#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/resources/ReleaseSignature.h"

class ReleaseAcceptance {
public:
    // For the manifest at `manifestUrl` (its channel is the folder before
    // "version.txt"), under `trust`.
    ReleaseAcceptance(ReleaseTrust trust, std::string manifestUrl);

    // One part arrived with the request's `result`; `body` is the part's
    // body as received, taken over when the result is 200. True when this
    // part completes what the manifest needs, so Judge may run.
    bool TakePart(bool isSignature, int result, std::string body);
    // The verdict; on success `manifest` holds the parsed manifest.
    CDNDownloadState Judge(ManifestIndex& manifest);

    // A file of this machine that kept Judge from accepting the manifest: the
    // accepted serials could not be read, or the new serial not recorded (a
    // release is never installed without it). No CDN can mend that.
    struct LocalFailure {
        int error = 0;  // errno; 0: none
        std::string path;
        bool reading = false;
    };
    const LocalFailure& GetLocalFailure() const { return m_localFailure; }

    // `contentRequired`: every line must carry its content's SHA-256 and
    // length. `why` gets the reason when it is not usable.
    static bool IsUsableManifest(const ManifestIndex& manifest, bool contentRequired, std::string& why);

private:
    struct Part {
        bool done = false;
        int result = 0;
        bool readable = false;
        std::string raw;  // the body as received
        // The body without a byte-order mark.
        std::string_view Text() const;
    };
    // The signature proves the manifest for this launcher: `info` is what it says.
    bool CheckSignature(ReleaseSignatureInfo& info, std::string& why);
    bool RecordSerial(const ReleaseSignatureInfo& info);

    const ReleaseTrust m_trust;
    const std::string m_manifestUrl;
    Part m_manifest;
    Part m_signature;
    LocalFailure m_localFailure;
};
