// The signature file of a release, "<channel>/version.txt.sig" beside the
// manifest, and the record of the releases a launcher has accepted.
//
// The file is short UTF-8 text, one "name=value" per line ending in LF:
//   format=zelk-release-signature-1
//   channel=live
//   serial=12
//   expires=2026-12-20T14:00:00Z
//   manifest-sha256=<64 hex digits>
//   key=<the signer's public key, 64 hex digits>
//   signature=<128 hex digits>
// The signature is Ed25519 over every byte before the "signature=" line. The
// serial grows with each publish of the channel, so a launcher refuses an
// older release served after a newer one (rollback); the expiry bounds how
// long a CDN can keep serving one release unnoticed (freeze).
//
// Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QVLauncher/util/SystemNames.h"

inline constexpr char kReleaseSignatureFormat[] = "zelk-release-signature-1";
// The highest serial a launcher reads (19 digits); a channel that reached it
// cannot move on.
inline constexpr uint64_t kMaxReleaseSerial = 9'999'999'999'999'999'999u;

struct ReleaseSignatureInfo {
    std::string channel;
    uint64_t serial = 0;
    int64_t expires = 0;         // seconds since 1970, UTC
    std::string manifestSha256;  // lower-case hex
    std::string publicKey;       // the signer's public key (raw bytes)
};

// What a launcher trusts: the configured public keys (raw bytes) and where
// it keeps the serials it accepted. No keys: releases are not checked.
struct ReleaseTrust {
    std::vector<std::string> publicKeys;
    std::string acceptedReleasesPath;

    bool IsEnabled() const { return !publicKeys.empty(); }
};

// The signature file for `info` (its publicKey is taken from the secret key).
bool SignRelease(ReleaseSignatureInfo info, const std::string& secretKey, std::string& text);

// Reads a signature file without judging it: false with `why` when it is not
// one. `signedPart` and `signature` are what VerifySignature needs.
bool ParseReleaseSignature(const std::string& text, ReleaseSignatureInfo& info, std::string& signedPart,
                           std::string& signature, std::string& why);

// Accepts the manifest `manifestBytes` only when `signatureText` is a
// signature by one of `publicKeys`, over exactly these bytes, for `channel`,
// not expired at `now`, with a serial not below `minimumSerial`. Otherwise
// false, and `why` names the check that failed.
bool CheckReleaseSignature(const std::string& signatureText, const std::string& manifestBytes,
                           const std::vector<std::string>& publicKeys, const std::string& channel,
                           uint64_t minimumSerial, int64_t now, ReleaseSignatureInfo& accepted, std::string& why);

// "hex[;hex...]" as the build configuration lists keys. False with `why` for a
// key that is not 64 hex digits.
bool ParsePublicKeyList(const std::string& text, std::vector<std::string>& keys, std::string& why);

// The channel of a manifest address: the folder name before "version.txt".
std::string ChannelOfManifestUrl(const std::string& url);
// The address of the signature file beside the manifest at `manifestUrl`: the
// same address with the suffix on its path, before any query or fragment, so
// a token or a fragment of the manifest's address applies to it too.
std::string ReleaseSignatureUrl(const std::string& manifestUrl);

std::string FormatUtcTime(int64_t seconds);
bool ParseUtcTime(const std::string& text, int64_t& seconds);

// The highest serial accepted for a channel: 0 when none was (no such line,
// or no file at `path`). False, with errno, when the file cannot be read, or
// with EBADMSG when a line of it is not "channel=serial": a damaged record
// is never taken for "nothing accepted yet".
bool ReadAcceptedSerial(const std::string& path, const std::string& channel, uint64_t& serial);
// Records a new serial (the file is replaced atomically; other channels are
// kept). False, with errno, when the record cannot be read or replaced; the
// file is then as it was.
bool RecordAcceptedSerial(const std::string& path, const std::string& channel, uint64_t serial);
