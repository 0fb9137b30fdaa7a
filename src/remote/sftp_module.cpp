#include "remote/sftp_module.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace remote {

namespace {

// The places the module may be, first match wins: beside the program (a
// build tree, or a copy of the program with its module), then the
// installed module folder relative to the program's folder.
QStringList Candidates()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QString::fromLatin1(kSftpModuleName);
    return {dir + u'/' + name, dir + QStringLiteral("/" AGENT_MODULE_DIR_FROM_BIN "/") + name};
}

SftpSessionFactory Load()
{
    const QStringList candidates = Candidates();
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate))
            continue;
        const QByteArray path = QFileInfo(candidate).absoluteFilePath().toLocal8Bit();
        // Kept for the process's life: its functions run until the end.
        void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw std::runtime_error(std::string("The SFTP module cannot be loaded: ") + (why ? why : path.constData()));
        }
        if (void* entry = dlsym(handle, kSftpFactorySymbol))
            return reinterpret_cast<SftpSessionFactory>(entry);
        throw std::runtime_error("The SFTP module " + path.toStdString() + " has no entry point " +
                                 kSftpFactorySymbol);
    }
    throw std::runtime_error(std::string("The SFTP module ") + kSftpModuleName + " is missing (looked for " +
                             candidates.join(QStringLiteral(" and ")).toStdString() + ")");
}

} // namespace

SftpSessionFactory LoadSftpModule()
{
    static SftpSessionFactory factory = nullptr;
    if (!factory)
        factory = Load();
    return factory;
}

} // namespace remote
