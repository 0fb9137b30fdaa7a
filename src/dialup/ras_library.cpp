#include "dialup/ras_library.h"

#include <dlfcn.h>

namespace dialup {

RasLibrary::RasLibrary(const std::string& name)
    : handle_(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

RasLibrary::~RasLibrary()
{
    if (handle_)
        dlclose(handle_);
}

ras::RasProc RasLibrary::lookupProc(const char* name) const
{
    if (!handle_)
        return nullptr;
    // A back-end that exports a resolver decides itself which functions it
    // offers; otherwise the dynamic linker's answer counts.
    if (void* resolver = dlsym(handle_, "RasGetProcAddress"))
        return reinterpret_cast<ras::RasGetProcAddress>(resolver)(name);
    return reinterpret_cast<ras::RasProc>(dlsym(handle_, name));
}

} // namespace dialup
