/*
 * Declares Qt Test slots; those ending in _data supply rows.
 */
#pragma once

#include <QObject>

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void windowTexts_data();
    void windowTexts();
    void toolkitCatalogue();
    void headlessProgram_data();
    void headlessProgram();
};
