#pragma once

#include <QObject>

// Product inis with names that point outside the installation, the session
// directory or the version's directory on the mirror, run through plan
// building, downloads, installation and deletions one after another, as an
// update run does. The trees around the installation and the session
// directory must stay as they were, and no request may reach the mirror.
class TestHostileProductIni : public QObject
{
    Q_OBJECT
private slots:
    void hostileNames_data();
    void hostileNames();
    void deleteEntryMayReachTheParentOnlyOnce();
};
