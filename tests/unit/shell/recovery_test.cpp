// Staying usable when the page cannot be shown: the retry schedule, the
// crash counter, which failure shows what, the shell's own page, and the
// controller that applies them to a web view on the recording backend.
#include "shell/recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "common/idle_webview_events.hpp"
#include "common/log_capture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/log.hpp"

namespace kelmora::shell::recovery {
namespace {

using namespace std::chrono_literals;
using platform::LoadErrorKind;
using platform::TerminationReason;
using ::testing::HasSubstr;
using ::testing::Not;
using Action = FailureDecision::Action;
using test::LogCapture;

// The flag address_too_long is not among the arguments; tests that need it set it on the returned
// failure.
platform::LoadFailure failure_of(std::string url, LoadErrorKind kind, std::string message, std::string shown_url = {}) {
  return {std::move(url), kind, std::move(message), std::move(shown_url)};
}

TEST(RetryDelay, StartsAtOneSecondAndDoublesToAMinute) {
  // The delay is one second times two to the power of the attempt: attempt 5 gives 32 s, and
  // attempt 6 would give 64 s and is cut to 60 s. The last row guards the cap itself, since
  // shifting by a count that large is undefined in C++; the limit has to apply before the power is
  // computed.
  const std::vector<std::pair<unsigned, std::chrono::milliseconds>> cases = {
      {0, 1s}, {1, 2s}, {2, 4s}, {5, 32s}, {6, 60s}, {7, 60s}, {40, 60s}, {4000000000u, 60s}};
  for (const auto& [attempt, delay] : cases) EXPECT_EQ(retry_delay(attempt), delay) << attempt;
}

// Times are handed in, so no test here waits. At 59 s the terminations at 0, 20 and 59 s lie
// within one minute. At 70 s the first has dropped out, but those at 20, 59 and 70 s still make
// three.
TEST(CrashCounter, TheThirdTerminationWithinAMinuteEndsTheReloads) {
  CrashCounter counter;
  const Clock::time_point t0{};
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0), CrashCounter::Verdict::Reload);
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + 20s), CrashCounter::Verdict::Reload);
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + 59s), CrashCounter::Verdict::GiveUp);
  // Later terminations are still within a minute of two others.
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + 70s), CrashCounter::Verdict::GiveUp);
}

// Reloads the person chose for a hanging page end the process on purpose:
// however many, they bring the crash page no closer.
TEST(CrashCounter, ReloadsThePersonChoseAreNoCrashes) {
  CrashCounter counter;
  const Clock::time_point t0{};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(counter.record(TerminationReason::Requested, t0 + i * 1s), CrashCounter::Verdict::Reload) << i;
  // The five requested reloads just before this lie within the same minute, so if they counted,
  // this first crash would already give up.
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + 10s), CrashCounter::Verdict::Reload);
  // This request sits between the first and the second crash. Were it counted, the crash at 12 s
  // would be the third termination and not the second.
  EXPECT_EQ(counter.record(TerminationReason::Requested, t0 + 11s), CrashCounter::Verdict::Reload);
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + 12s), CrashCounter::Verdict::Reload);
  EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + 13s), CrashCounter::Verdict::GiveUp);
}

TEST(CrashCounter, TerminationsSpreadOverMoreThanAMinuteKeepReloading) {
  CrashCounter counter;
  const Clock::time_point t0{};
  // Neighbours are 31 s apart, so three in a row span 62 s and a one-minute window holds two at
  // most. A counter that did not forget old terminations would give up at the third round.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(counter.record(TerminationReason::Crashed, t0 + i * 31s), CrashCounter::Verdict::Reload) << i;
}

TEST(CrashCounter, ExceedingTheMemoryLimitEndsTheReloadsAtOnce) {
  CrashCounter counter;
  // No earlier termination is needed for this verdict; the first one is enough.
  EXPECT_EQ(counter.record(TerminationReason::MemoryLimit, Clock::time_point{}), CrashCounter::Verdict::GiveUp);
}

