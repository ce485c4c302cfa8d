#pragma once

#include "ChannelRollout.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The answers of the version and banner server, read from its INI file and
// checked so that what the updater parses out of a reply is exactly what the
// file says.
//
//   [versions]          required; stable, beta and alpha all required
//   stable=12           whole numbers from 1 to 2147483647
//   beta=13
//   alpha=1400
//   [rollout]           optional; a staged release per channel
//   stable.previous=11  what the clients outside the share get, below stable
//   stable.share=5      percent of the clients that get stable (0 to 100,
//                       at most two decimals; 100 when left out)
//   stable.halt=true    true: everyone gets stable.previous
//   [banner]            optional; without it banner queries get no answer
//   image=http://...    http or https, printable ASCII, no comma
//   click=https://...
//
// Lines are "key=value", "[group]", empty or comments starting with ";";
// ConfigLineScan refuses, by line, what the INI reader would take silently.
// Every refusal names the file, and the line where there is one:
// "server.ini:7: unknown key ...".
class ServerConfig
{
public:
    // The updater reads at most this many bytes of a version reply and of a
    // banner reply; anything longer would be cut on its side.
    static constexpr int MaxVersionReplyLength = 31;
    static constexpr int MaxBannerReplyLength = 1024;

    // Reads and checks the file; on failure returns nothing and sets *error
    // to a text that names the file and the offending entry.
    static std::optional<ServerConfig> load(const QString& path, QString* error);

    // "stable,beta,alpha", each in its plain decimal form, as the client at
    // `address` (IPv4, host order) gets it.
    QByteArray versionReplyFor(quint32 address) const;
    // Every reply some client may get; one unless a release is staged.
    QByteArrayList possibleVersionReplies() const;
    QList<ChannelRollout> getChannels() const { return channels; }
    bool hasBanner() const { return !bannerReply.isEmpty(); }
    // "image,click"; empty without a banner.
    QByteArray getBannerReply() const { return bannerReply; }

    // One line for the log: what the server now answers.
    QString describe() const;
    // One line a channel: who gets which version.
    QStringList describeRollout() const;

private:
    ServerConfig() = default;

    QList<ChannelRollout> channels; // stable, beta, alpha
    QByteArray bannerReply;
};
