/*
 * Key names are resolved once, at construction, and both they and each incoming event go through
 * the same folding of key values, so a match is plain equality.
 */
#include "platform/gtk/gtk_keys.hpp"

#include <algorithm>

namespace kelmora::platform::gtk {
namespace {

guint plain_keyval(guint keyval) {
  switch (keyval) {
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return GDK_KEY_Return;
    default: return gdk_keyval_to_lower(keyval);
  }
}

}  // namespace

KeySet::KeySet(const std::vector<KeyPress>& keys) {
  for (const KeyPress& key : keys) {
    const guint keyval = key.key.empty() ? 0 : gdk_keyval_from_name(key.key.c_str());
    // An empty name gives 0 above, an unknown one GDK_KEY_VoidSymbol.
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) continue;
    int modifiers = 0;
    if (key.control) modifiers |= GDK_CONTROL_MASK;
    if (key.shift) modifiers |= GDK_SHIFT_MASK;
    if (key.alt) modifiers |= GDK_MOD1_MASK;
    m_keys.push_back({plain_keyval(keyval), static_cast<GdkModifierType>(modifiers)});
  }
}

bool KeySet::contains(const GdkEventKey* event) const {
  const auto modifiers = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  // With Shift held, the G key arrives as GDK_KEY_G; folded to GDK_KEY_g, it equals a stored "g"
  // or "G" whose shift is set.
  const guint keyval = plain_keyval(event->keyval);
  return std::any_of(m_keys.begin(), m_keys.end(),
                     [&](const Resolved& k) { return k.keyval == keyval && k.modifiers == modifiers; });
}

}  // namespace kelmora::platform::gtk
