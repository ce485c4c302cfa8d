#pragma once

#include <QString>

#include <stdexcept>

// A reason not to publish, worded for the vendor at the command line.
class PublishError : public std::runtime_error
{
public:
    explicit PublishError(const QString& text)
        : std::runtime_error(text.toStdString())
    {}

    // For a failed system call on `path`: the system's reason, and plainly
    // "disk full" when that is what it comes down to.
    static PublishError system(const QString& what, const QString& path, int error);
};

// A command line that is wrong whatever the files hold (exit status 2).
class UsageError : public PublishError
{
public:
    using PublishError::PublishError;
};
