#pragma once

// Run-time binding to a RAS back-end library (see ras_abi.h): the library is
// loaded by name and each function is looked up by name whenever an
// operation needs it, so a back-end without some function makes only the
// operations that need it step aside.

#include "dialup/ras_abi.h"

#include <string>

namespace dialup {

// RasLibrary: a RAS library loaded by name, with its functions by name.
class RasLibrary {
public:
    // Loads the library; a library that cannot be loaded leaves the object
    // empty (loaded() false) and is not reported.
    explicit RasLibrary(const std::string& name);
    ~RasLibrary();
    RasLibrary(const RasLibrary&) = delete;
    RasLibrary& operator=(const RasLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }

    // The named function, or null when the library is not loaded or does not
    // offer it. F is one of the function pointer types of ras_abi.h.
    template <class F>
    F lookup(const char* name) const
    {
        return reinterpret_cast<F>(lookupProc(name));
    }

private:
    ras::RasProc lookupProc(const char* name) const;

    void* handle_ = nullptr;
};

} // namespace dialup
