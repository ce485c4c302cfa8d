#pragma once

#include <QString>

// One download mirror of the run, with its failure allowance and slots.
// A plain record: the mirror list hands out copies of it.
struct FTPSiteAccessData
{
    QString name;
    // Base URL already extended by the target version's directory.
    QString url;
    // The mirror goes at the failure that makes errorCount exceed this.
    int retries = 0;
    // Idle timer ticks after which a transfer from this mirror times out.
    int timeoutTicks = 15;
    int errorCount = 0;
    // Downloads currently holding a slot, and the most allowed at once.
    int useCount = 0;
    int maxUseCount = 1;
};
