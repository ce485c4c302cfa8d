#pragma once

#include <QObject>

// The headless front end's command line: its own options anywhere before a
// "--", the updater's arguments in one of their forms, anything else a
// usage error.
class TestCliOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};
