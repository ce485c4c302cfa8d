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
};
