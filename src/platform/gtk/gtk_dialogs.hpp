#pragma once
// The shell's questions on behalf of a page, in the words the core chose.
// Internal to the GTK backend; main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

// Asks the person `question` in a dialog modal to `parent` and answers
// `request`: only the allow button grants; Enter, Escape, closing the dialog
// or its window deny.
void ask_permission(GtkWindow* parent, WebKitPermissionRequest* request, const PermissionQuestion& question);

}  // namespace kelmora::platform::gtk
