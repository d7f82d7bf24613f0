// CReleaseVerifier checks a release on a CDN folder the way a launcher will
// meet it: for every manifest entry, that its key is a safe relative path,
// that its content length is not negative or impossible (and, with public
// keys, that it lists the content's SHA-256 and length, as launchers built
// with keys require), that its range lies inside its package, that the range
// is exactly one complete gzip stream, and that the content has the listed
// hash (and the listed SHA-256 and length, when the line carries them).
//
// The packages are found from the manifest's path as the launcher finds them
// from its address: the path cut twice at "/" is the base, and an entry's
// bytes are in <base>/<version>/qv_game.qvpkg.
//
// Verify runs on the caller's thread with a few worker threads of its own.
#pragma once

#include <string>
#include <vector>

struct VerifyProblem {
    std::string key;
    bool launcher = false;
    std::string reason;
};

struct VerifyResult {
    int entries = 0;
    std::vector<VerifyProblem> problems;  // in manifest order
    // With public keys: whether "version.txt.sig" proves the manifest, and
    // what it says or why it does not.
    bool signatureChecked = false;
    bool signatureGood = false;
    std::string signatureText;
};

class CReleaseVerifier {
public:
    explicit CReleaseVerifier(std::string manifestPath, int workers = 0);
    // Checks the release's signature too, as a launcher built with these
    // keys (raw bytes) would: key, manifest bytes, channel (the folder of the
    // manifest) and expiry. There is no earlier serial to compare with here.
    void SetPublicKeys(std::vector<std::string> keys) { m_publicKeys = std::move(keys); }

    // False (with `error`) only when the manifest itself cannot be read; bad
    // entries are listed in `result.problems`.
    bool Verify(VerifyResult& result, std::string& error);

private:
    std::string m_manifestPath;
    int m_workers;
    std::vector<std::string> m_publicKeys;
};
