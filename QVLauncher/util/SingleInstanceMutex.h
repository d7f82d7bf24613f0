// A named lock that only one process of the user holds at a time: the
// counterpart of a named mutex.
//
// The lock is an exclusive flock on the file of that name in the lock folder
// (GetLockFolder). The kernel drops it when the holder ends, however it ends,
// so a crashed launcher never blocks the next one. Created and queried on the
// main thread at start-up; the product never destroys its object.
#pragma once

#include <string>

class CSingleInstanceMutex {
public:
    explicit CSingleInstanceMutex(std::string name);
    ~CSingleInstanceMutex();
    CSingleInstanceMutex(const CSingleInstanceMutex&) = delete;
    CSingleInstanceMutex& operator=(const CSingleInstanceMutex&) = delete;

    // Tries to take the lock. False only when another process holds it; a
    // lock file that cannot be opened at all does not stop the launcher.
    bool Acquire();
    bool IsHeld() const { return m_nFd >= 0; }

private:
    std::string m_strName;
    int m_nFd = -1;
};
