/*
 * Turns the error number of a failed system call into a PublishError; a full disk and an exhausted
 * quota get the same "disk full" wording.
 */
#include "PublishError.h"

#include <cerrno>
#include <cstring>

PublishError PublishError::system(const QString& what, const QString& path, int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOSPC || error == EDQUOT)
        return PublishError(QStringLiteral("disk full: cannot %1 %2 (%3); nothing was published")
                                .arg(what, path, reason));
    return PublishError(QStringLiteral("cannot %1 %2: %3").arg(what, path, reason));
}
