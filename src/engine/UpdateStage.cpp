#include "engine/UpdateStage.h"

QString UpdateStage::name(Stage stage)
{
    switch (stage) {
    case Configure:
        return QStringLiteral("configure");
    case Prepare:
        return QStringLiteral("prepare");
    case Manifest:
        return QStringLiteral("manifest");
    case Plan:
        return QStringLiteral("plan");
    case Download:
        return QStringLiteral("download");
    case Install:
        return QStringLiteral("install");
    case Delete:
        return QStringLiteral("delete");
    case Cleanup:
        return QStringLiteral("cleanup");
    case Launch:
        break;
    }
    return QStringLiteral("launch");
}