TEST(DecideFailure, EachFailureGetsItsAnswer) {
  const std::string start = "https://app.example/kelmora/";
  struct Case {
    std::string url;
    LoadErrorKind kind;
    bool nothing_shown_yet;
    bool network;
    Action action;
    // Rows whose action is not ShowPage leave this empty, and it is not compared for them.
    Reason reason;
    // Whether the page shown stands for the start page. That holds when the failed address is the
    // start address, with or without a fragment, and also for another address while nothing has
    // been shown yet.
    bool start_page;
  };
  // Cancelled is ignored even with nothing shown. Addresses outside the web schemes keep the page
  // whether the engine reports CannotShow or Other, and a web address that cannot be shown keeps
  // it once there is a page to keep. Without a network a remote host is reported as Offline, but a
  // loopback address stays Unreachable, as it needs no network, and a Tls failure stays Tls.
  const std::vector<Case> cases = {
      {start, LoadErrorKind::Cancelled, true, true, Action::Ignore, {}, false},
      {"mailto:a@example.org", LoadErrorKind::CannotShow, false, true, Action::KeepPage, {}, false},
      {"mailto:a@example.org", LoadErrorKind::Other, false, true, Action::KeepPage, {}, false},
      {"zzz-unknown:thing", LoadErrorKind::Other, false, true, Action::KeepPage, {}, false},
      {"https://app.example/file.bin", LoadErrorKind::CannotShow, false, true, Action::KeepPage, {}, false},
      {"http://127.0.0.1:9/", LoadErrorKind::CannotShow, true, true, Action::ShowPage, Reason::Unreachable, true},
      {start, LoadErrorKind::Unreachable, true, true, Action::ShowPage, Reason::Unreachable, true},
      {start + "#section", LoadErrorKind::HostNotFound, false, false, Action::ShowPage, Reason::Offline, true},
      {start, LoadErrorKind::Tls, false, false, Action::ShowPage, Reason::Tls, true},
      {start, LoadErrorKind::Protocol, false, true, Action::ShowPage, Reason::Unreachable, true},
      {"http://127.0.0.1:9/", LoadErrorKind::Unreachable, true, false, Action::ShowPage, Reason::Unreachable, true},
      {"https://other.example/page", LoadErrorKind::Unreachable, false, true, Action::ShowPage, Reason::Unreachable,
       false},
      {"https://other.example/page", LoadErrorKind::HostNotFound, true, true, Action::ShowPage, Reason::Unreachable,
       true},
  };
  for (const auto& c : cases) {
    const auto d = decide_failure({failure_of(c.url, c.kind, "engine text"), start, c.nothing_shown_yet, c.network});
    SCOPED_TRACE(c.url);
    EXPECT_EQ(d.action, c.action);
    // Reason and start_page describe the page to be shown, so they mean nothing for the other
    // actions.
    if (c.action != Action::ShowPage) continue;
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.start_page, c.start_page);
  }
}

TEST(Texts, FollowThePersonsLanguageWithEnglishOtherwise) {
  // The list is in order of preference and the first usable entry decides. Region and encoding are
  // dropped, so de_DE.UTF-8 gives de, and a hyphen works as well as an underscore.
  EXPECT_EQ(texts::language_for({"de_DE.UTF-8", "de_DE", "de", "C"}).tag, "de");
  EXPECT_EQ(texts::language_for({"fr-CA"}).tag, "fr");
  EXPECT_EQ(texts::language_for({"xx_YY", "es"}).tag, "es");
  // C is an answer and not an unknown language: it ends the search with English although German
  // follows, whereas xx_YY above is passed over.
  EXPECT_EQ(texts::language_for({"C", "de"}).tag, "en");
  EXPECT_EQ(texts::language_for({}).tag, "en");
  EXPECT_EQ(unresponsive_dialog(texts::language_for({}), "KELMORA").title, "KELMORA is not responding");
}

// The given address is the one that failed or crashed. The back address is left empty, so a test
// that wants a Back link sets it afterwards.
PageContent content(Reason reason, bool start_page, std::string url) {
  PageContent c;
  c.reason = reason;
  c.start_page = start_page;
  c.product = "KELMORA";
  c.service = "Drevanta";
  c.retry_url = std::move(url);
  c.start_url = "https://app.example/kelmora/";
  return c;
}

