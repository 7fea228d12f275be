// Notifications without a page: the answers kept per site, the one question
// at a time, what of a page's text reaches the desktop and how many, the
// attention hint, and the texts in the person's language.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/idle_webview_events.hpp"
#include "common/temp_dir.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/desktop_texts.hpp"
#include "shell/notifications.hpp"

namespace kelmora::shell::notifications {
namespace {

using platform::PermissionAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(NotificationText, IsPlainAndCutAtACharacter) {
  struct Case {
    std::string in;
    std::size_t max;
    bool lines;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"hello", 10, false, "hello"},
      {"<b>bold</b> & <a href='x'>", 100, false, "<b>bold</b> & <a href='x'>"},  // kept as text, escaped later
      {"line\nnext\ttab\x01", 100, false, "line next tab "},
      {"line\nnext", 100, true, "line\nnext"},
      {"abcdef", 4, false, "abc…"},
      {"äöüß", 3, false, "äö…"},                  // two-byte characters, never split
      {"日本語のテキスト", 4, false, "日本語…"},  // three-byte characters
      {"ab\xff"
       "cd",
       10, false,
       "ab\xEF\xBF\xBD"
       "cd"},  // invalid UTF-8 replaced
      {"", 5, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.in, c.max, c.lines), c.out) << c.in;
  EXPECT_EQ(escape_markup("<b>x</b> & <img src='a'>"), "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=&#39;a&#39;&gt;");
  // A page's huge text costs no more than the limit.
  EXPECT_LE(plain_text(std::string(10'000'000, 'x'), kMaxBodyChars, true).size(), kMaxBodyChars * 4);
}

TEST(NotificationPermissionStore, KeepsAnswersAcrossRunsAndWritesAtomically) {
  test::TempDir dir;
  const auto folder = (dir.path() / "data").string();  // made on the first answer
  {
    PermissionStore store(folder, "kelmora");
    EXPECT_EQ(store.answer("https://a.example"), std::nullopt);
    store.set("https://a.example", true);
    store.set("http://127.0.0.1:8080", false);
  }
  PermissionStore again(folder, "kelmora");
  EXPECT_EQ(again.answer("https://a.example"), true);
  EXPECT_EQ(again.answer("http://127.0.0.1:8080"), false);
  EXPECT_EQ(again.answer("https://b.example"), std::nullopt);
  EXPECT_THAT(again.permissions().allowed, ElementsAre("https://a.example"));
  EXPECT_THAT(again.permissions().denied, ElementsAre("http://127.0.0.1:8080"));
  // Only the file itself is left: no temporary beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ElementsAre(std::string(PermissionStore::kFileName)));
  // Nothing kept without a folder (incognito).
  PermissionStore nowhere(std::nullopt, "kelmora");
  nowhere.set("https://a.example", true);
  EXPECT_EQ(nowhere.answer("https://a.example"), true);
}

TEST(NotificationPermissionStore, IgnoresADamagedOrForeignFileWithOneLine) {
  const std::string good_origins = R"({"https://a.example": "allow"})";
  const std::vector<std::string> bad = {
      "{not json",
      "",
      R"([1, 2, 3])",
      R"({"kind": "something else", "version": 1, "origins": {}})",
      R"({"kind": "kelmora notification permissions", "version": 2, "origins": {}})",
      R"({"kind": "kelmora notification permissions", "version": 1, "origins": []})",
      R"({"kind": "kelmora notification permissions", "version": 1, "origins": {"https://a.example": true}})",
      R"j({"kind": "kelmora notification permissions", "version": 1, "origins": {"javascript:alert(1)": "allow"}})j",
      R"({"kind": "kelmora notification permissions", "version": 1, "origins": {"https://a.example/path": "allow"}})",
      std::string(PermissionStore::kMaxFileBytes + 10, ' '),
  };
  for (const auto& text : bad) {
    test::TempDir dir;
    write_file(dir.path() / PermissionStore::kFileName, text);
    testing::internal::CaptureStderr();
    PermissionStore store(dir.path().string(), "kelmora");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.answer("https://a.example"), std::nullopt) << text.substr(0, 80);
    EXPECT_THAT(err, HasSubstr("kelmora: ignoring ")) << text.substr(0, 80);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // A new answer replaces the damaged file with a good one.
    store.set("https://b.example", true);
    EXPECT_EQ(PermissionStore(dir.path().string(), "kelmora").answer("https://b.example"), true);
  }
  // An unwritable folder: the answer holds for the run, one line says so.
  test::TempDir dir;
  const auto folder = dir.path() / "ro";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0500);
  if (::access(folder.c_str(), W_OK) != 0) {  // not when run as root
    testing::internal::CaptureStderr();
    PermissionStore store(folder.string(), "kelmora");
    store.set("https://a.example", true);
    store.set("https://b.example", true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(store.answer("https://a.example"), true);
  }
  ::chmod(folder.c_str(), 0700);
}

