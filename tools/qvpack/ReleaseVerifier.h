// CReleaseVerifier checks a release on a CDN folder the way a launcher will
// meet it: for every manifest entry, that its key is a safe relative path,
// that its range lies inside its package, that the range is exactly one
// complete gzip stream, and that the content has the listed hash.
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
};

class CReleaseVerifier {
public:
    explicit CReleaseVerifier(std::string manifestPath, int workers = 0);

    // False (with `error`) only when the manifest itself cannot be read; bad
    // entries are listed in `result.problems`.
    bool Verify(VerifyResult& result, std::string& error);

private:
    std::string m_manifestPath;
    int m_workers;
};
