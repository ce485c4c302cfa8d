#pragma once

#include <QByteArray>
#include <QString>

// update-cli's JSON lines as the README documents them: every line an
// object with a known "type" and "stage", the fields of its type with
// their types, codes in lower case with dashes, and exactly one "result",
// last. Checked on the whole standard output of a finished --json run.
class JsonEventSchema
{
public:
    // One line per problem; empty when the output keeps to the schema.
    static QString problems(const QByteArray& standardOutput);
};
