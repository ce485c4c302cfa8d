#pragma once

#include <QObject>

class TestPatchList : public QObject
{
    Q_OBJECT
private slots:
    void readsWhatItWrites();
    void refusesAnythingElse_data();
    void refusesAnythingElse();
};
