#include "shell/rendering.hpp"

#include <array>

#include "support/strings.hpp"

namespace kelmora::shell {

using platform::RenderingPath;

bool is_software_renderer(std::string_view gl_renderer) {
  // Mesa's rasterisers (llvmpipe, softpipe, the classic "Software
  // Rasterizer"), its Vulkan one behind Zink (lavapipe / llvmpipe), and the
  // software renderer that ships with some drivers' stacks.
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "software rasterizer",
                                                                "swiftshader", "swrast"};
  const std::string name = strings::to_ascii_lower(gl_renderer);
  for (auto word : kSoftware)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

RenderingPath choose_rendering_path(const platform::RenderingFacts& facts) {
  // The person's own setting of the engine's variables keeps its meaning:
  // the shell adds nothing to it.
  if (facts.user_choice) return RenderingPath::Engine;
  if (!facts.render_node) return RenderingPath::WithoutGpu;
  // A render node whose GL renderer is a software one (a virtual machine's
  // display device, a driver without 3D) paints no faster than no GPU.
  if (facts.gl_renderer && is_software_renderer(*facts.gl_renderer)) return RenderingPath::WithoutGpu;
  // A hardware renderer, or one that could not be looked at: nothing changes
  // on a guess.
  return RenderingPath::Engine;
}

}  // namespace kelmora::shell
