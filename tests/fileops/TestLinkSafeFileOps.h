/*
 * Declares two table-driven tests, each with a _data slot that fills its rows.
 */
#pragma once

#include <QObject>

class TestLinkSafeFileOps : public QObject
{
    Q_OBJECT
private slots:
    void renameNeverReplaces_data();
    void renameNeverReplaces();
    void onlyTheRootsParentIsReachedUpwards_data();
    void onlyTheRootsParentIsReachedUpwards();
};
