#pragma once

#include <QString>

// Where an update run is, for the front ends that name it: update-cli's
// JSON lines carry the name of the stage each event belongs to. The names
// are stable and untranslated; the README lists them.
class UpdateStage
{
public:
    enum Stage {
        Configure, // command line, argument file, settings, version query
        Prepare,   // lock, interrupted installation, session, mirror list
        Manifest,  // the product ini and its signature
        Plan,
        Download,
        Install,
        Delete,
        Cleanup, // the session's files, after a successful run
        Launch,  // starting the client
    };

    static QString name(Stage stage);
};
