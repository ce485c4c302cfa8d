#pragma once

#include "plan/HexDigest.h"

#include <QString>
#include <QtGlobal>

// One file of the plan that is fetched from a mirror into the session
// directory.
class FileDownloadSpecification
{
public:
    QString section;
    QString fileName;
    // Digest of the file as fetched; empty when it is checked against its
    // RSA signature instead.
    HexDigest md5;
    // 0 also when the product ini gives no valid number; sizeKnown then
    // tells the two apart, so that only a size really given bounds what a
    // mirror may send.
    quint64 size = 0;
    bool sizeKnown = true;
};

// Its members move as bytes: a growing list of them is reallocated in
// place instead of copied beside itself.
Q_DECLARE_TYPEINFO(FileDownloadSpecification, Q_RELOCATABLE_TYPE);
