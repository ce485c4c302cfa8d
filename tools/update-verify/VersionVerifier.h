#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class MirrorSource;
class SourceVerification;
class VerifyingKey;

// Checks one published version at every source, one source after another,
// and reports on standard output: one line per problem, naming the source
// and the file, then a summary line per source. Every source must also
// serve the same product ini and signature as the first one that served
// them, and the same patch list or none alike: a mirror that lags behind,
// or was given another build, is named.
class VersionVerifier : public QObject
{
    Q_OBJECT
public:
    enum ExitStatus {
        AllVerified = 0,
        ProblemsFound = 1,
        // Usage errors are ToolCommandLine's 2.
        SourceUnreachable = 3,
    };

    VersionVerifier(const VerifyingKey& key, const QString& updateType, int version,
                    std::vector<std::unique_ptr<MirrorSource>> sources);
    ~VersionVerifier() override;

    void start();
    ExitStatus exitStatus() const;

signals:
    void finished();

private:
    void startNext();
    void sourceDone();
    // The product ini and signature of `current` against the first ones.
    void compareWithFirst(SourceVerification& current);
    void report(const SourceVerification& verification);

    const VerifyingKey& key;
    QString updateType;
    int version;
    std::vector<std::unique_ptr<MirrorSource>> sources;
    std::size_t next = 0;
    SourceVerification* running = nullptr;
    // The first source that served a product ini, and what it served.
    QString firstName;
    QByteArray firstIni;
    QByteArray firstSignature;
    QByteArray firstPatchList;
    bool anyProblem = false;
    bool anyUnreached = false;
};
