#include "ChannelRollout.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

ChannelRollout::ChannelRollout(const QString& channel, int version)
    : channel(channel)
    , version(version)
{}

ChannelRollout::ChannelRollout(const QString& channel, int version, int previous, int share,
                               bool halted)
    : channel(channel)
    , version(version)
    , previous(previous)
    , share(share)
    , halted(halted)
    , staged(true)
{}

int ChannelRollout::bucketOf(const QString& channel, int version, quint32 address)
{
    // A well-mixing hash, so that the share is spread over all addresses and
    // is not simply the lowest ones; the release in the key draws every
    // release's share anew.
    uchar bytes[4];
    qToBigEndian(address, bytes);
    const QByteArray key = "update-server rollout\n" + channel.toUtf8() + '\n' +
                           QByteArray::number(version) + '\n' +
                           QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    // 64 bits taken modulo 10000: the bias is below 1e-15.
    const quint64 value = qFromBigEndian<quint64>(digest.constData());
    return int(value % Buckets);
}

std::optional<int> ChannelRollout::parseShare(const QString& text)
{
    // ASCII digits only (\d takes those of every script), the whole text ($ would
    // let a final newline pass).
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,3})(?:\\.([0-9]{1,2}))?")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int hundredths = match.captured(1).toInt() * 100 +
                           match.captured(2).leftJustified(2, QLatin1Char('0')).toInt();
    if (hundredths > Buckets)
        return std::nullopt;
    return hundredths;
}

int ChannelRollout::versionFor(quint32 address) const
{
    if (!staged)
        return version;
    if (halted || bucketOf(channel, version, address) >= share)
        return previous;
    return version;
}

QString ChannelRollout::describe() const
{
    if (!staged)
        return QStringLiteral("%1: %2 to every client").arg(channel).arg(version);
    if (halted)
        return QStringLiteral("%1: halted, %2 to every client (%3 held back)")
            .arg(channel)
            .arg(previous)
            .arg(version);
    return QStringLiteral("%1: %2 to %3 % of clients, %4 to the others")
        .arg(channel)
        .arg(version)
        .arg(QString::number(share / 100.0, 'g', 5))
        .arg(previous);
}
