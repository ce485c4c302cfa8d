// update-demo: updates a demo installation from version 1 to 2 against
// local mirrors and a local version server, and says whether it worked.

#include "Demo.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Handled before any Qt object exists, so asking for help starts nothing. Only the first
    // argument is looked at.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("Usage: update-demo\n\n"
                  "Lays out a client installation of version 1 below a new temporary directory,\n"
                  "publishes version 2 with update-publish, serves it with nginx on loopback as\n"
                  "two mirrors, answers the version query with update-server on udp\n"
                  "127.0.0.1:17384, runs the updater with --nouser against them and checks\n"
                  "that the installation then equals version 2. Ctrl-C cancels the update;\n"
                  "nothing is left behind.\n\n"
                  "Exit status: 0 when the installation equals version 2, 1 when not or when a\n"
                  "step failed, 128 + the signal number when interrupted.");
        return 0;
    }
    // Must exist before the Demo, which processes events through it, and is destroyed after it.
    QCoreApplication app(argc, argv);
    Demo demo;
    // There is no exec() here: run() blocks until the demo is over, and its result becomes the
    // exit status.
    return demo.run();
}
