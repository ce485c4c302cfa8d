#pragma once

// Owns a POSIX file descriptor and closes it on every way out of the scope
// that opened it. A negative value means "nothing open".
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : fd(fd)
    {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isValid() const { return fd >= 0; }

private:
    int fd;
};
