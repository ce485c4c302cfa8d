/* Faults for update-publish, loaded with LD_PRELOAD by the tests:
 *
 *   PUBLISH_FAULT_AFTER_RENAME=N   after the N-th rename of the process has
 *                                  been done, raise PUBLISH_FAULT_SIGNAL
 *                                  ("KILL", the default, or "STOP")
 *   PUBLISH_FAULT_NO_RENAMEAT2=1   renameat2() with flags fails with EINVAL,
 *                                  as on a file system that has neither
 *                                  RENAME_NOREPLACE nor RENAME_EXCHANGE
 *   PUBLISH_FAULT_ON_READ=P        after the first read from the file P, do
 *                                  what PUBLISH_FAULT_CHANGE says: "rewrite"
 *                                  the first byte of P (the default),
 *                                  "append" a byte to it, or "stop" the
 *                                  process
 *
 * so that a test can stop the publisher at every point where the tree it
 * publishes moves or halfway through copying, and change a release file
 * while it is being read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long renames;

static void afterRename(int result)
{
    const char* limit = getenv("PUBLISH_FAULT_AFTER_RENAME");
    if (result != 0 || !limit)
        return;
    if (++renames != atol(limit))
        return;
    const char* name = getenv("PUBLISH_FAULT_SIGNAL");
    raise(name && strcmp(name, "STOP") == 0 ? SIGSTOP : SIGKILL);
}

int rename(const char* from, const char* to)
{
    int (*next)(const char*, const char*) = dlsym(RTLD_NEXT, "rename");
    const int result = next(from, to);
    afterRename(result);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    int (*next)(int, const char*, int, const char*) = dlsym(RTLD_NEXT, "renameat");
    const int result = next(fromDir, from, toDir, to);
    afterRename(result);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (flags != 0 && getenv("PUBLISH_FAULT_NO_RENAMEAT2")) {
        errno = EINVAL;
        return -1;
    }
    int (*next)(int, const char*, int, const char*, unsigned int) = dlsym(RTLD_NEXT, "renameat2");
    const int result = next(fromDir, from, toDir, to, flags);
    afterRename(result);
    return result;
}

static int changed;

static void afterRead(int fd, ssize_t got)
{
    const char* path = getenv("PUBLISH_FAULT_ON_READ");
    struct stat read, named;
    if (changed || got <= 0 || !path || fstat(fd, &read) != 0 || stat(path, &named) != 0 ||
        read.st_dev != named.st_dev || read.st_ino != named.st_ino)
        return;
    changed = 1;
    const char* how = getenv("PUBLISH_FAULT_CHANGE");
    if (how && strcmp(how, "stop") == 0) {
        raise(SIGSTOP);
        return;
    }
    const int append = how && strcmp(how, "append") == 0;
    const int other = open(path, O_WRONLY | (append ? O_APPEND : 0));
    if (other < 0)
        return;
    /* A byte the file cannot already hold there: "~" over "!" and back. */
    char byte = '!';
    if (!append && pread(fd, &byte, 1, 0) == 1)
        byte = byte == '~' ? '!' : '~';
    if (write(other, &byte, 1) != 1)
        abort();
    close(other);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    ssize_t (*next)(int, void*, size_t) = dlsym(RTLD_NEXT, "read");
    const ssize_t got = next(fd, buffer, size);
    afterRead(fd, got);
    return got;
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t room)
{
    ssize_t (*next)(int, void*, size_t, size_t) = dlsym(RTLD_NEXT, "__read_chk");
    const ssize_t got = next(fd, buffer, size, room);
    afterRead(fd, got);
    return got;
}
