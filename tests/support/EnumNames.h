#pragma once

#include "app/UpdateChannel.h"

#include <QtTest>

// Failed comparisons of these name the value ("BetaChannel"), not its
// number. Enums declared with Q_ENUM print their names by themselves.
inline char* toString(UpdateChannel channel)
{
    switch (channel) {
    case StableChannel:
        return qstrdup("StableChannel");
    case BetaChannel:
        return qstrdup("BetaChannel");
    case AlphaChannel:
        return qstrdup("AlphaChannel");
    }
    return qstrdup(QByteArray::number(int(channel)).constData());
}