TEST(RenderPage, StartPageFailureNamesTheReasonAndRetriesTheFailedAddress) {
  const auto& en = texts::language_for({});
  const auto html = render_page(content(Reason::Unreachable, true, "https://app.example/kelmora/"), en);
  EXPECT_THAT(html, HasSubstr("<title>KELMORA</title>"));
  EXPECT_THAT(html, HasSubstr("Drevanta cannot be reached"));
  // Address and label are matched as one string, which ties the link to its button; two separate
  // searches would also pass with the address somewhere else on the page.
  EXPECT_THAT(html, HasSubstr("href=\"https://app.example/kelmora/\">Retry</a>"));
  EXPECT_THAT(html, HasSubstr("prefers-color-scheme: dark"));
  // Two opening braces left in the output would mean a placeholder in the page's template that was
  // not filled in.
  EXPECT_THAT(html, Not(HasSubstr("{{")));
  EXPECT_THAT(render_page(content(Reason::Offline, true, "https://app.example/"), en), HasSubstr("You are offline"));
  EXPECT_THAT(render_page(content(Reason::Tls, true, "https://app.example/"), en),
              HasSubstr("Secure connection failed"));
  EXPECT_THAT(render_page(content(Reason::Offline, true, "https://app.example/"), texts::language_for({"de"})),
              HasSubstr("<html lang=\"de\">"));
}

TEST(RenderPage, FailedNavigationLeadsBackAndToTheStartPage) {
  auto c = content(Reason::Unreachable, false, "https://other.example/x");
  c.back_url = "https://app.example/kelmora/docs?id=4";
  const auto html = render_page(c, texts::language_for({}));
  EXPECT_THAT(html, HasSubstr("This page cannot be reached"));
  EXPECT_THAT(html, HasSubstr("href=\"https://app.example/kelmora/docs?id=4\">Back</a>"));
  EXPECT_THAT(html, HasSubstr("href=\"https://app.example/kelmora/\">Start page</a>"));
  // For a failed navigation the page offers the ways out, Back and Start page, and not another try
  // at the address that failed.
  EXPECT_THAT(html, Not(HasSubstr(">Retry<")));
}

TEST(DecideFailure, AnAddressTooLongToTakeKeepsThePageOrRetriesTheStart) {
  const std::string start = "https://app.example/kelmora/";
  auto too_long = failure_of("", LoadErrorKind::Unreachable, "engine text");
  // This failure carries the flag and an empty address. The one below has the full address and no
  // flag, and its length alone, the prefix plus kMaxAddressBytes, puts it over the limit. Both
  // must be decided alike.
  too_long.address_too_long = true;
  // Also one that a backend copied whole.
  const auto copied =
      failure_of("https://other.example/?" + std::string(kMaxAddressBytes, 'a'), LoadErrorKind::Unreachable, "x");
  const std::array<const platform::LoadFailure*, 2> failures = {&too_long, &copied};
  for (const auto* failure : failures) {
    // With an address of normal length, an Unreachable failure at this point would show a page.
    // Here the current page stays, since there is no usable address to show one for.
    EXPECT_EQ(decide_failure({*failure, start, false, true}).action, Action::KeepPage);
    // With nothing shown yet there is no page to keep, so the failure is treated as one of the
    // start page. The start address is on a remote host and there is no network, hence Offline
    // below.
    const auto first = decide_failure({*failure, start, true, false});
    EXPECT_EQ(first.action, Action::ShowPage);
    EXPECT_TRUE(first.start_page);
    EXPECT_EQ(first.reason, Reason::Offline);
  }
}

TEST(RenderPage, AddressesTooLongForALinkAreLeftOut) {
  // With its three leading characters the query alone exceeds kMaxLinkBytes. In HTML an ampersand
  // is written with five characters, so a page that did include this address would grow to several
  // times its length.
  const std::string long_query = "?q=" + std::string(kMaxLinkBytes, '&');
  const std::string start = "https://app.example/kelmora/";
  // A failed navigation: no Back to a long address; the start page leads.
  auto nav = content(Reason::Unreachable, false, "https://other.example/x");
  nav.back_url = start + "docs" + long_query;
  auto html = render_page(nav, texts::language_for({}));
  EXPECT_THAT(html, Not(HasSubstr(">Back</a>")));
  // With Back left out, the Start page link takes over as the primary button.
  EXPECT_THAT(html, HasSubstr("class=\"button primary\" href=\"" + start + "\">Start page</a>"));
  // The start page with a long fragment: Retry goes to the start address.
  html = render_page(content(Reason::Unreachable, true, start + "#" + std::string(kMaxLinkBytes, '&')),
                     texts::language_for({}));
  EXPECT_THAT(html, HasSubstr("href=\"" + start + "\">Retry</a>"));
  // A crash on a long address: Reload goes to the start page.
  html = render_page(content(Reason::Crashed, false, start + "docs" + long_query), texts::language_for({}));
  EXPECT_THAT(html, HasSubstr("href=\"" + start + "\">Reload</a>"));
  // The page stays small whatever the addresses.
  EXPECT_LT(html.size(), 16u * 1024);
  // At the limit the address is still linked.
  auto at_limit = nav;
  // The start address, the question mark and the filling add up to exactly kMaxLinkBytes: with the
  // 28 bytes of start, 28 + 1 + (limit - 29). The limit is therefore inclusive, and one more byte
  // would drop the link.
  at_limit.back_url = start + "?" + std::string(kMaxLinkBytes - start.size() - 1, 'b');
  EXPECT_THAT(render_page(at_limit, texts::language_for({})), HasSubstr(">Back</a>"));
}

