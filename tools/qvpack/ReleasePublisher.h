// CReleasePublisher lays out one release of the game (and optionally of the
// launcher) on a CDN folder:
//   <out>/<version>/qv_game.qvpkg   every new or changed file as its own gzip
//                                   stream, back to back, in ordinal key order
//   <out>/<channel>/version.txt     one line key=hash=version=offset=size=type
//                                   per file ("launcher" for launcher files)
//
// Publishing is incremental: an entry of the channel's previous manifest whose
// file has the same hash (and whose range still lies inside its package) is
// kept as it was, so only new and changed files travel in the new package.
// Files that are gone leave the manifest. With nothing new, no package is
// written, and an unchanged file set leaves the manifest byte for byte as it
// was.
//
// Each new file is read once: its stream goes into the package as it is made,
// with its MD5, SHA-256 and length from the same pass.
//
// The package is written under a temporary name and renamed, then the
// manifest the same way, so a CDN never serves a manifest that points into an
// incomplete package, and any failure leaves the previous release as it was.
// An existing package of the same version is never replaced by different
// bytes.
//
// With a signing key, "<out>/<channel>/version.txt.sig" goes with the manifest
// (see QVLauncher/resources/ReleaseSignature.h), with the channel's next
// release serial, also when the manifest did not change: signing again moves
// the expiry on. The serial goes on from the previous signature only when that
// one is proven: signed by the signing key (or a previous key named for a
// rotation), unchanged, for this channel. The new signature is written to its
// temporary before the manifest is replaced and put in place right after; a
// signature that cannot be put in place puts the previous manifest back.
//
// Publish runs on the caller's thread and uses a few worker threads of its own
// for hashing and compression; the object is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PublishOptions {
    std::string gameFolder;
    std::string launcherFolder;  // empty: the release has no launcher files
    std::string outFolder;
    std::string channel;
    std::string version;
    int workers = 0;  // 0: one per processor core
    // Ed25519 secret key (raw bytes); empty: the release is not signed.
    std::string signingKey;
    // Public keys (raw bytes) besides the signing key's whose signature the
    // serial may go on from: the old key of a rotation.
    std::vector<std::string> previousPublicKeys;
    int expiresDays = 30;  // how long a signature stays valid
    // Compressed bytes that may wait in memory for their place in the package
    // (see PackageStreamWriter); beyond it they wait in a spill file.
    size_t streamMemoryBytes = 16u << 20;
};

struct PublishResult {
    int newFiles = 0;      // streams in the new package
    int keptFiles = 0;     // entries still pointing into earlier packages
    int droppedFiles = 0;  // entries of the previous manifest no longer published
    bool packageWritten = false;
    bool packageAlreadyPresent = false;  // an identical package was there already
    bool manifestChanged = false;
    int64_t packageBytes = 0;
    std::string packagePath;
    std::string manifestPath;
    std::string signaturePath;  // set when the release was signed
    uint64_t serial = 0;
    int64_t expires = 0;
    // After a failure: what launchers fetch (the manifest or its signature)
    // was changed all the same, because it could not be put back.
    bool channelChanged = false;
};

class CReleasePublisher {
public:
    explicit CReleasePublisher(PublishOptions options);

    // True when the release is in place; otherwise `error` names what failed
    // and nothing the CDN serves has changed.
    bool Publish(PublishResult& result, std::string& error);

private:
    // The steps of Publish, in order; each stops it with `error` set.
    struct Run;
    bool CheckOptions(Run& run, std::string& error) const;
    bool CollectFiles(Run& run, std::string& error) const;
    bool ReadPreviousRelease(Run& run, PublishResult& result, std::string& error) const;
    bool HashListedFiles(Run& run, std::string& error) const;
    void ChooseFreshFiles(Run& run, PublishResult& result) const;
    bool WritePackage(Run& run, PublishResult& result, std::string& error) const;
    void BuildManifest(Run& run) const;
    bool SignManifest(Run& run, std::string& error) const;
    bool ReadPreviousSerial(const Run& run, uint64_t& serial, std::string& error) const;
    bool WriteManifestAndSignature(Run& run, PublishResult& result, std::string& error) const;

    PublishOptions m_options;
};
