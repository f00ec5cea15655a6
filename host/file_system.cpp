/*
 * Forwards each virtual call to the POSIX function of the same name, leaving the result and errno
 * to the caller. Nothing is retried here, so callers handle EINTR and short writes themselves.
 */
#include "host/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vok::host {
namespace {

// Empty, but needed: FileSystem's constructor is protected, so only a derived class can be
// instantiated.
class SystemCalls final : public FileSystem {};

}  // namespace

FileSystem& FileSystem::system() {
    static SystemCalls calls;
    return calls;
}

int FileSystem::mkdir(const char* path, mode_t mode) {
    // The leading :: matters: an unqualified mkdir would call this method again, without end.
    return ::mkdir(path, mode);
}
int FileSystem::open(const char* path, int flags) {
    // No mode is passed, so flags must not include O_CREAT; openat creates files.
    return ::open(path, flags);
}
int FileSystem::openat(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}
int FileSystem::fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
int FileSystem::fstatat(int folder, const char* name, struct stat* info, int flags) {
    return ::fstatat(folder, name, info, flags);
}
int FileSystem::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
ssize_t FileSystem::read(int fd, void* buffer, std::size_t length) {
    return ::read(fd, buffer, length);
}
ssize_t FileSystem::write(int fd, const void* buffer, std::size_t length) {
    return ::write(fd, buffer, length);
}
int FileSystem::fsync(int fd) {
    return ::fsync(fd);
}
int FileSystem::flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int FileSystem::linkat(int fromFolder, const char* from, int toFolder, const char* to) {
    // Fails with EEXIST if the target name exists, which is how an add avoids replacing an item.
    return ::linkat(fromFolder, from, toFolder, to, 0);
}
int FileSystem::unlinkat(int folder, const char* name) {
    return ::unlinkat(folder, name, 0);
}
uid_t FileSystem::geteuid() {
    return ::geteuid();
}

}  // namespace vok::host
