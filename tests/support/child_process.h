#pragma once

// Small pieces that every server launcher of the tests needs.

#include <QProcess>

#include <memory>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (for servers that
// cannot be told to take port 0 and report it). Throws when none is.
int FreePort();

// Ends a child process: terminate, then kill after 5 s, and releases it.
// Nothing happens when process is empty.
void StopChildProcess(std::unique_ptr<QProcess>& process);

} // namespace testsupport
