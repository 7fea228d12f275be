/*
 * Reacts to a change of clipboard or primary-selection owner by reading back what this process
 * offers and, where a flavour's data had to be altered, taking the selection again with the
 * altered set. One heap-allocated check travels through the toolkit's callbacks as a raw pointer:
 * from the targets, through one contents request per target, to the new offer. A counter shared
 * with the guard and raised at each owner change ends checks that have been overtaken. The new
 * offer is a change of owner too, so it is read in turn, and the rounds end when nothing needs
 * altering.
 */
#include "platform/gtk/gtk_clipboard_guard.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/guarded.hpp"
#include "support/page_drag_data.hpp"

namespace kelmora::platform::gtk {
namespace {

// One flavour the clipboard offers, with its data.
struct Flavour {
  GdkAtom target = GDK_NONE;
  GdkAtom type = GDK_NONE;
  gint format = 8;
  std::string data;
};

// What the guard offers in place of the page's data.
struct Offer {
  // The position here is the info number the toolkit passes to give().
  std::vector<Flavour> flavours;
};

void give(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
  const auto& flavours = static_cast<Offer*>(data)->flavours;
  if (index >= flavours.size()) return;
  const Flavour& f = flavours[index];
  gtk_selection_data_set(selection, f.type, f.format, reinterpret_cast<const guchar*>(f.data.data()),
                         static_cast<gint>(f.data.size()));
}

void drop_offer(GtkClipboard*, gpointer data) { std::unique_ptr<Offer>(static_cast<Offer*>(data)).reset(); }

// The targets GTK answers itself: nothing of the page's is in them.
bool answered_by_toolkit(GdkAtom target) {
  // A target without a name counts as the toolkit's, so it is neither read nor offered again.
  GCharPtr name(gdk_atom_name(target));
  if (!name) return true;
  const std::string n = name.get();
  return n == "TARGETS" || n == "MULTIPLE" || n == "TIMESTAMP" || n == "SAVE_TARGETS" || n == "DELETE";
}

}  // namespace

// One reading of what this process offers on `clipboard`: the targets, then
// each target's data in turn (in process, the toolkit answers at once), then
// the offer again where a file flavour lost an address.
struct ClipboardGuard::Check {
  GtkClipboard* clipboard;
  std::weak_ptr<unsigned> generation_of;
  unsigned generation;
  std::vector<GdkAtom> targets;
  std::size_t next = 0;
  std::vector<Flavour> read;
  bool changed = false;

  // A check begun at generation 3 is stale once another owner change makes it 4, or once the guard
  // and its counter are gone.
  bool stale() const {
    auto current = generation_of.lock();
    return !current || *current != generation;
  }

  static void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
    // Ownership is taken back first, so an early return frees the check.
    std::unique_ptr<Check> check(static_cast<Check*>(data));
    guarded([&] {
      if (check->stale() || !atoms) return;
      bool files = false;
      for (gint i = 0; i < count; ++i) {
        if (answered_by_toolkit(atoms[i])) continue;
        // Other flavours are collected as well: a new offer replaces the whole old one, and
        // whatever was not read would be lost.
        check->targets.push_back(atoms[i]);
        GCharPtr name(gdk_atom_name(atoms[i]));
        if (name && is_file_flavour(name.get())) files = true;
      }
      // Nothing offered could carry a file: nothing to read.
      if (files) read_next(std::move(check));
    });
  }

  static void read_next(std::unique_ptr<Check> check) {
    if (check->next == check->targets.size()) return check->offer_again();
    // Copied out before release(), as the order in which arguments are evaluated is unspecified.
    // The callback may run inside the request and free the check, so nothing touches it
    // afterwards.
    GtkClipboard* clipboard = check->clipboard;
    const GdkAtom target = check->targets[check->next];
    gtk_clipboard_request_contents(clipboard, target, &Check::on_contents, check.release());
  }

  static void on_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    std::unique_ptr<Check> check(static_cast<Check*>(data));
    guarded([&] {
      if (check->stale()) return;
      const GdkAtom target = check->targets[check->next++];
      // A negative length is a failed read, and that flavour is left out of a new offer; an empty
      // one (0) is kept.
      const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
      if (length >= 0) {
        Flavour f;
        f.target = target;
        f.type = gtk_selection_data_get_data_type(selection);
        f.format = gtk_selection_data_get_format(selection);
        f.data.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                      static_cast<std::size_t>(length));
        GCharPtr name(gdk_atom_name(target));
        if (name) {
          if (auto kept = page_data_without_local_files(name.get(), f.data)) {
            f.data = std::move(*kept);
            check->changed = true;
          }
        }
        check->read.push_back(std::move(f));
      }
      read_next(std::move(check));
    });
  }

  void offer_again() {
    if (!changed || read.empty()) return;
    std::vector<GtkTargetEntry> entries;
    // Owns the strings the entries point to, so it must outlive the call that sets the clipboard.
    std::vector<GCharPtr> names;
    for (guint i = 0; i < read.size(); ++i) {
      names.emplace_back(gdk_atom_name(read[i].target));
      // Numbered by place in what was read: if the second of three targets failed, the remaining
      // two get 0 and 1.
      entries.push_back(GtkTargetEntry{names.back().get(), 0, i});
    }
    auto offer = std::make_unique<Offer>(Offer{std::move(read)});
    // The toolkit copies the entries; the offer is dropped with the
    // clipboard's next owner.
    if (gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()), &give, &drop_offer,
                                    offer.get()))
      (void)offer.release();
  }
};

// The handlers hold a plain pointer to the guard, so they must go before it does.
ClipboardGuard::~ClipboardGuard() {
  if (!m_started) return;
  for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY})
    g_signal_handlers_disconnect_by_data(gtk_clipboard_get(selection), this);
}

void ClipboardGuard::start() {
  if (m_started) return;
  m_started = true;
  for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY})
    g_signal_connect(gtk_clipboard_get(selection), "owner-change", G_CALLBACK(&ClipboardGuard::on_owner_change), this);
}

void ClipboardGuard::on_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer self) {
  guarded([&] {
    auto* guard = static_cast<ClipboardGuard*>(self);
    // Raised before the ownership test, so another program taking the selection also ends a check
    // under way.
    ++*guard->m_generation;
    // Only what this process offers: another program's data is its own.
    GdkDisplay* display = gtk_clipboard_get_display(clipboard);
    const GdkAtom selection = event ? event->owner_change.selection : GDK_SELECTION_CLIPBOARD;
    if (!gdk_selection_owner_get_for_display(display, selection)) return;
    auto check = std::make_unique<Check>(Check{clipboard, guard->m_generation, *guard->m_generation, {}, 0, {}, false});
    gtk_clipboard_request_targets(clipboard, &Check::on_targets, check.release());
  });
}

}  // namespace kelmora::platform::gtk
