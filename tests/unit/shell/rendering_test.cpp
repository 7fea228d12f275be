// Which rendering path the shell picks from what the backend found on the
// machine.
#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelmora::shell {
namespace {

using platform::RenderingFacts;
using platform::RenderingPath;

TEST(RenderingPath, FollowsWhatTheMachineOffers) {
  struct Case {
    const char* what;
    RenderingFacts facts;
    RenderingPath expected;
  };
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  const Case cases[] = {
      {"no render node", {false, std::nullopt, std::nullopt}, RenderingPath::WithoutGpu},
      {"no render node, a renderer named anyway", {false, intel, std::nullopt}, RenderingPath::WithoutGpu},
      {"render node with Mesa's llvmpipe", {true, llvmpipe, std::nullopt}, RenderingPath::WithoutGpu},
      {"render node with softpipe", {true, std::string("softpipe"), std::nullopt}, RenderingPath::WithoutGpu},
      {"render node with the classic software rasteriser",
       {true, std::string("Software Rasterizer"), std::nullopt},
       RenderingPath::WithoutGpu},
      {"render node with a hardware renderer", {true, intel, std::nullopt}, RenderingPath::Engine},
      {"render node with a virtual machine's 3D device",
       {true, std::string("virgl (AMD Radeon RX 6600)"), std::nullopt},
       RenderingPath::Engine},
      {"render node whose renderer could not be looked at", {true, std::nullopt, std::nullopt}, RenderingPath::Engine},
      {"person's own variable, no render node",
       {false, std::nullopt, std::string("WEBKIT_DISABLE_COMPOSITING_MODE")},
       RenderingPath::Engine},
      {"person's own variable, software renderer",
       {true, llvmpipe, std::string("WEBKIT_FORCE_COMPOSITING_MODE")},
       RenderingPath::Engine},
      {"person's own variable, hardware renderer",
       {true, intel, std::string("WEBKIT_DISABLE_DMABUF_RENDERER")},
       RenderingPath::Engine},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_rendering_path(c.facts), c.expected) << c.what;
}

}  // namespace
}  // namespace kelmora::shell