TEST(RenderPage, AddressesCannotBreakOutOfTheirLinks) {
  // The quote would end the link's attribute and the bracket its tag, after which the script would
  // be part of the page.
  auto c = content(Reason::Unreachable, true, "https://app.example/\"><script>alert(1)</script>'");
  const auto html = render_page(c, texts::language_for({}));
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  // The whole page is searched, not just the link. An element added to the template whose quoted
  // attribute is directly followed by another tag would fail this too.
  EXPECT_THAT(html, Not(HasSubstr("\"><")));
  // Only web and local-content addresses become links.
  auto nav = content(Reason::Unreachable, false, "https://other.example/");
  // An address with another scheme is dropped, not escaped and linked: Back disappears and the
  // start page link remains. The crash page below does the same with a data address and lets
  // Reload lead to the start page.
  nav.back_url = "javascript:alert(1)";
  const auto nav_html = render_page(nav, texts::language_for({}));
  EXPECT_THAT(nav_html, Not(HasSubstr("javascript:")));
  EXPECT_THAT(nav_html, HasSubstr(">Start page</a>"));
  auto crash = content(Reason::Crashed, false, "data:text/html,x");
  EXPECT_THAT(render_page(crash, texts::language_for({})),
              HasSubstr("href=\"https://app.example/kelmora/\">Reload</a>"));
}

// --- The controller on the recording backend -----------------------------------

class Forward final : public test::IdleWebViewEvents {
 public:
  // Null until the fixture has built the controller, so the view must not report a termination
  // before then.
  RecoveryController* controller = nullptr;
  // Closes the circle between view and controller: the controller acts on the view, and a web
  // process that ends is reported back here with its reason.
  void web_process_terminated(TerminationReason reason) override { controller->terminated(reason); }
};

// A loopback address, so a failure here is not reported as Offline even without a network. The
// test about the network coming back uses a remote address for that reason.
constexpr const char* kStart = "http://127.0.0.1:4321/start";

class Recovery : public ::testing::Test {
 protected:
  // The view needs its event receiver at construction and the receiver needs the controller, which
  // is why the receiver's pointer is filled in last.
  Recovery() {
    platform::WebViewAttributes a;
    a.label = "main";
    a.url = kStart;
    view = std::make_unique<platform::fake::FakeWebView>(platform, 1, a, forward);
    RecoveryController::Settings s;
    s.start_url = kStart;
    s.product = "KELMORA";
    s.service = "Drevanta";
    // Both clocks read the fixture's fields when they are called, so a test moves time by changing
    // the field, even after the controller has been built.
    s.now = [this] { return now; };
    s.wall_now = [this] { return wall_now; };
    controller = std::make_unique<RecoveryController>(platform, s);
    controller->attach(view.get());
    forward.controller = controller.get();
  }
  // The platform's log also holds other entries. Those for a page of the shell's own read "page",
  // the view's label and the address the page stands for, and they come out in the order they were
  // shown.
  std::vector<std::string> pages() const {
    std::vector<std::string> out;
    for (const auto& entry : platform.log)
      if (entry.starts_with("page ")) out.push_back(entry);
    return out;
  }
  // The engine showing our page: it commits at the failed address.
  void page_shown() { controller->committed(view->current_url()); }

