#pragma once
// The shell's questions on behalf of a page, in the words the core chose.
// Internal to the GTK backend; main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/questions.hpp"

namespace kelmora::platform::gtk {

// The shell's question dialog, modal to `parent` (which may be null): the
// question's title, heading and message, and its deny and allow buttons
// (GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT), not yet shown. It fits the
// screen it is on whatever its texts hold: they wrap, also inside a word
// too long for a line, the dialog is never wider than the monitor's work
// area, and the buttons keep their room.
GtkWidget* question_dialog(GtkWindow* parent, const PermissionQuestion& question);

// Asks the person `question` in a dialog modal to `parent` and answers
// `request`: only the allow button grants; Enter, Escape, closing the dialog
// or its window deny.
void ask_permission(GtkWindow* parent, WebKitPermissionRequest* request, const PermissionQuestion& question);

}  // namespace kelmora::platform::gtk
