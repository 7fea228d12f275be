#pragma once
// Owning handles for what the GTK backend gets from GLib, GTK and WebKit:
// each holds one reference (or the memory) and releases it on destruction.
// All are move-only; a second owner takes its own reference with ref().

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace kelmora::platform::gtk {

// One owned reference on a GObject.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Adopts a reference the caller owns (a "transfer full" result).
  static GObjectPtr adopt(T* object) {
    GObjectPtr p;
    p.m_object = object;
    return p;
  }
  // Takes a new reference.
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    GObjectPtr old(std::move(*this));
    m_object = std::exchange(other.m_object, nullptr);
    return *this;
  }
  ~GObjectPtr() {
    if (m_object) g_object_unref(m_object);
  }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  // Hands the reference to a callee that takes it over.
  [[nodiscard]] T* release() { return std::exchange(m_object, nullptr); }

 private:
  T* m_object = nullptr;
};

// Memory and boxed values that have a free function of their own.
template <auto Free>
struct GFree {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
template <typename T, auto Free>
using GOwned = std::unique_ptr<T, GFree<Free>>;

using GCharPtr = GOwned<gchar, &g_free>;
using GStrvPtr = GOwned<gchar*, &g_strfreev>;
using GErrorPtr = GOwned<GError, &g_error_free>;
using GBytesPtr = GOwned<GBytes, &g_bytes_unref>;
using GMainLoopPtr = GOwned<GMainLoop, &g_main_loop_unref>;
using GVariantPtr = GOwned<GVariant, &g_variant_unref>;
using GSettingsSchemaPtr = GOwned<GSettingsSchema, &g_settings_schema_unref>;
// A list whose elements are borrowed: only the list goes.
using GListPtr = GOwned<GList, &g_list_free>;

// A list holding one reference on each of its objects: both go together.
struct GObjectListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

// An out-argument for a C call that returns owned memory through a pointer:
//   g_input_stream_read(..., out(error));
// The handle owns the result once the full expression has ended.
template <typename Handle>
class OutArg {
 public:
  explicit OutArg(Handle& owner) : m_owner(owner) {}
  OutArg(const OutArg&) = delete;
  OutArg& operator=(const OutArg&) = delete;
  ~OutArg() { m_owner.reset(m_raw); }
  operator typename Handle::pointer *() { return &m_raw; }

 private:
  Handle& m_owner;
  typename Handle::pointer m_raw = nullptr;
};
template <typename Handle>
OutArg<Handle> out(Handle& owner) {
  owner.reset();
  return OutArg<Handle>(owner);
}

// A C++ object handed to GLib as user data: the matching destroy function
// (destroy_user_data<T> for a GDestroyNotify, destroy_closure_data<T> for a
// GClosureNotify) deletes it when GLib lets it go.
template <typename T>
gpointer to_user_data(std::unique_ptr<T> object) {
  return object.release();
}
template <typename T>
void destroy_user_data(gpointer data) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}
template <typename T>
void destroy_closure_data(gpointer data, GClosure*) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

}  // namespace kelmora::platform::gtk
