#pragma once

#include "app/Configuration.h"

#include <QString>

// Makes a test's temporary tree the installation root for the fixture's
// lifetime, so that links below it are refused there as they are in an
// installation.
class RootOverride
{
public:
    explicit RootOverride(const QString& root) { Configuration::setAppRootPathOverride(root); }
    ~RootOverride() { Configuration::setAppRootPathOverride(QString()); }
    RootOverride(const RootOverride&) = delete;
    RootOverride& operator=(const RootOverride&) = delete;
};
