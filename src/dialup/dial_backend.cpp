/*
 * Tries the RAS library first, so the system bus is contacted only when that library did not load.
 */
#include "dialup/dial_backend.h"

#include "dialup/nm_backend.h"
#include "dialup/ras_backend.h"
#include "dialup/ras_library.h"

namespace dialup {

std::unique_ptr<DialBackend> ChooseDialBackend(platform::Application& app, const std::string& libraryName,
                                               DialNotify notify, DialHandleNotify handleNotify)
{
    auto library = std::make_unique<RasLibrary>(libraryName);
    if (!library->loaded()) {
        // notify is copied, not moved: when Connect returns null, the RAS back-end below still
        // needs it.
        if (auto networkManager = NmBackend::Connect(app, notify, std::move(handleNotify)))
            return networkManager;
    }
    return std::make_unique<RasBackend>(std::move(library), std::move(notify));
}

} // namespace dialup
