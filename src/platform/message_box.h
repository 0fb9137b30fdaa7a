#pragma once

#include <string>

namespace platform {

enum class MessageBoxKind { Information, Error };
enum class MessageBoxButton { Ok, Cancel };

// A modal message box with a single button. With a display it is shown and
// waited for; on the offscreen platform nobody could answer it, so its text
// goes to standard error and the call returns as if the box was closed.
void ShowMessageBox(const std::string& text, MessageBoxKind kind, MessageBoxButton button);

// True when the GUI runs on the offscreen (or minimal) platform.
bool IsHeadless();

} // namespace platform
