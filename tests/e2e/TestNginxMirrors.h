/*
 * Qt Test runs the private slots declared here as tests.
 */
#pragma once

#include <QObject>

class TestNginxMirrors : public QObject
{
    Q_OBJECT
private slots:
    void downloadListFromTwoMirrors();
    void publishedTreeIsServed();
};
