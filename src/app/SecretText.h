#pragma once

#include <QString>

// The one rule for secrets in texts the updater shows or logs: the user
// information of a web address ("scheme://user:password@host",
// "scheme://token@host") is blanked to "***".
class SecretText
{
public:
    static QString withoutCredentials(const QString& text);
};
