/*
 * Lays out an installation inside a fake client bundle, binds a local UDP socket and only then
 * creates the window, which takes the fixture's configuration and the socket's port. The accessors
 * look up widgets in that window by object name.
 */
#include "WindowRig.h"

#include "TreeBuilder.h"

#include <QFile>
#include <QPushButton>
#include <QTextEdit>

namespace {
const QString rootInBundle = QStringLiteral("Client.app/Contents/Resources");
}

WindowRig::WindowRig()
    : fixture({{QStringLiteral("readme.txt"), QByteArrayLiteral("new readme")},
               {QStringLiteral("lib/a.dylib"), QByteArrayLiteral("new library")}},
              rootInBundle)
{
    const QString client = fixture.base() + QStringLiteral("/Client.app/Contents/MacOS");
    // The script makes an empty file at its own path plus ".started", the path that
    // clientStartedMark() returns.
    treebuilder::writeFile(client, Configuration::getClientBinaryName(),
                           "#!/bin/sh\n: > \"$0.started\"\n", 0700);
    // Port 0 lets the system choose a port, so localPort() is of use only after this call.
    bannerSink.bind(QHostAddress::LocalHost, 0);
    mainWindow = std::make_unique<MainWindow>(fixture.configuration, QStringLiteral("127.0.0.1"),
                                              bannerSink.localPort());
}

QPushButton* WindowRig::startButton() const
{
    return widget<QPushButton>("startButton");
}

QString WindowRig::logText() const
{
    return widget<QTextEdit>("outputTextEdit")->toPlainText();
}

QString WindowRig::clientStartedMark() const
{
    return fixture.base() + QStringLiteral("/Client.app/Contents/MacOS/") +
           Configuration::getClientBinaryName() + QStringLiteral(".started");
}
