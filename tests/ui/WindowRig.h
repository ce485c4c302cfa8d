#pragma once

#include "EngineFixture.h"
#include "ui/MainWindow.h"

#include <QUdpSocket>

#include <memory>

class QLabel;
class QPushButton;

// A window on an installation that EngineFixture serves version 12 of. The
// root lies in a client bundle (<base>/Client.app/Contents/Resources) whose
// client program only leaves a mark when started. The banner lookup goes to
// a local socket that never answers.
class WindowRig
{
public:
    WindowRig();

    MainWindow& window() const { return *mainWindow; }
    UpdateEngine& engine() const { return *mainWindow->getEngine(); }

    template <typename T> T* widget(const char* name) const
    {
        T* found = mainWindow->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    QPushButton* startButton() const;
    QString logText() const;
    QString clientStartedMark() const;

    EngineFixture fixture;

private:
    QUdpSocket bannerSink;
    std::unique_ptr<MainWindow> mainWindow;
};
