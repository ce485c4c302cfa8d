#pragma once

#include <QObject>

// The journal's bytes, without any file: what a sequence of records, torn,
// damaged or padded as an interruption or a fault leaves them, reads as.
class TestJournalCodec : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void stepsSurviveTheRoundTrip();
    void longDeleteListReadsBack();
};
