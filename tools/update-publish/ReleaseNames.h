#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The names of one release, checked against what the updater can fetch and
// install. Each name alone must survive the product ini and the download
// address the updater builds from it as text. All names together must stay
// apart on the client's disk, which ignores letter case and Unicode
// normalization, and in the session directory, which holds every fetched
// file under its key alone, whatever its section, beside the product ini.
class ReleaseNames
{
public:
    explicit ReleaseNames(const QString& updateType);

    // The rules for single names; each returns an empty text when the name
    // is fine.
    static QString fileNameProblem(const QString& path, bool packed);
    static QString sectionNameProblem(const QString& name, const QString& updateType);
    static QString removedPathProblem(const QString& path);
    static QString updateTypeProblem(const QString& type);

    void addSection(const QString& name);
    // One file entry: its product-ini key (the session file) and where the
    // updater installs it.
    void addFile(const QString& section, const QString& key, const QString& destination);
    // A path the release removes; removing one it installs is a problem.
    void addRemoval(const QString& path);
    // Whether the release installs this path, as the client's disk compares.
    bool installs(const QString& destination) const;

    // Collisions found so far, after the checks that need every name.
    QStringList getProblems() const;

    // The form in which the client's disk compares names.
    static QString folded(const QString& name);

private:
    // Paths that must stay apart: no two equal, none a file where another
    // needs a directory, all as folded.
    class PathSpace
    {
    public:
        // The entry's problem with earlier ones; `other` receives the one it
        // meets.
        enum Clash { None, Same, SameButCase, FileIsDir, DirIsFile };
        Clash add(const QString& path, const QString& entry, QString* other);
        bool contains(const QString& path) const { return files.contains(folded(path)); }
        // Folded path -> entry.
        QHash<QString, QString> getFiles() const;

    private:
        struct Holder
        {
            QString path;
            QString entry;
        };
        QHash<QString, Holder> files; // by folded path
        QHash<QString, QString> dirs; // folded directory -> an entry below it
    };

    // A destination or removed path on a name the updater keeps for itself.
    static bool isReserved(const QString& destination);
    static QString reservedList();
    void noteClash(PathSpace::Clash clash, const QString& entry, const QString& other,
                   const QString& where);

    QString productIni;
    PathSpace sessionFiles;
    PathSpace destinations;
    QHash<QString, QString> sections; // folded -> name
    QSet<QString> reportedPairs;
    QStringList problems;
};
