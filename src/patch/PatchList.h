#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The signed list of the binary patches of one published version,
// V/<type>.patches beside the product ini (and V/<type>.patches.sig, signed
// as the product ini is). UTF-8 text: the line "voxharbor-patches 1", then
// one line per patch of seven fields separated by a TAB,
//
//   SECTION/PATH  base MD5  base size  patch MD5  patch size  result MD5  result size
//
// where SECTION/PATH names a file by the product ini's section and its
// path as installed (a plain file's key; for a packed file the name it
// unpacks to, the result then being what it unpacks to), MD5s are 32
// lower-case hex digits and sizes decimal without sign or leading zeros.
// Every line ends with "\n"; there are no empty lines; lines are sorted by
// SECTION/PATH, then base MD5, each pair once. A patch is at
// V/patches/<base MD5>-<result MD5>.zst: only the two digests, checked to
// be hex digits, ever make its path.
//
// The list is outside input until its signature verifies, and parse()
// refuses anything but this form, naming the line; names pass the same
// checks as the product ini's.
class PatchList
{
public:
    struct Entry
    {
        QString target; // SECTION/PATH
        QString baseMd5;
        quint64 baseSize = 0;
        QString patchMd5;
        quint64 patchSize = 0;
        QString resultMd5;
        quint64 resultSize = 0;

        QString section() const { return target.section(QLatin1Char('/'), 0, 0); }
        QString path() const { return target.section(QLatin1Char('/'), 1); }
        QString patchPath() const { return PatchList::patchPath(baseMd5, resultMd5); }
        bool operator<(const Entry& other) const;
    };

    PatchList() = delete;

    static QString fileName(const QString& updateType)
    {
        return updateType + QStringLiteral(".patches");
    }
    static QString patchDir() { return QStringLiteral("patches"); }
    // Below the version's directory; the digests must be valid (isMd5()).
    static QString patchPath(const QString& baseMd5, const QString& resultMd5);
    static QByteArray header() { return QByteArrayLiteral("voxharbor-patches 1"); }

    // 32 lower-case hex digits.
    static bool isMd5(const QString& text);
    // The list of `entries` (sorted here), as parse() reads it.
    static QByteArray format(QList<Entry> entries);
    // The entries of `text`; false with `problem` ("line N: what") for
    // anything that is not exactly the form above.
    static bool parse(const QByteArray& text, QList<Entry>* entries, QString* problem);

private:
    static QString lineProblem(const QString& line, Entry* entry);
};
