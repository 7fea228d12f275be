#pragma once
// Keys the core names (KeyPress), resolved once to what GDK reports for a
// key press. Internal to the GTK backend; main thread.

#include <gtk/gtk.h>

#include <vector>

#include "platform/keys.hpp"

namespace kelmora::platform::gtk {

class KeySet {
 public:
  KeySet() = default;
  // A key whose name GDK does not know is left out.
  explicit KeySet(const std::vector<KeyPress>& keys);

  // Whether `event` is one of the keys, with exactly its modifiers held
  // (Caps Lock and Num Lock aside). Return also stands for the keypad's
  // Enter.
  bool contains(const GdkEventKey* event) const;

 private:
  struct Resolved {
    guint keyval = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  };
  std::vector<Resolved> m_keys;
};

}  // namespace kelmora::platform::gtk
