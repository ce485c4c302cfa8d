#pragma once

class QProcess;

namespace childprocess {

// Makes the program that `process` starts next the leader of its own process
// group, so that a Ctrl-C in the terminal reaches only this process (which
// decides what to pass on), and has it receive SIGTERM when this process
// dies, so that a crashed or killed test never leaves a server behind.
void tieToThisProcess(QProcess& process);

// Ends a running `process`: SIGTERM, and SIGKILL when it has not ended
// after `graceMs`.
void stop(QProcess& process, int graceMs = 5000);

} // namespace childprocess
