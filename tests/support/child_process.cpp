/*
 * Finds a port for the servers that the tests launch, and ends their processes.
 */
#include "support/child_process.h"

#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace testsupport {

int FreePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe frees the port on return, so another process could
    // still take it.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}

void StopChildProcess(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace testsupport
