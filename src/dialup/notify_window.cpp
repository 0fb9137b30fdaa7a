#include "dialup/notify_window.h"

#include <QCoreApplication>

#include <map>
#include <mutex>
#include <set>

namespace dialup {
namespace {

// The process's window table: like the system's, it maps handles to live
// windows so that a message posted to a window that is gone is dropped
// instead of reaching freed memory. Handles are never reused.
struct WindowTable {
    std::mutex mutex;
    std::map<std::uintptr_t, NotifyWindow*> windows;
    std::uintptr_t nextHandle = 0x10000;
    std::map<std::string, std::uint32_t> messageNumbers;
    std::set<std::uint32_t> registeredNumbers;
};

WindowTable& Table()
{
    // Never destroyed: a back-end's thread may still post while the process
    // exits.
    static WindowTable* table = new WindowTable;
    return *table;
}

} // namespace

std::uint32_t RegisterWindowMessage(const std::string& name)
{
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.messageNumbers.find(name);
    if (it != table.messageNumbers.end())
        return it->second;
    const auto number = static_cast<std::uint32_t>(QEvent::registerEventType());
    table.messageNumbers.emplace(name, number);
    table.registeredNumbers.insert(number);
    return number;
}

bool PostWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam)
{
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    // Only registered numbers: any other number could name one of the
    // framework's own event types, whose handlers expect another class.
    if (!table.registeredNumbers.contains(message))
        return false;
    auto it = table.windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == table.windows.end())
        return false;
    // Posted while the table is locked: the window cannot be destroyed in
    // between, and its destruction drops what is still queued for it.
    QCoreApplication::postEvent(it->second, new WindowMessageEvent(message, wParam, lParam));
    return true;
}

NotifyWindow::NotifyWindow(Handler handler)
    : handler_(std::move(handler))
{
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t value = table.nextHandle++;
    table.windows.emplace(value, this);
    handle_ = reinterpret_cast<void*>(value);
}

NotifyWindow::~NotifyWindow()
{
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.windows.erase(reinterpret_cast<std::uintptr_t>(handle_));
}

bool NotifyWindow::event(QEvent* e)
{
    if (auto* message = dynamic_cast<WindowMessageEvent*>(e)) {
        if (handler_ && handler_(static_cast<std::uint32_t>(e->type()), message->wParam, message->lParam))
            return true;
    }
    return QObject::event(e);
}

} // namespace dialup

// The entry points through which a RAS back-end library reaches the agent.
extern "C" {

__attribute__((visibility("default"))) std::uint32_t AgentRegisterWindowMessage(const char* name)
{
    return name ? dialup::RegisterWindowMessage(name) : 0;
}

__attribute__((visibility("default"))) int AgentPostMessage(void* window, std::uint32_t message,
                                                            std::uintptr_t wParam,
                                                            std::intptr_t lParam)
{
    return dialup::PostWindowMessage(window, message, wParam, lParam) ? 1 : 0;
}

} // extern "C"
