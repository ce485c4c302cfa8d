/*
 * Declares the Qt Test slots for the version query; replyForms and otherSendersAreIgnored take
 * data rows.
 */
#pragma once

#include <QObject>

class TestUpdateChecker : public QObject
{
    Q_OBJECT
private slots:
    void replyForms_data();
    void replyForms();
    void sendsOneTwoByteRequest();
    void otherSendersAreIgnored_data();
    void otherSendersAreIgnored();
    void noReplyFailsAfterTheWait();
    void unresolvableHostFails();
};
