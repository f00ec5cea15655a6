// The system calls of the file-backed keychain, behind one seam, so that tests
// can make any of them fail as a full disk, a read-only file system or a
// failing fsync would (tests may run as root, where file modes prove nothing).
// Every call behaves as its POSIX namesake: -1 and errno on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace vok::host {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The real calls.
    static FileSystem& system();

    virtual int mkdir(const char* path, mode_t mode);
    virtual int open(const char* path, int flags);
    virtual int openat(int folder, const char* name, int flags, mode_t mode);
    virtual int fstat(int fd, struct stat* info);
    virtual int fstatat(int folder, const char* name, struct stat* info, int flags);
    virtual int fchmod(int fd, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, std::size_t length);
    virtual ssize_t write(int fd, const void* buffer, std::size_t length);
    virtual int fsync(int fd);
    virtual int flock(int fd, int operation);
    virtual int linkat(int fromFolder, const char* from, int toFolder, const char* to);
    virtual int unlinkat(int folder, const char* name);
    virtual uid_t geteuid();

protected:
    FileSystem() = default;
    FileSystem(const FileSystem&) = default;
    FileSystem& operator=(const FileSystem&) = default;
};

}  // namespace vok::host
