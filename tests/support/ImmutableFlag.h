#pragma once

#include <QString>

// Sets the immutable attribute of a file or directory for the fixture's
// lifetime. While it is set, not even root may rename or remove the entry,
// nor (for a directory) add, rename or remove anything in it: the way to
// make a rename fail when the tests run as root. The attribute is cleared
// again on destruction, so the temporary tree can be removed; declare the
// fixture after the tree it freezes.
//
// Needs a file system with the attribute and the right to set it; when
// either is missing isSet() is false and reason() says why, for QSKIP.
class ImmutableFlag
{
public:
    explicit ImmutableFlag(const QString& path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    bool isSet() const { return set; }
    const QString& reason() const { return why; }

private:
    bool change(bool on);

    QString path;
    QString why;
    bool set = false;
};
