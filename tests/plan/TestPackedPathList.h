#pragma once

#include <QObject>

class TestPackedPathList : public QObject
{
    Q_OBJECT
private slots:
    void readsBack_data();
    void readsBack();
    void refusesBytesItDidNotWrite();
};
