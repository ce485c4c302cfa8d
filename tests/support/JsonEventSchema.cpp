#include "JsonEventSchema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <map>

namespace {

using Check = std::function<bool(const QJsonValue&)>;

const Check isString = [](const QJsonValue& v) { return v.isString(); };
const Check isText = [](const QJsonValue& v) { return v.isString() && !v.toString().isEmpty(); };
const Check isBool = [](const QJsonValue& v) { return v.isBool(); };
const Check isCount = [](const QJsonValue& v) {
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() == double(qint64(v.toDouble()));
};
const Check isSeconds = [](const QJsonValue& v) { return v.isDouble() && v.toDouble() >= 0; };
const Check isFraction = [](const QJsonValue& v) {
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= 1;
};
const Check isCode = [](const QJsonValue& v) {
    static const QRegularExpression code(QStringLiteral("^[a-z]+(-[a-z]+)*$"));
    return v.isString() && code.match(v.toString()).hasMatch();
};
const Check isNames = [](const QJsonValue& v) {
    if (!v.isArray())
        return false;
    for (const QJsonValue& name : v.toArray())
        if (!name.isString())
            return false;
    return true;
};
const Check isExitCode = [](const QJsonValue& v) {
    return v.isDouble() && v.toInt(-1) >= 0 && v.toInt(-1) <= 4;
};
Check oneOf(const QStringList& values)
{
    return [values](const QJsonValue& v) { return v.isString() && values.contains(v.toString()); };
}

// The fields every line of a type must have, and what they hold.
const std::map<QString, std::map<QString, Check>>& required()
{
    static const std::map<QString, std::map<QString, Check>> fields{
        {QStringLiteral("message"), {{QStringLiteral("text"), isString}}},
        {QStringLiteral("error"),
         {{QStringLiteral("code"), isCode}, {QStringLiteral("text"), isText}}},
        {QStringLiteral("fatal"),
         {{QStringLiteral("code"), isCode}, {QStringLiteral("text"), isText}}},
        {QStringLiteral("warning"),
         {{QStringLiteral("code"), isCode}, {QStringLiteral("text"), isText}}},
        {QStringLiteral("progress"), {{QStringLiteral("fraction"), isFraction}}},
        {QStringLiteral("download"),
         {{QStringLiteral("done"), isCount},
          {QStringLiteral("total"), isCount},
          {QStringLiteral("speed"), isCount},
          {QStringLiteral("downloading"), isBool}}},
        {QStringLiteral("summary"),
         {{QStringLiteral("upToDate"), isBool},
          {QStringLiteral("filesDownloaded"), isCount},
          {QStringLiteral("bytesDownloaded"), isCount},
          {QStringLiteral("filesInstalled"), isCount},
          {QStringLiteral("filesDeleted"), isCount},
          {QStringLiteral("seconds"), isSeconds},
          {QStringLiteral("mirrorsUsed"), isNames},
          {QStringLiteral("mirrorsRemoved"), isNames},
          {QStringLiteral("text"), isText}}},
        {QStringLiteral("check"),
         {{QStringLiteral("upToDate"), isBool},
          {QStringLiteral("filesToDownload"), isCount},
          {QStringLiteral("bytesToDownload"), isCount},
          {QStringLiteral("filesToInstall"), isCount},
          {QStringLiteral("filesToDelete"), isCount},
          {QStringLiteral("text"), isText}}},
        {QStringLiteral("result"),
         {{QStringLiteral("result"),
           oneOf({QStringLiteral("updated"), QStringLiteral("up-to-date"),
                  QStringLiteral("update-available"), QStringLiteral("cancelled"),
                  QStringLiteral("failed"), QStringLiteral("error")})},
          {QStringLiteral("exitCode"), isExitCode}}},
    };
    return fields;
}

const QStringList Stages{
    QStringLiteral("configure"), QStringLiteral("prepare"),  QStringLiteral("manifest"),
    QStringLiteral("plan"),      QStringLiteral("download"), QStringLiteral("install"),
    QStringLiteral("delete"),    QStringLiteral("cleanup"),  QStringLiteral("launch")};

QStringList lineProblems(const QJsonObject& line)
{
    QStringList found;
    const QString type = line.value(QLatin1String("type")).toString();
    const auto fields = required().find(type);
    if (fields == required().end())
        return {QStringLiteral("unknown type '%1'").arg(type)};
    if (!Stages.contains(line.value(QLatin1String("stage")).toString()))
        found << QStringLiteral("no known stage");
    for (const auto& [name, check] : fields->second)
        if (!check(line.value(name)))
            found << QStringLiteral("field '%1' missing or of the wrong kind").arg(name);
    const QString result = line.value(QLatin1String("result")).toString();
    if (type == QLatin1String("result") &&
        (result == QLatin1String("failed") || result == QLatin1String("error")) &&
        (!isCode(line.value(QLatin1String("code"))) ||
         !isText(line.value(QLatin1String("reason")))))
        found << QStringLiteral("a failed result without its code and reason");
    return found;
}

} // namespace

QString JsonEventSchema::problems(const QByteArray& standardOutput)
{
    QStringList found;
    QList<QByteArray> lines = standardOutput.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    int results = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i), &error);
        const QString where = QStringLiteral("line %1 (%2): ")
                                  .arg(i + 1)
                                  .arg(QString::fromUtf8(lines.at(i).left(160)));
        if (!document.isObject()) {
            found << where + QStringLiteral("not a JSON object");
            continue;
        }
        const QJsonObject line = document.object();
        for (const QString& problem : lineProblems(line))
            found << where + problem;
        if (line.value(QLatin1String("type")).toString() == QLatin1String("result")) {
            ++results;
            if (i != lines.size() - 1)
                found << where + QStringLiteral("a result before the last line");
        }
    }
    if (results != 1)
        found << QStringLiteral("%1 result lines").arg(results);
    return found.join(QLatin1Char('\n'));
}