// What stands at the file's name in place of the store: a link to a store
// that allows a site, a FIFO nobody writes, a directory. Each is ignored
// with one line (the FIFO at once), allows nothing, and the next answer
// replaces it with a file of the store's own without writing anything the
// link pointed to.
TEST(NotificationPermissionStore, IgnoresWhatIsNotARegularFileOfThisAccount) {
  const std::string allowing =
      R"({"kind": "kelmora notification permissions", "version": 1, "origins": {"https://a.example": "allow"}})";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> make;
    std::string problem;
    bool replaced;  // the next answer takes its place
  };
  const std::vector<Case> cases = {
      {"link to a store elsewhere",
       [&](const std::filesystem::path& at, const std::filesystem::path& outside) {
         write_file(outside / "allowing.json", allowing);
         std::filesystem::create_symlink(outside / "allowing.json", at);
       },
       "the file is a symbolic link", true},
      {"dangling link",
       [](const std::filesystem::path& at, const std::filesystem::path& outside) {
         std::filesystem::create_symlink(outside / "made.json", at);
       },
       "the file is a symbolic link", true},
      {"FIFO", [](const std::filesystem::path& at, const std::filesystem::path&) { ::mkfifo(at.c_str(), 0600); },
       "the file is not a regular file", true},
      {"directory",
       [](const std::filesystem::path& at, const std::filesystem::path&) { std::filesystem::create_directory(at); },
       "the file is not a regular file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir, outside;
    const auto file = dir.path() / PermissionStore::kFileName;
    c.make(file, outside.path());
    testing::internal::CaptureStderr();
    PermissionStore store(dir.path().string(), "kelmora");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kelmora: ignoring " + file.string() + ": " + c.problem + "\n");
    EXPECT_EQ(store.answer("https://a.example"), std::nullopt);
    EXPECT_THAT(store.permissions().allowed, IsEmpty());

    testing::internal::CaptureStderr();
    store.set("https://b.example", true);
    err = testing::internal::GetCapturedStderr();
    if (c.replaced) {
      EXPECT_THAT(err, IsEmpty());
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
      EXPECT_EQ(PermissionStore(dir.path().string(), "kelmora").answer("https://b.example"), true);
    } else {
      EXPECT_THAT(err, HasSubstr("kelmora: cannot keep the notification answers in "));
    }
    // What the link pointed to is neither changed nor made.
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "made.json"));
    if (std::filesystem::exists(outside.path() / "allowing.json")) {
      std::ifstream in(outside.path() / "allowing.json");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), allowing);
    }
  }
  // Nothing there yet: nothing said.
  test::TempDir empty;
  testing::internal::CaptureStderr();
  PermissionStore store(empty.path().string(), "kelmora");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
}

TEST(NotificationFloodGate, AllowsABurstThenOneEveryFewSeconds) {
  auto now = Clock::time_point{};
  FloodGate gate([&] { return now; });
  unsigned admitted = 0;
  for (int i = 0; i < 10'000; ++i) admitted += gate.admit();
  EXPECT_EQ(admitted, FloodGate::kBurst);
  now += FloodGate::kRefill;
  EXPECT_TRUE(gate.admit());
  EXPECT_FALSE(gate.admit());
  now += std::chrono::hours(1);  // the budget refills up to the burst, not beyond
  admitted = 0;
  for (int i = 0; i < 100; ++i) admitted += gate.admit();
  EXPECT_EQ(admitted, FloodGate::kBurst);
}

// A web view and its window on the recording backend.
struct NoWindowEvents final : platform::WindowEvents {
  platform::CloseDecision close_requested() override { return platform::CloseDecision::Close; }
  void destroyed() override {}
  void resized(platform::PhysicalSize) override {}
  void moved(platform::PhysicalPosition) override {}
  void focus_changed(bool) override {}
  void scale_changed(double, platform::PhysicalSize) override {}
  void theme_changed(platform::Theme) override {}
};
struct NoWebViewEvents final : test::IdleWebViewEvents {};

class NotificationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::move(*fake.create_window({}, window_events));
    webview = std::move(*fake.create_webview(*window, {}, webview_events));
    view = {"main", webview.get(), window.get(), dir.path().string()};
  }
  platform::fake::FakeWebView& fake_view() { return static_cast<platform::fake::FakeWebView&>(*webview); }
  platform::fake::FakeWindow& fake_window() { return static_cast<platform::fake::FakeWindow&>(*window); }
  // A page notification as the engine reports it.
  bool notify(std::uint64_t id, std::string title = "t", std::string body = "b", std::string tag = "") {
    return service.requested(view, {id, std::move(title), std::move(body), std::move(tag), kSite});
  }
  void allow_site() {
    service.permission_requested(view, kSite, false, [](PermissionAnswer) {});
    fake_view().answer_question(PermissionAnswer::Allow);
  }

  static constexpr const char* kSite = "https://chat.example";
  test::TempDir dir;
  platform::fake::FakePlatform fake;
  NoWindowEvents window_events;
  NoWebViewEvents webview_events;
  std::unique_ptr<platform::NativeWindow> window;
  std::unique_ptr<platform::NativeWebView> webview;
  Clock::time_point now{};
  NotificationService service{fake, {"kelmora", [this] { return now; }}};
  NotificationService::View view;
};

