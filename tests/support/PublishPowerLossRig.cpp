#include "PublishPowerLossRig.h"

#include "BuildTree.h"
#include "DevKey.h"
#include "crypto/Md5.h"
#include "crypto/RsaHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <sys/stat.h>

namespace {

const QString UpdateType = QStringLiteral("client_macosx");
constexpr int PublishWaitMs = 120000;

QByteArray readAll(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

bool signatureVerifies(const QByteArray& data, const QByteArray& signature)
{
    try {
        crypt_init();
        Rsa_key key;
        load_key(&key, QFile::encodeName(DevKey::publicKeyPath()).constData());
        const bool valid =
            verify_msg(&key, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long>(data.size()),
                       reinterpret_cast<const unsigned char*>(signature.constData()),
                       static_cast<unsigned long>(signature.size()));
        rsa_free(&key);
        return valid;
    } catch (const crypt_exception&) {
        return false;
    }
}

} // namespace

PublishPowerLossRig::PublishPowerLossRig(const ReleaseContent& release, const ReleaseContent* over,
                                         const QString& recorder)
    : replacing(over != nullptr)
{
    if (!base.isValid()) {
        fail(QStringLiteral("no temporary directory"));
        return;
    }
    if (!QDir().mkpath(base.filePath(QStringLiteral("mirror")))) {
        fail(QStringLiteral("cannot make the mirror tree"));
        return;
    }
    if (over && !publish(*over, QStringLiteral("old"), QString()))
        return;
    const QString output = base.filePath(QStringLiteral("mirror"));
    if (!crashModel.start({output})) {
        fail(crashModel.errorString());
        return;
    }
    if (!publish(release, QStringLiteral("new"), recorder))
        return;
    if (!crashModel.readLog(base.filePath(QStringLiteral("publish.log")))) {
        fail(crashModel.errorString());
        return;
    }
    const QString problem = versionProblem(output + QLatin1Char('/') + QString::number(Version));
    if (!problem.isEmpty()) {
        fail(QStringLiteral("the recorded run did not publish a whole version: ") + problem);
        return;
    }
    valid = true;
}

bool PublishPowerLossRig::fail(const QString& text)
{
    error = text;
    return false;
}

bool PublishPowerLossRig::publish(const ReleaseContent& release, const QString& tag,
                                  const QString& recorder)
{
    const QString releaseDir = base.filePath(QStringLiteral("release-") + tag);
    release.writeSections(releaseDir);
    QStringList arguments{QStringLiteral("-t"),       QString::number(Version),
                          QStringLiteral("-k"),       DevKey::privateKeyPath(),
                          QStringLiteral("-o"),       base.filePath(QStringLiteral("mirror")),
                          QStringLiteral("--replace")};
    for (const QString& section : release.getSections().keys())
        arguments << QStringLiteral("-s")
                  << section + QLatin1Char('=') + releaseDir + QLatin1Char('/') + section;
    for (const QString& pattern : ReleaseContent::packPatterns())
        arguments << QStringLiteral("--pack") << pattern;

    QProcess publisher;
    if (!recorder.isEmpty()) {
        struct stat status;
        if (::stat(QFile::encodeName(base.path()).constData(), &status) != 0)
            return fail(QStringLiteral("cannot look at the mirror tree"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), recorder);
        environment.insert(QStringLiteral("FSREC_LOG"),
                           base.filePath(QStringLiteral("publish.log")));
        environment.insert(QStringLiteral("FSREC_DEV"), QString::number(quint64(status.st_dev)));
        publisher.setProcessEnvironment(environment);
    }
    publisher.start(BuildTree::updatePublish(), arguments);
    if (!publisher.waitForFinished(PublishWaitMs) ||
        publisher.exitStatus() != QProcess::NormalExit || publisher.exitCode() != 0)
        return fail(QStringLiteral("update-publish failed: ") +
                    QString::fromLocal8Bit(publisher.readAllStandardError()));
    return true;
}

QString PublishPowerLossRig::versionProblem(const QString& versionDir)
{
    const QString iniPath = versionDir + QLatin1Char('/') + UpdateType + QStringLiteral(".ini");
    bool ok = false;
    const QByteArray ini = readAll(iniPath, &ok);
    if (!ok)
        return QStringLiteral("no product ini");
    const QByteArray signature = readAll(iniPath + QStringLiteral(".sig"), &ok);
    if (!ok)
        return QStringLiteral("no signature");
    if (!signatureVerifies(ini, signature))
        return QStringLiteral("the product ini does not verify");
    QSettings settings(iniPath, QSettings::IniFormat);
    QStringList problems;
    int files = 0;
    for (const QString& section : settings.childGroups()) {
        if (section == QLatin1String("delete"))
            continue;
        settings.beginGroup(section);
        for (const QString& key : settings.allKeys()) {
            const QStringList fields = settings.value(key).toString().split(QStringLiteral("::"));
            const QString path = versionDir + QLatin1Char('/') + section + QLatin1Char('/') + key;
            const QByteArray bytes = readAll(path, &ok);
            Md5 md5;
            md5.addData(bytes);
            ++files;
            if (!ok)
                problems << QStringLiteral("%1 is missing").arg(path);
            else if (fields.size() < 2 || fields[0] != QString::fromLatin1(md5.result().toHex()) ||
                     fields[1].toLongLong() != bytes.size())
                problems << QStringLiteral("%1 does not match the product ini").arg(path);
        }
        settings.endGroup();
    }
    if (files == 0)
        problems << QStringLiteral("the product ini lists no file");
    return problems.join(QStringLiteral("; "));
}

QString PublishPowerLossRig::trial(const CrashModel::State& state) const
{
    if (!crashModel.layOut(state, nullptr))
        return QStringLiteral("cannot lay out the state: ") + crashModel.errorString();
    const QString versionDir = base.filePath(QStringLiteral("mirror/") + QString::number(Version));
    struct stat status;
    if (::lstat(QFile::encodeName(versionDir).constData(), &status) != 0)
        return replacing ? QStringLiteral("the version that was replaced is missing") : QString();
    const QString problem = versionProblem(versionDir);
    return problem.isEmpty() ? QString() : QStringLiteral("the version is not whole: ") + problem;
}

CrashModel::Summary PublishPowerLossRig::trials(const QList<int>& points, int statesPerPoint,
                                                std::mt19937& random, int described)
{
    return crashModel.trials(
        points, statesPerPoint, random, -1,
        [this](const CrashModel::State& state) { return trial(state); }, described);
}
