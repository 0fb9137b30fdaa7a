#include "dialup/dial_backend.h"

#include "dialup/ras_backend.h"
#include "dialup/ras_library.h"

namespace dialup {

std::unique_ptr<DialBackend> ChooseDialBackend(platform::Application&, const std::string& libraryName,
                                               DialNotify notify, DialHandleNotify)
{
    return std::make_unique<RasBackend>(std::make_unique<RasLibrary>(libraryName), std::move(notify));
}

} // namespace dialup
