/*
 * Declares the Qt Test slots for the mirror list. A slot ending in _data fills the rows for the
 * slot that has its name without that ending.
 */
#pragma once

#include <QObject>

class TestMirrors : public QObject
{
    Q_OBJECT
private slots:
    void loadsMirrorsIni_data();
    void loadsMirrorsIni();
    void retriesAllowance_data();
    void retriesAllowance();
    void arrayNumbersWithoutEntries_data();
    void arrayNumbersWithoutEntries();
    void slotsBoundTheChoice();
    void choiceIsWeightedByFreeSlots();
    void emptyListReportsOnce();
    void alphaMirror();
    void alphaKeyMissingIsFatal();
    void unknownNamesChangeNothing();
    void removingABusyMirrorShrinksTheSums();
};
