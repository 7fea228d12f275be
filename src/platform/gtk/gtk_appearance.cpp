#include "platform/gtk/gtk_appearance.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <optional>

#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr guint32 kPreferDark = 1;
// The portal may have to be started for the first read; a window waits at
// most this long for it before the fallback is used.
constexpr int kPortalTimeoutMs = 2000;

// The colour scheme in a portal value, however deeply it is wrapped (the
// older Read method wraps it once more).
std::optional<guint32> scheme_of(GVariant* value) {
  GVariantPtr current(g_variant_ref(value));
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT))
    current.reset(g_variant_get_variant(current.get()));
  if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get());
}

}  // namespace

SystemAppearance::~SystemAppearance() {
  if (m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
  if (m_settings) g_signal_handlers_disconnect_by_data(m_settings.get(), this);
}

void SystemAppearance::follow() {
  if (m_following) return;
  m_following = true;
  GErrorPtr error;
  m_bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error)));
  if (m_bus) {
    // Subscribed before the first read, so no change is missed; a portal
    // that starts later is heard as well.
    m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), nullptr, kSettingsInterface, "SettingChanged",
                                                        kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        &SystemAppearance::on_portal_signal, this, nullptr);
    if (read_portal()) return;
  }
  follow_gsettings();
}

bool SystemAppearance::read_portal() {
  auto call = [&](const char* method) {
    GErrorPtr error;
    return GVariantPtr(g_dbus_connection_call_sync(m_bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                                                   g_variant_new("(ss)", kAppearance, kColorScheme),
                                                   G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
                                                   nullptr, out(error)));
  };
  // ReadOne is the current method; portals of before 2023 have only Read.
  GVariantPtr reply = call("ReadOne");
  if (!reply) reply = call("Read");
  if (!reply) return false;
  const GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  const auto scheme = scheme_of(value.get());
  if (!scheme) return false;
  apply(*scheme);
  return true;
}

void SystemAppearance::follow_gsettings() {
  // Only where the schema, with the key, is installed: GSettings aborts the
  // process for an unknown schema.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  const GSettingsSchemaPtr schema(g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), kColorScheme)) return;
  m_settings = GObjectPtr<GSettings>::adopt(g_settings_new("org.gnome.desktop.interface"));
  g_signal_connect(m_settings.get(), "changed::color-scheme", G_CALLBACK(&SystemAppearance::on_gsettings_changed),
                   this);
  // The enumeration has the portal's numbers: default, prefer-dark, prefer-light.
  apply(static_cast<guint32>(g_settings_get_enum(m_settings.get(), kColorScheme)));
}

void SystemAppearance::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant* parameters, gpointer self) {
  guarded([&] {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get_child(parameters, 0, "&s", &name_space);
    g_variant_get_child(parameters, 1, "&s", &key);
    const GVariantPtr value(g_variant_get_child_value(parameters, 2));
    const bool ours = std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0;
    const auto scheme = scheme_of(value.get());
    if (ours && scheme) static_cast<SystemAppearance*>(self)->apply(*scheme);
  });
}

void SystemAppearance::on_gsettings_changed(GSettings* settings, const gchar*, gpointer self) {
  guarded([&] {
    static_cast<SystemAppearance*>(self)->apply(static_cast<guint32>(g_settings_get_enum(settings, kColorScheme)));
  });
}

void SystemAppearance::apply(guint32 color_scheme) {
  // No preference is the light appearance, as a desktop shows it.
  const gboolean dark = color_scheme == kPreferDark;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace kelmora::platform::gtk
