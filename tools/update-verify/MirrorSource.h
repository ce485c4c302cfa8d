#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// One place a published version is checked at: a mirror tree on disk or a
// mirror on the web. Files are named as the updater requests them, below
// the version's directory ("client_macosx.ini", "client/lib/a.dylib"), and
// read within a bound: a source cannot make the reader hold or wait for
// more than the updater would.
class MirrorSource : public QObject
{
    Q_OBJECT
public:
    enum Outcome {
        Read,
        // Not there: no such file, or an answer 404.
        Missing,
        // The source itself could not be reached (no such directory; the
        // connection failed, or stalled).
        Unreachable,
        // Anything else: another answer, more bytes than the bound, a file
        // that is no regular file, a failed read.
        Failed,
    };
    struct Result
    {
        Outcome outcome = Read;
        // Why, for any outcome but Read.
        QString why;
    };
    using Sink = std::function<void(const char* data, qint64 size)>;
    using Done = std::function<void(const Result& result)>;

    // The source an argument names: a mirror's base URL (http:// or
    // https://, as mirrors.ini lists it) or else the root of a mirror tree
    // (the directory that holds one directory per version). Null, with
    // `error` set, for a URL of another scheme.
    static std::unique_ptr<MirrorSource> fromArgument(const QString& argument, int version,
                                                      QNetworkAccessManager* network,
                                                      QString* error);

    // The source as the user named it, credentials blanked.
    const QString& name() const { return displayName; }

    // Reads `path`, at most `limit` bytes (more fails the read), handing
    // the bytes to `sink` piece by piece as they come and the outcome to
    // `done`, always later, from the event loop.
    virtual void read(const QString& path, qint64 limit, Sink sink, Done done) = 0;
    // How many reads are worth running at once.
    virtual int readsAtOnce() const = 0;

protected:
    explicit MirrorSource(const QString& displayName);

private:
    QString displayName;
};
