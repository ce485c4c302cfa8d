#pragma once

#include <QObject>

// The rule for names from a product ini, and the reader of the file: where
// each key was written, and how its value reads.
class TestProductIniNames : public QObject
{
    Q_OBJECT
private slots:
    void nameRule_data();
    void nameRule();
    void printableNames();
    void keyPlaces_data();
    void keyPlaces();
    void values_data();
    void values();
    void readsAsTheSettingsReader();
};