  // Members are destroyed in reverse order: the controller goes before the view it points to, and
  // the view before the event receiver and the platform it was given. Keep this order when adding
  // members.
  platform::fake::FakePlatform platform;
  Forward forward;
  std::unique_ptr<platform::fake::FakeWebView> view;
  std::unique_ptr<RecoveryController> controller;
  // Time for the crash counter, standing still unless a test advances it. Timers do not follow it;
  // they run when a test fires them.
  Clock::time_point now{};
  std::chrono::system_clock::time_point wall_now{};
};

TEST_F(Recovery, UnreachableStartPageIsRetriedWithBackoffUntilItLoads) {
  controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
  EXPECT_EQ(pages(), std::vector<std::string>{std::string("page main ") + kStart});
  EXPECT_THAT(view->page_html, HasSubstr("Drevanta cannot be reached"));
  page_shown();
  for (auto expected : {1s, 2s, 4s}) {
    // Exactly one retry may be waiting at a time. A second one would load the start page twice for
    // a single failure.
    ASSERT_EQ(platform.timers.size(), 1u);
    EXPECT_EQ(platform.fire_next_timer(), std::chrono::milliseconds(expected));
    EXPECT_EQ(view->loads.back(), kStart);
    // The retry fails in turn, which has to schedule the next one with twice the delay.
    controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
    page_shown();
  }
  // It answers: the page's own document commits and nothing more is owed.
  controller->committed(kStart);
  controller->finished();
  // The third failed retry had left another one waiting, so this shows that the commit cancels it.
  // Otherwise it would reload a page that already works.
  EXPECT_TRUE(platform.timers.empty());
  // With the count back at zero, the next outage starts again at one second.
  EXPECT_EQ(controller->retry_attempts(), 0u);
}

// A retry that fails again (the shell's own or the person's Retry, which
// loads the start address again) shows when it was tried; the first failure
// does not.
TEST_F(Recovery, AStartPageThatFailsAgainSaysWhenItWasTried) {
  // The page shows the time of day, so this test needs the wall clock as well; the other clock
  // stays where it is.
  wall_now = std::chrono::system_clock::now();
  const std::string when = time_of_day(wall_now);
  ASSERT_EQ(when.size(), 8u) << when;
  controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
  EXPECT_THAT(view->page_html, Not(HasSubstr("Tried again")));
  // The paragraph itself must be missing, not merely its text, so that no empty line is left on
  // the first page.
  EXPECT_THAT(view->page_html, Not(HasSubstr("class=\"tried\"")));
  // The person's Retry, before the shell's first.
  page_shown();
  // No timer has fired here. That the start address fails again after its failure page was shown
  // is enough to count as another try.
  controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
  EXPECT_THAT(view->page_html, HasSubstr("Tried again at " + when + "."));
  // The shell's own.
  page_shown();
  platform.fire_next_timer();
  controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
  EXPECT_THAT(view->page_html, HasSubstr("<p class=\"tried\" role=\"status\">Tried again at " + when + ".</p>"));
  // Later, a Retry of the person's: a new time.
  page_shown();
  // A little over a minute, so that the text differs from the earlier one in its minutes and the
  // old time cannot match.
  wall_now += std::chrono::seconds(61);
  // Emptied so that the match below can come from nothing but a page shown by the next call.
  view->page_html.clear();
  controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
  EXPECT_THAT(view->page_html, HasSubstr("Tried again at " + time_of_day(wall_now) + "."));
}

TEST_F(Recovery, AFailedAddressTooLongToTakeShowsNothingOnceAPageWasShown) {
  auto too_long = failure_of("", LoadErrorKind::Unreachable, "Could not connect");
  too_long.address_too_long = true;
  // Before anything was shown: the start page's own page, retried there.
  controller->failed(too_long);
  // The failure carries no address of its own, so the page is shown for the start address and the
  // retry goes there as well.
  EXPECT_EQ(pages(), std::vector<std::string>{std::string("page main ") + kStart});
  page_shown();
  ASSERT_TRUE(controller->retry_pending());
  EXPECT_EQ(platform.fire_next_timer(), std::chrono::milliseconds(1s));
  EXPECT_EQ(view->loads.back(), kStart);
  controller->committed(kStart);
  // Afterwards the page stays as it is.
  controller->failed(too_long);
  // The log keeps growing, so the single entry is still the page from the first failure.
  EXPECT_EQ(pages().size(), 1u);
  EXPECT_FALSE(controller->retry_pending());
}