TEST_F(NotificationServiceTest, AsksOnceAtATimeAndKeepsTheAnswer) {
  std::vector<PermissionAnswer> answers;
  auto record = [&](PermissionAnswer a) { answers.push_back(a); };
  fake.language_list = {"de_DE.UTF-8"};
  service.permission_requested(view, kSite, false, record);
  ASSERT_TRUE(fake_view().question);
  EXPECT_EQ(fake_view().question->heading, "https://chat.example möchte Benachrichtigungen anzeigen");
  EXPECT_EQ(fake_view().question->allow, "_Erlauben");
  // Asked again while the question is open: the same question answers both.
  service.permission_requested(view, kSite, false, record);
  EXPECT_EQ(fake_view().questions_asked, 1);
  EXPECT_THAT(answers, IsEmpty());

  // Closed without an answer: nothing is decided, the page may ask again.
  fake_view().answer_question(PermissionAnswer::Undecided);
  EXPECT_THAT(answers, ElementsAre(PermissionAnswer::Undecided, PermissionAnswer::Undecided));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / PermissionStore::kFileName));
  service.permission_requested(view, kSite, false, record);
  EXPECT_EQ(fake_view().questions_asked, 2);
  fake_view().answer_question(PermissionAnswer::Deny);
  EXPECT_EQ(answers.back(), PermissionAnswer::Deny);
  EXPECT_THAT(fake_view().notification_permissions.denied, ElementsAre(kSite));

  // Refused once, never asked again, in this run or the next.
  service.permission_requested(view, kSite, false, record);
  EXPECT_EQ(fake_view().questions_asked, 2);
  EXPECT_EQ(answers.back(), PermissionAnswer::Deny);
  NotificationService next_run(fake, {"kelmora"});
  EXPECT_THAT(next_run.permissions_for(dir.path().string()).denied, ElementsAre(kSite));
  next_run.permission_requested(view, kSite, false, record);
  EXPECT_EQ(fake_view().questions_asked, 2);
}

TEST_F(NotificationServiceTest, RefusesFramesOfOtherSitesAndWhatIsNoWebSite) {
  std::vector<PermissionAnswer> answers;
  auto record = [&](PermissionAnswer a) { answers.push_back(a); };
  service.permission_requested(view, kSite, true, record);
  service.permission_requested(view, "shell://localhost", false, record);
  service.permission_requested(view, "null", false, record);
  service.permission_requested(view, "", false, record);
  EXPECT_THAT(answers, ElementsAre(PermissionAnswer::Deny, PermissionAnswer::Deny, PermissionAnswer::Deny,
                                   PermissionAnswer::Deny));
  EXPECT_EQ(fake_view().questions_asked, 0);
  // Another site asking while the question is open is not answered in its
  // place.
  service.permission_requested(view, kSite, false, record);
  service.permission_requested(view, "https://other.example", false, record);
  EXPECT_EQ(answers.back(), PermissionAnswer::Undecided);
  // The web view goes with its question open: the waiting request is not
  // left hanging.
  service.view_gone("main");
  EXPECT_EQ(answers.back(), PermissionAnswer::Undecided);
  EXPECT_EQ(service.open_questions(), 0u);
}

