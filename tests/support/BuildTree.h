#pragma once

#include <QString>

// Where the build put the programs that end-to-end runs start.
namespace BuildTree {

// The headless front end, in the build tree's updater bundle.
QString updateCli();
// The windowed front end, built next to update-cli; it may not exist.
QString windowedUpdater();
QString updatePublish();
QString updateServer();
// The file-system recorder of the power-loss tests, to be preloaded.
QString fsRecorder();

} // namespace BuildTree