TEST_F(Recovery, TheNetworkComingBackRetriesAtOnce) {
  controller->network_changed(false);
  // Nothing has been shown yet, so this counts as a failure of the start page although the address
  // is a different one, and that is what makes a retry pending.
  controller->failed(failure_of("https://app.example/", LoadErrorKind::HostNotFound, "Error resolving"));
  EXPECT_THAT(view->page_html, HasSubstr("You are offline"));
  page_shown();
  ASSERT_TRUE(controller->retry_pending());
  // Counted after the page was shown, so that the difference is the load caused by the network's
  // return.
  const auto loads = view->loads.size();
  controller->network_changed(true);
  EXPECT_EQ(view->loads.size(), loads + 1);
  // The early retry replaces the waiting one; if both ran, the page would be loaded a second time.
  EXPECT_FALSE(controller->retry_pending());
}

TEST_F(Recovery, CancelledAndUnshowableLoadsShowNothing) {
  // A page has to be there first: while nothing is shown, a load that cannot be shown may bring up
  // the shell's page, as the table for decide_failure has it.
  controller->committed(kStart);
  controller->failed(failure_of("https://other.example/", LoadErrorKind::Cancelled, "Load request cancelled"));
  controller->failed(failure_of("mailto:a@example.org", LoadErrorKind::CannotShow, "The URL can't be shown"));
  controller->failed(failure_of("zzz-unknown:x", LoadErrorKind::CannotShow, "Unsupported URI scheme"));
  EXPECT_TRUE(pages().empty());
  EXPECT_TRUE(platform.timers.empty());
}

