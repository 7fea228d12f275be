#include "platform/gtk/gtk_rendering.hpp"

#include <dirent.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>

namespace kelmora::platform::gtk {
namespace {

// A render node (/dev/dri/renderD*): the GPU's device for drawing without
// a display. Absent on machines without a GPU, and in most containers.
bool has_render_node() {
  DIR* dri = ::opendir("/dev/dri");
  if (!dri) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dri)) {
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dri);
  return found;
}

}  // namespace

std::optional<std::string> find_gl_renderer() {
  // A display of Mesa's surfaceless platform: no window system, no window,
  // so it can be made on any thread, beside GTK's own display.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return std::nullopt;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  std::optional<std::string> renderer;
  if (epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") &&
      epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

RenderingFinder::RenderingFinder() {
  for (const char* name : kEngineRenderingVariables) {
    if (std::getenv(name)) {
      m_facts.user_choice = name;
      break;
    }
  }
  m_facts.render_node = has_render_node();
  if (m_facts.render_node && !m_facts.user_choice) m_renderer = std::async(std::launch::async, &find_gl_renderer);
}

RenderingFinder::~RenderingFinder() {
  if (m_renderer.valid()) m_renderer.wait();
}

RenderingFacts RenderingFinder::facts() const {
  if (m_renderer.valid()) m_facts.gl_renderer = m_renderer.get();
  return m_facts;
}

}  // namespace kelmora::platform::gtk