TEST_F(NotificationServiceTest, ShowsOnlyGrantedPlainTextAndBoundsTheFlood) {
  // Not granted: taken, closed at the page, nothing on the desktop.
  EXPECT_TRUE(notify(1));
  EXPECT_THAT(fake_view().page_closed, ElementsAre(1u));
  EXPECT_EQ(fake_view().notifications_sent, 0);

  allow_site();
  notify(2, std::string(1000, 'T'), "<b>hi</b> & <a href=x>link</a>");
  ASSERT_EQ(fake_view().desktop.size(), 1u);
  const auto& shown = fake_view().desktop.front();
  EXPECT_EQ(shown.title, std::string(kMaxTitleChars - 1, 'T') + "…");
  EXPECT_EQ(shown.body, "<b>hi</b> & <a href=x>link</a>");
  EXPECT_EQ(shown.body_markup, "&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=x&gt;link&lt;/a&gt;");

  // A page that makes 10,000: a burst reaches the desktop, at most kMaxShown
  // at once; the rest are closed at the page.
  for (std::uint64_t id = 100; id < 10'100; ++id) notify(id);
  EXPECT_EQ(fake_view().notifications_sent, static_cast<int>(FloodGate::kBurst));
  EXPECT_EQ(fake_view().desktop.size(), FloodGate::kMaxShown);
  EXPECT_EQ(service.shown(), FloodGate::kMaxShown);
  EXPECT_GE(fake_view().page_closed.size(), 10'000u - FloodGate::kBurst);
  // Later, a few more get through.
  now += FloodGate::kRefill;
  notify(20'000);
  EXPECT_EQ(fake_view().desktop.back().page_id, 20'000u);
}

TEST_F(NotificationServiceTest, TagReplacesCloseWithdrawsClickFocuses) {
  allow_site();
  notify(1, "first", "", "chat");
  notify(2, "other", "");
  notify(3, "second", "", "chat");
  ASSERT_EQ(fake_view().desktop.size(), 2u);
  EXPECT_EQ(fake_view().desktop[0].title, "other");
  EXPECT_EQ(fake_view().desktop[1].title, "second");

  // The page closes one: it leaves the desktop.
  service.closed(view, 2);
  ASSERT_EQ(fake_view().desktop.size(), 1u);
  EXPECT_EQ(fake_view().desktop[0].title, "second");

  // The window was not focused: it asks for attention until it is.
  EXPECT_TRUE(fake_window().attention);
  service.clicked(view, 3);
  EXPECT_THAT(fake_view().page_clicked, ElementsAre(3u));
  EXPECT_FALSE(fake_window().attention);
  EXPECT_THAT(fake.log, ::testing::Contains("activate"));

  // Focused: no attention asked for.
  notify(4);
  EXPECT_FALSE(fake_window().attention);
  service.window_focused(window.get(), false);
  notify(5);
  EXPECT_TRUE(fake_window().attention);
  service.window_focused(window.get(), true);
  EXPECT_FALSE(fake_window().attention);
}

TEST(DesktopTexts, FollowTheRecoveryPagesLanguage) {
  struct Case {
    std::vector<std::string> languages;
    std::string question, deny, matches;
  };
  const std::vector<Case> cases = {
      {{"C"}, "https://a.example wants to show notifications", "_Don't Allow", "3 matches"},
      {{"fr_FR.UTF-8"}, "https://a.example souhaite afficher des notifications", "_Ne pas autoriser", "3 résultats"},
      {{"es"}, "https://a.example quiere mostrar notificaciones", "_No permitir", "3 coincidencias"},
      {{"ja_JP", "de"}, "https://a.example möchte Benachrichtigungen anzeigen", "_Nicht erlauben", "3 Treffer"},
  };
  for (const auto& c : cases) {
    const auto& t = texts::language_for(c.languages);
    const auto q = notification_question(t, "https://a.example");
    EXPECT_EQ(q.heading, c.question);
    EXPECT_EQ(q.deny, c.deny);
    EXPECT_EQ(find_matches_text(t, 3u), c.matches);
    EXPECT_EQ(find_matches_text(t, std::nullopt), "");
    EXPECT_FALSE(find_matches_text(t, 0u).empty());
    // Each button has its own underlined letter.
    ASSERT_NE(q.allow.find('_'), std::string::npos);
    ASSERT_NE(q.deny.find('_'), std::string::npos);
    EXPECT_NE(q.allow[q.allow.find('_') + 1], q.deny[q.deny.find('_') + 1]) << t.tag;
  }
}

// A search counts up to a bound; above it the bar says "more than" the bound,
// in every language of the catalogue, and each of the bar's texts is there.
TEST(DesktopTexts, FindCountsAboveTheBoundSayMoreThan) {
  struct Case {
    std::string language, more, exactly;
  };
  const std::vector<Case> cases = {
      {"en", "More than 500 matches", "500 matches"},
      {"de", "Mehr als 500 Treffer", "500 Treffer"},
      {"fr", "Plus de 500 résultats", "500 résultats"},
      {"es", "Más de 500 coincidencias", "500 coincidencias"},
  };
  for (const auto& c : cases) {
    const auto& t = texts::language_for({c.language});
    ASSERT_EQ(t.tag, c.language);
    EXPECT_EQ(find_matches_text(t, 501u, 500), c.more);
    EXPECT_EQ(find_matches_text(t, 4294967295u, 500), c.more);
    EXPECT_EQ(find_matches_text(t, 500u, 500), c.exactly);
    EXPECT_EQ(find_matches_text(t, std::nullopt, 500), "");
    const auto find = find_bar_texts(t);
    for (const std::string* text : {&find.placeholder, &find.previous, &find.next, &find.close})
      EXPECT_FALSE(text->empty()) << c.language;
  }
}

}  // namespace
}  // namespace kelmora::shell::notifications