TEST_F(Recovery, AnotherDocumentCommittingInsteadOfOurPageEndsTheRetries) {
  controller->failed(failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect"));
  ASSERT_TRUE(controller->retry_pending());
  // Our page never commits: the person went somewhere else first.
  controller->committed("http://127.0.0.1:4321/elsewhere");
  // A retry still waiting would take the person away from the page they went to.
  EXPECT_FALSE(controller->retry_pending());
  controller->failed(failure_of("http://127.0.0.1:9/away", LoadErrorKind::Unreachable, "Could not connect"));
  // The commit that ended the retries is also remembered as the place Back leads to.
  EXPECT_THAT(view->page_html, HasSubstr("href=\"http://127.0.0.1:4321/elsewhere\">Back</a>"));
}

TEST_F(Recovery, FailedNavigationOffersTheWayBack) {
  controller->committed("http://127.0.0.1:4321/start/inbox");
  controller->failed(failure_of("http://127.0.0.1:9/away", LoadErrorKind::Unreachable, "Could not connect"));
  EXPECT_THAT(view->page_html, HasSubstr("href=\"http://127.0.0.1:4321/start/inbox\">Back</a>"));
  EXPECT_THAT(view->page_html, HasSubstr(std::string("href=\"") + kStart + "\">Start page</a>"));
  // A failed navigation is not retried by itself; the timers belong to the start page.
  EXPECT_TRUE(platform.timers.empty());
  // Where the person was, as the history shows it, after moves within the
  // page's own document.
  controller->committed("http://127.0.0.1:4321/start/inbox");
  // The last argument is the address the history shows. When given, it goes before the last
  // committed one, since moves within a document change the address without a commit.
  controller->failed(failure_of("http://127.0.0.1:9/away", LoadErrorKind::Unreachable, "Could not connect",
                                "http://127.0.0.1:4321/start/inbox?open=7"));
  EXPECT_THAT(view->page_html, HasSubstr("href=\"http://127.0.0.1:4321/start/inbox?open=7\">Back</a>"));
}

TEST_F(Recovery, CrashLoopEndsOnTheThirdTerminationWithinAMinute) {
  controller->committed(kStart);
  LogCapture logs;
  for (int i = 0; i < 2; ++i) {
    controller->terminated(TerminationReason::Crashed);
    // Each reload succeeds, commit and finish included, and the crashes still add up: a page that
    // loads and then crashes again must not clear the count.
    controller->committed(kStart);
    controller->finished();
    now += 10s;
  }
  EXPECT_EQ(view->reloads, 2);
  EXPECT_TRUE(pages().empty());
  // The clock stands at 20 s by now, after crashes at 0 and 10 s, so this is the third within a
  // minute.
  controller->terminated(TerminationReason::Crashed);
  EXPECT_EQ(view->reloads, 2);
  ASSERT_EQ(pages().size(), 1u);
  EXPECT_THAT(view->page_html, HasSubstr("This page stopped working"));
  EXPECT_THAT(view->page_html, HasSubstr(std::string("href=\"") + kStart + "\">Reload</a>"));
  EXPECT_TRUE(logs.has(log::Level::Warning, "web process crashed"));
  EXPECT_TRUE(logs.has(log::Level::Debug, "webview reloaded"));
}

TEST_F(Recovery, MemoryLimitShowsItsPageWithoutReloading) {
  controller->committed(kStart);
  LogCapture logs;
  controller->terminated(TerminationReason::MemoryLimit);
  EXPECT_EQ(view->reloads, 0);
  EXPECT_THAT(view->page_html, HasSubstr("This page used too much memory"));
  EXPECT_TRUE(logs.has(log::Level::Warning, "web process exceeded its memory limit"));
}

TEST_F(Recovery, AReloadIsLoggedWithItsOutcomeOnly) {
  controller->committed(kStart);
  LogCapture logs;
  controller->terminated(TerminationReason::Crashed);
  // The reload has started, but its outcome is not known yet.
  EXPECT_FALSE(logs.has(log::Level::Debug, "webview reloaded"));
  controller->failed(
      failure_of(kStart, LoadErrorKind::Unreachable, "Could not connect to 127.0.0.1: Connection refused"));
  EXPECT_TRUE(
      logs.has(log::Level::Error, "failed to reload webview: Could not connect to 127.0.0.1: Connection refused"));
  page_shown();
  controller->finished();  // the finish of our own page is no reload
  // If the finish of the failure page counted, the same reload would be logged as failed and then
  // as done.
  EXPECT_FALSE(logs.has(log::Level::Debug, "webview reloaded"));
}

TEST_F(Recovery, HangAsksAndGoesAwayWhenThePageRecovers) {
  controller->committed(kStart);
  controller->responsiveness_changed(false);
  ASSERT_TRUE(view->dialog);
  EXPECT_EQ(view->dialog->title, "KELMORA is not responding");
  EXPECT_EQ(view->dialog->wait, "Wait");
  EXPECT_EQ(view->dialog->reload, "Reload");
  controller->responsiveness_changed(true);
  // The question is withdrawn without an answer once the page responds again.
  EXPECT_FALSE(view->dialog);

  // Wait: asked again later while it still hangs, not once it answers.
  controller->responsiveness_changed(false);
  view->answer_dialog(platform::UnresponsiveChoice::Wait);
  EXPECT_FALSE(view->dialog);
  // Wait leaves one timer behind, and that timer is what brings the question back while the page
  // still hangs.
  ASSERT_EQ(platform.timers.size(), 1u);
  platform.fire_next_timer();
  ASSERT_TRUE(view->dialog);

  // Reload ends the web process, which counts as a termination.
  view->answer_dialog(platform::UnresponsiveChoice::Reload);
  EXPECT_EQ(view->reloads, 1);
  EXPECT_FALSE(view->dialog);
  // Reloading must not leave a timer that would ask about a page that has been replaced.
  EXPECT_TRUE(platform.timers.empty());
}

// The person's own choice to reload a hanging page is no crash: after two
// crashes it still reloads, and only a third crash brings the crash page.
TEST_F(Recovery, ReloadFromTheDialogDoesNotCountTowardsTheCrashLimit) {
  controller->committed(kStart);
  controller->terminated(TerminationReason::Crashed);
  // The clock is not advanced in this test, so all terminations fall at the same moment and the
  // one-minute window excludes none.
  controller->terminated(TerminationReason::Crashed);
  controller->responsiveness_changed(false);
  view->answer_dialog(platform::UnresponsiveChoice::Reload);
  // Two reloads after the crashes and one from the dialog. Had the dialog's counted as a crash, it
  // would have been the third and the number would have stayed at two.
  EXPECT_EQ(view->reloads, 3);
  EXPECT_THAT(view->page_html, Not(HasSubstr("This page stopped working")));
  controller->terminated(TerminationReason::Crashed);
  EXPECT_EQ(view->reloads, 3);
  EXPECT_THAT(view->page_html, HasSubstr("This page stopped working"));
}

}  // namespace
}  // namespace kelmora::shell::recovery
