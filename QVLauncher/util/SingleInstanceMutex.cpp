/*
 * Takes an exclusive, non-blocking flock on a file in the lock folder and keeps its descriptor
 * while the object lives. The destructor closes the descriptor, which releases the lock.
 */
#include "QVLauncher/util/SingleInstanceMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "QVLauncher/util/Utility.h"

CSingleInstanceMutex::CSingleInstanceMutex(std::string name) : m_strName(std::move(name)) {}

CSingleInstanceMutex::~CSingleInstanceMutex() {
    if (m_nFd >= 0) close(m_nFd);
}

bool CSingleInstanceMutex::Acquire() {
    if (m_nFd >= 0) return true;
    const std::string path = GetLockFolder() + m_strName;
    // No symbolic links: in a shared /tmp another user could plant one.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // If the lock file cannot be opened, the launcher goes on without holding the lock.
    if (fd < 0) return true;
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_nFd = fd;
        return true;
    }
    // Only EWOULDBLOCK means another holder; any other flock error lets the launcher run.
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return !heldElsewhere;
}
