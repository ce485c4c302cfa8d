#pragma once

#include <QObject>

// The rule for names from a product ini, and the scan that tells where in
// the file each key was written.
class TestProductIniNames : public QObject
{
    Q_OBJECT
private slots:
    void nameRule_data();
    void nameRule();
    void printableNames();
    void keyPlaces_data();
    void keyPlaces();
    void scanAgreesWithTheReader();
};
