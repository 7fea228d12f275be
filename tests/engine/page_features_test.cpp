// What a page finds in this engine beyond WebKitGTK's defaults (peer-to-peer
// calls, spell-checking in the user's languages), the context menu without
// items that cannot work here, and the About dialog's own picture.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>

#include "config/icon_mark.hpp"
#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"
#include "platform/gtk/gtk_page_features.hpp"

namespace kelmora::test {
namespace {

TEST(PageFeatures, SpellingLanguagesComeFromTheLanguageNames) {
  struct Case {
    std::vector<const char*> names;  // as g_get_language_names lists them
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases = {
      {{"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"}, {"de_CH", "de"}},
      {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr_RS", "sr"}},
      // LANGUAGE with two languages, then LANG.
      {{"pt_BR", "pt", "en_GB", "en", "pt_BR.UTF-8", "pt_BR", "pt", "C"}, {"pt_BR", "pt", "en_GB", "en"}},
      {{"C"}, {}},
      {{"POSIX", "C"}, {}},
      {{}, {}},
  };
  for (auto c : cases) {
    c.names.push_back(nullptr);
    EXPECT_EQ(platform::gtk::spelling_languages(c.names.data()), c.languages) << c.names.front();
  }
}

TEST(PageFeatures, PeerConnectionsAndSpellCheckingAreSwitchedOn) {
  ::setenv("LANGUAGE", "en_US:de_DE", 1);  // de_DE has no dictionary here
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title><textarea></textarea>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    // Peer connections are switched on. Whether the page then finds
    // RTCPeerConnection depends on the engine being built with WebRTC, which
    // Debian 12's WebKitGTK is not; where it is, the page gets a working one.
    EXPECT_TRUE(webkit_settings_get_enable_webrtc(webkit_web_view_get_settings(s.webview())));
    if (*s.eval("typeof RTCPeerConnection") == "\"function\"") {
      const auto made = s.eval_async(
          "const pc = new RTCPeerConnection(); const state = pc.signalingState; "
          "pc.close(); return state;");
      EXPECT_TRUE(made && *made == "\"stable\"") << (made ? *made : made.error().message);
    }

    // Switched on by the first key press, which the page still gets; not
    // before, so a page nobody types into never loads the dictionaries.
    WebKitWebContext* context = webkit_web_view_get_context(s.webview());
    EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(context));
    ASSERT_TRUE(s.eval("document.querySelector('textarea').focus(); true"));
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview())));
    ASSERT_TRUE(press_keys(x_window_id(window), "a"));
    EXPECT_TRUE(wait_until([&] { return *s.eval("document.querySelector('textarea').value") == "\"a\""; }));
    EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
    const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
    std::vector<std::string> list;
    for (auto* l = languages; l && *l; ++l) list.emplace_back(*l);
    EXPECT_EQ(list, std::vector<std::string>{"en_US"});
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// The actions of a context menu's items, top level, in order.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  return out;
}

TEST(PageFeatures, TheContextMenuOffersNoNewWindowOrDownload) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 "<!doctype html><title>page</title><style>body{margin:0}</style>"
                                 "<a href='/other'><img width=120 height=120 src=\"data:image/svg+xml,"
                                 "%3Csvg xmlns='http://www.w3.org/2000/svg' width='120' height='120'%3E"
                                 "%3Crect width='120' height='120' fill='red'/%3E%3C/svg%3E\"></a>",
                                 {}});
  server.route("/other", HttpResponse{200, "text/html", "<!doctype html><title>other</title>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    ASSERT_TRUE(s.eval_async("const img = document.querySelector('img'); await img.decode(); return true;"));
    // After the shell's own handler: the menu as it would be shown.
    std::vector<std::vector<WebKitContextMenuAction>> shown;
    g_signal_connect(
        s.webview(), "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer out) -> gboolean {
              static_cast<std::vector<std::vector<WebKitContextMenuAction>>*>(out)->push_back(actions_of(menu));
              return TRUE;  // not shown
            }),
        &shown);
    GtkWidget* view = GTK_WIDGET(s.webview());
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(view));
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(view, GTK_WIDGET(window), 60, 60, &x, &y));
    const auto [clicked, out] = run_command("xdotool mousemove --window " + std::to_string(x_window_id(window)) + " " +
                                            std::to_string(x) + " " + std::to_string(y) + " click 3");
    ASSERT_EQ(clicked, 0) << out;
    ASSERT_TRUE(wait_until([&] { return !shown.empty(); }));
    const auto& items = shown.front();
    const auto has = [&](WebKitContextMenuAction a) { return std::find(items.begin(), items.end(), a) != items.end(); };
    // A link around an image: what works stays.
    for (auto kept :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD})
      EXPECT_TRUE(has(kept)) << kept;
    for (auto dead :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK})
      EXPECT_FALSE(has(dead)) << dead;
    // Separators only between groups.
    ASSERT_FALSE(items.empty());
    EXPECT_NE(items.front(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
    EXPECT_NE(items.back(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
    EXPECT_EQ(std::adjacent_find(items.begin(), items.end(),
                                 [](auto a, auto b) {
                                   return a == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION &&
                                          b == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
                                 }),
              items.end());
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(PageFeatures, TheAboutDialogShowsTheApplicationsMark) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview())));
    GtkMenuItem* about = nullptr;
    for (const auto& menu : read_menu_bar(window))
      for (const auto& item : menu.items)
        if (item.text == "About KELMORA") about = item.widget;
    ASSERT_NE(about, nullptr);
    gtk_menu_item_activate(about);
    ASSERT_TRUE(wait_until([] { return !about_dialogs().empty(); }));
    GtkAboutDialog* dialog = about_dialogs().front();
    GdkPixbuf* logo = gtk_about_dialog_get_logo(dialog);
    ASSERT_NE(logo, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(logo), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(logo), 128);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(logo), 4);
    // Every pixel is the mark's, drawn at that size (not a smaller icon
    // enlarged).
    const std::vector<std::uint8_t> drawn = config::render_mark(128);
    const guchar* pixels = gdk_pixbuf_read_pixels(logo);
    const int stride = gdk_pixbuf_get_rowstride(logo);
    int wrong = 0;
    for (std::uint32_t py = 0; py < 128; ++py) {
      for (std::uint32_t px = 0; px < 128; ++px) {
        const guchar* p = pixels + py * stride + px * 4;
        if (!std::equal(p, p + 4, drawn.begin() + (py * 128 + px) * 4)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// The desktop and a screen reader call the application by the product's
// name; the program name, which is the window class, stays the identifier.
TEST(PageFeatures, TheApplicationIsKelmoraToTheDesktopAndTheAccessibilityBus) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    EXPECT_STREQ(g_get_application_name(), "KELMORA");
    EXPECT_STREQ(g_get_prgname(), "com.drevanta.kelmora");
    // The accessibility root is what the bus offers screen readers as the
    // application.
    AtkObject* root = atk_get_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(atk_object_get_role(root), ATK_ROLE_APPLICATION);
    EXPECT_STREQ(atk_object_get_name(root), "KELMORA");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
