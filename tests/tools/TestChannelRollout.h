#pragma once

#include <QObject>

// Which clients get which version of a staged release, by their address.
class TestChannelRollout : public QObject
{
    Q_OBJECT
private slots:
    void shareIsHonoured_data();
    void shareIsHonoured();
    void shareIsSpreadOverAddresses();
    void growingShareKeepsItsClients();
    void everyReleaseDrawsItsOwnShare();
    void haltGivesEveryoneThePrevious();
    void parseShare_data();
    void parseShare();
};
