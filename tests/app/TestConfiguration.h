#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class TestConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void defaultsPerChannel_data();
    void defaultsPerChannel();
    void clientTypeVersionGuards_data();
    void clientTypeVersionGuards();

    void argumentFileContent_data();
    void argumentFileContent();
    void argumentFileAtStartup_data();
    void argumentFileAtStartup();
    void untrustedArgumentFileIsAbsent_data();
    void untrustedArgumentFileIsAbsent();

    void createTempDir_data();
    void createTempDir();
    void createTempDirGivesUpAfterAllNames();
    void createTempDirWithoutTempPath();
    void initalizeStart();

    void settings_data();
    void settings();
    void isSpecialFileName_data();
    void isSpecialFileName();

    void latestVersionPerChannel_data();
    void latestVersionPerChannel();
    void versionQueryWaitDefaultsToFiveSeconds();
    void latestVersionWithoutReply();
    void versionQueryEndsOnInterrupt();

private:
    void writeSettings(const QByteArray& content);

    /* Owns the scratch directory; destroying a QTemporaryDir also deletes its files from disk,
       unless auto-removal is switched off. */
    std::unique_ptr<QTemporaryDir> root;
};
