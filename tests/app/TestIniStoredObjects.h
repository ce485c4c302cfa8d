#pragma once

#include <QObject>

// The look at INI files before the settings reader decodes stored objects.
class TestIniStoredObjects : public QObject
{
    Q_OBJECT
private slots:
    void firstLine_data();
    void firstLine();
};
