#pragma once

#include <QObject>

// The snapshot is what the installation tests compare; these cases make
// sure it sees every kind of change those tests rely on.
class TestTreeSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void seesChange_data();
    void seesChange();
    void editsMatchTheRealTree();
};
