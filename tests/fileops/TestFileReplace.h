/*
 * Declares the Qt Test slots that exercise the replacement of a single file; a slot ending in
 * _data fills the table for its namesake.
 */
#pragma once

#include <QObject>

class TestFileReplace : public QObject
{
    Q_OBJECT
private slots:
    void layouts_data();
    void layouts();
    void namesDecideModeAndDeletion_data();
    void namesDecideModeAndDeletion();
    void failureUndoesTheFile_data();
    void failureUndoesTheFile();
    void undoWarnedWhenTheOldCopyVanished();
    void userCancel_data();
    void userCancel();
    void resetAfterSuccessKeepsTheFile();
    void executableModeNeverFollowsALink();
};
