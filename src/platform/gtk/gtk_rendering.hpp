#pragma once
// What the machine offers for painting pages: a GPU render node, the GL
// renderer behind it, and whether the person chose a rendering path through
// the engine's own variables. Found once per process.

#include <future>
#include <optional>
#include <string>

#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

// The engine variables that select how pages are painted, in this engine
// version; a person who sets one has chosen.
inline constexpr const char* kEngineRenderingVariables[] = {
    "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_FORCE_DMABUF_RENDERER",    "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

class RenderingFinder {
 public:
  // Reads the environment and looks for a render node at once (microseconds:
  // one folder listing). Only where a render node is there, and the person
  // has not chosen, is the GL renderer looked at, on a thread of its own,
  // so that nothing on the way to the page waits for the driver to load.
  // Must run before the program sets any engine variable itself.
  RenderingFinder();
  ~RenderingFinder();
  RenderingFinder(const RenderingFinder&) = delete;
  RenderingFinder& operator=(const RenderingFinder&) = delete;

  // Main thread. The first call waits for the GL renderer's look, if one
  // was started.
  RenderingFacts facts() const;

 private:
  mutable RenderingFacts m_facts;
  mutable std::future<std::optional<std::string>> m_renderer;
};

// The name of the GL renderer (GL_RENDERER) that a context without a window
// system gets on this machine (the render node's driver, or Mesa's software
// rasteriser); nullopt when no context can be made. Any thread; takes as
// long as loading the driver does (tens of milliseconds).
std::optional<std::string> find_gl_renderer();

}  // namespace kelmora::platform::gtk
