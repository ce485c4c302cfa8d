#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Makes the binary patch PatchApplier applies: one zstd frame of `result`
// compressed with `base` as its reference prefix, long-distance matching on
// so that matches reach anywhere in the base, and the window that covers
// base and result together (PatchApplier::windowLogFor(), which bounds the
// applier). The frame states the result's size.
//
// Both inputs are whole in memory (mapped files, for the publisher): the
// prefix must be, and one call over the whole result needs no window
// buffer of its own. The patch is made only when it fits in `capacity`
// bytes, so a patch not worth keeping costs no more memory than one that is.
class PatchMaker
{
public:
    static constexpr int DefaultLevel = 19;

    enum Outcome { Made, TooLarge, Failed };
    struct Patch
    {
        Outcome outcome = Failed;
        QByteArray bytes;
        // For Failed.
        QString why;
    };

    static Patch make(QByteArrayView base, QByteArrayView result, qsizetype capacity,
                      int level = DefaultLevel);
};
