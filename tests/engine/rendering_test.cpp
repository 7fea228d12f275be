// How pages are painted: a page with an animation, a 2D canvas, WebGL and a
// video draws correctly on screen (pixels read back from the X server, as a
// person sees them) on the path the shell takes and off the GPU path; a
// person's own engine variable keeps its meaning; the GL renderer look the
// backend takes where a render node is there.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/support/harness.hpp"
#include "platform/gtk/gtk_rendering.hpp"
#include "shell/rendering.hpp"

namespace kelmora::test {
namespace {

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>painting</title>
<style>
  body { margin: 0; background: #fff; }
  #moving { position: absolute; left: 10px; top: 10px; width: 80px; height: 80px; background: rgb(255, 0, 255);
            animation: slide 1.2s linear infinite alternate; }
  @keyframes slide { from { transform: translateX(0); } to { transform: translateX(300px); } }
  canvas, video { position: absolute; top: 140px; width: 120px; height: 120px; }
  #flat { left: 10px; } #gl { left: 160px; } #film { left: 310px; object-fit: fill; }
</style>
<div id="moving"></div>
<canvas id="flat" width="120" height="120"></canvas>
<canvas id="gl" width="120" height="120"></canvas>
<video id="film" src="/green.webm" muted loop autoplay playsinline></video>
<script>
  const flat = document.getElementById('flat').getContext('2d');
  flat.fillStyle = 'rgb(255, 0, 0)';
  flat.fillRect(0, 0, 120, 120);
  const gl = document.getElementById('gl').getContext('webgl');
  window.webgl = !!gl;
  if (gl) {
    // A triangle over the whole canvas from a shader, on a clear colour, so
    // both the clear and a draw call reach the screen.
    const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, 'attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }'));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, 'precision mediump float; void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }'));
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.clearColor(1, 1, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
</script>)";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Pixel {
  int r = -1, g = -1, b = -1;
};

// The pixel at page coordinates (x, y) as the X server shows it.
Pixel pixel_on_screen(WebKitWebView* view, int x, int y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int wx = 0, wy = 0;
  if (!gtk_widget_translate_coordinates(widget, toplevel, x, y, &wx, &wy)) return {};
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(toplevel), wx, wy, 1, 1);
  if (!shot) return {};
  const guchar* p = gdk_pixbuf_read_pixels(shot);
  Pixel out{p[0], p[1], p[2]};
  g_object_unref(shot);
  return out;
}

bool near(Pixel p, int r, int g, int b, int tolerance = 48) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

std::string describe(Pixel p) {
  return "rgb(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// Serves the test page and its video.
void serve_page(LoopbackServer& server) {
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  server.route(
      "/green.webm",
      HttpResponse{200, "video/webm", read_file(std::string(KELMORA_SOURCE_DIR) + "/tests/data/green.webm"), {}});
}

// Every kind of content on the page shows its own colour on screen, and the
// animated box moves between two looks.
void expect_page_paints(ShellUnderTest& s) {
  WebKitWebView* view = s.webview();
  EXPECT_EQ(*s.eval("window.webgl"), "true");
  // The video plays: frames decoded and time moving.
  EXPECT_TRUE(wait_until(
      [&] {
        auto playing = s.eval(
            "(() => { const v = document.getElementById('film'); "
            "return v.readyState >= 2 && !v.paused && v.currentTime > 0.2; })()");
        return playing && *playing == "true";
      },
      15s))
      << *s.eval(
             "(() => { const v = document.getElementById('film'); return [v.readyState, v.paused, "
             "v.currentTime, v.error && v.error.code]; })()");

  struct Spot {
    const char* what;
    int x, y, r, g, b;
  };
  const Spot spots[] = {
      {"2D canvas", 70, 200, 255, 0, 0},
      {"WebGL canvas", 220, 200, 0, 0, 255},
      {"video", 370, 200, 0x20, 0xc0, 0x40},
      {"background", 600, 400, 255, 255, 255},
  };
  for (const auto& spot : spots) {
    Pixel seen;
    const bool right = wait_until(
        [&] {
          seen = pixel_on_screen(view, spot.x, spot.y);
          return near(seen, spot.r, spot.g, spot.b);
        },
        5s);
    EXPECT_TRUE(right) << spot.what << ": " << describe(seen);
  }

  // The box's left edge on the row through its middle, looked at until it is
  // somewhere else: the animation runs on screen, not only in the page's
  // styles. Looks a fixed time apart could fall either side of the box's
  // turn, or inside one slow frame of a software GL path. Between looks the
  // main loop runs freely: each look holds it while it reads the screen, and
  // the frames reach the screen through it.
  auto box_left = [&]() -> int {
    for (int x = 0; x < 420; x += 2)
      if (near(pixel_on_screen(view, x, 50), 255, 0, 255, 24)) return x;
    return -1;
  };
  const int first = box_left();
  EXPECT_GE(first, 0) << "the animated box is not on screen";
  int later = first;
  EXPECT_TRUE(wait_until(
      [&] {
        pump_for(150ms);
        later = box_left();
        return later >= 0 && later != first;
      },
      5s))
      << "the animated box did not move from " << first << " (last look: " << later << ")";
}

TEST(Rendering, EveryKindOfContentDrawsOnThePathTheShellTakes) {
  LoopbackServer server;
  serve_page(server);
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    expect_page_paints(s);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(Rendering, EveryKindOfContentDrawsOffTheGpuPath) {
  // The path this machine's decision picks (no render node): painting on
  // the CPU, here through the engine's own variable.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  LoopbackServer server;
  serve_page(server);
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(s.webview())),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    expect_page_paints(s);
    s.close_main();
  });
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  EXPECT_EQ(status, 0);
}

TEST(Rendering, APersonsOwnEngineVariableKeepsItsMeaning) {
  // The person chose the GPU path through the engine's own variable, on a
  // machine where the shell would leave it: the shell adds nothing, and the
  // variable does what it says (the engine's policy is not "never").
  ::setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
  LoopbackServer server;
  serve_page(server);
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    EXPECT_NE(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(s.webview())),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    expect_page_paints(s);
    s.close_main();
  });
  ::unsetenv("WEBKIT_FORCE_COMPOSITING_MODE");
  EXPECT_EQ(status, 0);
}

TEST(Rendering, TheGlRendererIsFoundAndWithoutARenderNodeIsSoftware) {
  // The look the backend takes where a render node is there, taken here
  // anyway: it finds the renderer a context gets, and its cost is printed
  // (a figure for the benchmark notes, never checked).
  const auto started = std::chrono::steady_clock::now();
  const auto renderer = platform::gtk::find_gl_renderer();
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("GL renderer look: %.1f ms, %s\n", took, renderer ? renderer->c_str() : "(none)");
  ASSERT_TRUE(renderer) << "no GL context could be made";
  platform::gtk::RenderingFinder finder;
  if (!finder.facts().render_node) {
    EXPECT_TRUE(shell::is_software_renderer(*renderer)) << *renderer;
  }
}

}  // namespace
}  // namespace kelmora::test
