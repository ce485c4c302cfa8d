#pragma once

#include <QObject>

// update-publish against an unlucky vendor: a strict umask, a kill at every
// point where the tree moves, two publishers at once, what killed runs left,
// a release that changes while it is read, a full disk, a link planted at
// the version's place.
class TestPublishSafety : public QObject
{
    Q_OBJECT
private slots:
    void treeIsWorldReadableWhateverTheUmask_data();
    void treeIsWorldReadableWhateverTheUmask();
    void killAtEveryRenameLeavesAWholeVersion();
    void secondPublisherOfTheSameVersionFails();
    void leftoversOfKilledRunsAreSwept();
    void fileChangedWhilePublishedFails_data();
    void fileChangedWhilePublishedFails();
    void fullDiskSaysSo_data();
    void fullDiskSaysSo();
    void replaceNeverFollowsALinkAtTheVersion();
    void withoutRenameExchangeNoVersionGoesMissing();
};
