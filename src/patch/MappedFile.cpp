#include "MappedFile.h"

#include "filesystem/FileDescriptor.h"
#include "filesystem/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

MappedFile::MappedFile(const QString& path)
{
    struct stat status;
    const FileDescriptor fd(RegularFile::open(AT_FDCWD, QFile::encodeName(path).constData(),
                                              O_RDONLY, RegularFile::AnyOwner, 0, &status));
    if (!fd.isValid()) {
        why = errno == EINVAL || errno == EISDIR ? QStringLiteral("not a regular file")
                                                 : QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (status.st_size > std::numeric_limits<qsizetype>::max()) {
        why = QStringLiteral("too large to map");
        return;
    }
    size = qsizetype(status.st_size);
    // mmap() refuses a length of 0; an empty file is an empty view.
    if (size > 0) {
        void* const address = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (address == MAP_FAILED) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            size = 0;
            return;
        }
        data = static_cast<const char*>(address);
    }
    // The mapping keeps the file; the descriptor is not needed any more.
    mapped = true;
}

MappedFile::~MappedFile()
{
    if (data)
        ::munmap(const_cast<char*>(data), size_t(size));
}
