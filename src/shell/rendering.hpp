#pragma once
// How pages are painted on this machine: the engine's GPU path, or painting
// on the CPU where the GPU path would only be emulated in software.

#include <string_view>

#include "platform/web_view.hpp"

namespace kelmora::shell {

// Whether a GL renderer, by the name it gives (GL_RENDERER), draws in
// software on the CPU.
bool is_software_renderer(std::string_view gl_renderer);

// A pure function of what the backend found. The GPU path is kept wherever a
// hardware renderer may be there, and whenever the person chose a path
// through the engine's own variables; it is left only where the machine has
// no render node or its GL renderer is a software one, where emulating the
// GPU costs memory and frames and gains nothing.
platform::RenderingPath choose_rendering_path(const platform::RenderingFacts& facts);

}  // namespace kelmora::shell
