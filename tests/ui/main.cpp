#include "TestBanner.h"
#include "TestMain.h"
#include "TestMainWindow.h"
#include "TestTranslations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    testsupport::PrivateTempDir privateTemp;
    QApplication app(argc, argv);
    // The tests close windows and check what follows themselves; the last
    // window closed must not end an event loop a test runs.
    QApplication::setQuitOnLastWindowClosed(false);
    return testsupport::runTestClasses<TestMainWindow, TestBanner, TestTranslations>(argc, argv);
}
