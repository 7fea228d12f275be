// Time from the last key typed in the find bar to the count it shows, on a
// page of 5,000 paragraphs, for the find bar as built (a search after a pause
// in typing, counted to the shell's bound) and for a search and a full count
// at every key. Typing is the field's text changing letter by letter at the
// given interval, as a keyboard would change it. Figures only.
//
//   xvfb-run -a bench_find_typing [--runs N] [--interval-ms MS] [--text WORD] [--bar-only]
//
// --bar-only leaves out the comparison (a minute or more on this page).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/idle_webview_events.hpp"
#include "platform/gtk/gtk_find_bar.hpp"
#include "shell/desktop_texts.hpp"
#include "shell/page_keys.hpp"

namespace {

using namespace kelmora;

// A listener that answers nothing but the find bar's texts, in English.
class Events final : public test::IdleWebViewEvents {
 public:
  platform::FindBarTexts find_bar_texts() const override {
    return shell::find_bar_texts(shell::texts::language_for({"en"}));
  }
  std::string find_matches_text(std::optional<unsigned> count) const override {
    return shell::find_matches_text(shell::texts::language_for({"en"}), count,
                                    shell::default_page_keys().find.max_match_count);
  }
};

std::string page() {
  std::string html = "<!doctype html><body>";
  for (int i = 0; i < 5000; ++i)
    html += "<p>Paragraph " + std::to_string(i) + ": the invoice for order " + std::to_string(i * 7) +
            " was sent to the customer in the morning; please check it if anything is missing.</p>";
  return html;
}

void spin_until(const std::function<bool()>& done, gint64 limit_us) {
  const gint64 end = g_get_monotonic_time() + limit_us;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

GtkWidget* child_of_type(GtkWidget* box, GType type) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* l = children; l && !found; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type)) found = GTK_WIDGET(l->data);
  g_list_free(children);
  return found;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int runs = 3;
  int interval_ms = 333;
  std::string word = "invoice";
  bool compare = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--bar-only")) {
      compare = false;
      continue;
    }
    if (i + 1 == argc) break;
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--interval-ms")) interval_ms = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--text")) word = argv[i + 1];
    ++i;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, page().c_str(), "http://127.0.0.1/");
  gtk_widget_show_all(window);
  spin_until([&] { return loaded; }, 30'000'000);

  Events events;
  const auto& settings = shell::default_page_keys().find;
  platform::gtk::GtkFindBar bar(GTK_BOX(box), view, events, settings);
  bar.open();
  GtkWidget* row = nullptr;
  {
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* l = children; l && !row; l = l->next)
      if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "kelmora-find-bar") == 0) row = GTK_WIDGET(l->data);
    g_list_free(children);
  }
  auto* entry = GTK_ENTRY(child_of_type(row, GTK_TYPE_ENTRY));
  auto* label = GTK_LABEL(child_of_type(row, GTK_TYPE_LABEL));

  // Types `word` a letter at a time; returns the milliseconds from the last
  // letter until `counted` holds (-1: not within 120 s).
  const auto type_word = [&](const std::function<void(const char*)>& after_key,
                             const std::function<bool()>& counted) -> double {
    gtk_entry_set_text(entry, "");
    spin_until([] { return false; }, 1'000'000);
    gint64 last = 0;
    for (std::size_t n = 1; n <= word.size(); ++n) {
      const std::string text = word.substr(0, n);
      gtk_entry_set_text(entry, text.c_str());
      after_key(text.c_str());
      last = g_get_monotonic_time();
      if (n < word.size()) spin_until([] { return false; }, interval_ms * 1000);
    }
    spin_until(counted, 120'000'000);
    return counted() ? (g_get_monotonic_time() - last) / 1000.0 : -1;
  };

  std::string expected;
  std::vector<double> bar_ms, every_key_ms;
  for (int r = 0; r < runs; ++r) {
    gtk_label_set_text(label, "");
    bar_ms.push_back(type_word([](const char*) {},
                               [&] {
                                 const std::string shown = gtk_label_get_text(label);
                                 if (!shown.empty() && gtk_entry_get_text_length(entry) == word.size())
                                   expected = shown;
                                 return !shown.empty() && shown == expected &&
                                        g_strcmp0(gtk_entry_get_text(entry), word.c_str()) == 0;
                               }));
  }
  std::printf(
      "find bar (search after a %u ms pause, bound %u): \"%s\" shown %s; last key to count, median of %d: %.0f ms\n",
      settings.typing_pause_ms, settings.max_match_count, word.c_str(), expected.c_str(), runs, median(bar_ms));
  bar.close();
  if (!compare) return 0;

  // For comparison: a search and a full count at every key, as the bar did
  // before (the count of the last search decides).
  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  struct Counting {
    guint value = 0;
    int due = 0;
  } counting;
  g_signal_connect(finder, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) {
                     auto* state = static_cast<Counting*>(data);
                     state->value = count;
                     --state->due;
                   }),
                   &counting);
  const guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  // Once: it takes long.
  {
    every_key_ms.push_back(type_word(
        [&](const char* text) {
          webkit_find_controller_search(finder, text, options, G_MAXUINT);
          webkit_find_controller_count_matches(finder, text, options, G_MAXUINT);
          ++counting.due;
        },
        [&] { return counting.due == 0; }));
  }
  std::printf("search and full count at every key: %u matches; last key to count: %.0f ms\n", counting.value,
              median(every_key_ms));
  return 0;
}
