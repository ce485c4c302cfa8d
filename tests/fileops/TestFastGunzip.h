/*
 * Declares the gunzip tests; the _data slot supplies rows to its namesake.
 */
#pragma once

#include <QObject>

class TestFastGunzip : public QObject
{
    Q_OBJECT
private slots:
    void unpacksAsZlibDoes_data();
    void unpacksAsZlibDoes();
    void readErrorIsReported();
};
