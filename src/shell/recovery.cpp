#include "shell/recovery.hpp"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "shell_page_sources.hpp"
#include "support/log.hpp"
#include "support/strings.hpp"
#include "support/url.hpp"

namespace kelmora::shell::recovery {

std::chrono::milliseconds retry_delay(unsigned attempt) {
  constexpr std::chrono::milliseconds first{1000}, longest{60000};
  if (attempt >= 6) return longest;  // 64 s and beyond
  return std::min<std::chrono::milliseconds>(first * (1 << attempt), longest);
}

CrashCounter::Verdict CrashCounter::record(platform::TerminationReason reason, Clock::time_point now) {
  // The shell ended the process itself (the person chose Reload when the
  // page hung): no crash, and no step toward giving up.
  if (reason == platform::TerminationReason::Requested) return Verdict::Reload;
  while (!m_recent.empty() && now - m_recent.front() >= kWindow) m_recent.pop_front();
  m_recent.push_back(now);
  if (reason == platform::TerminationReason::MemoryLimit) return Verdict::GiveUp;
  return m_recent.size() >= kLimit ? Verdict::GiveUp : Verdict::Reload;
}

namespace {

using texts::Text;

bool is_web(const std::optional<url::Url>& u) { return u && (u->scheme == "http" || u->scheme == "https"); }

// An address that may become a link of the shell's page, normalized.
std::optional<std::string> linkable(const std::string& address) {
  if (address.size() > kMaxLinkBytes) return std::nullopt;
  auto u = url::parse(address);
  if (!u || !(is_web(u) || u->scheme == "shell")) return std::nullopt;
  return u->href();
}

std::string escape_html(std::string_view text) { return strings::escape_markup(text); }

// Fills the page's own template ("{{heading}}" and the like); the texts put
// into it are filled by the catalogue's filler.
std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

const char* describe(platform::TerminationReason reason) {
  switch (reason) {
    case platform::TerminationReason::Crashed: return "crashed";
    case platform::TerminationReason::MemoryLimit: return "exceeded its memory limit";
    case platform::TerminationReason::Requested: return "was ended by the shell";
  }
  return "ended";
}

}  // namespace

bool same_document(const std::string& a, const std::string& b) {
  auto ua = url::parse(a), ub = url::parse(b);
  if (!ua || !ub) return a == b;
  ua->fragment.reset();
  ub->fragment.reset();
  return ua->href() == ub->href();
}

FailureDecision decide_failure(const FailureFacts& facts) {
  using Action = FailureDecision::Action;
  const auto& f = facts.failure;
  if (f.kind == platform::LoadErrorKind::Cancelled) return {Action::Ignore};
  // An address too long to be taken leaves the current page as it is; before
  // anything was shown, the start page is what failed and is retried.
  if (f.address_too_long || f.url.size() > kMaxAddressBytes) {
    if (!facts.nothing_shown_yet) return {Action::KeepPage};
    FailureDecision d{Action::ShowPage};
    d.start_page = true;
    d.reason = f.kind == platform::LoadErrorKind::Tls ? Reason::Tls
               : facts.network_available              ? Reason::Unreachable
                                                      : Reason::Offline;
    return d;
  }
  // What the engine cannot show at all (mailto:, an unknown scheme, a
  // download) leaves the current page as it is, as does anything that is
  // not a web address.
  // Before anything was shown there is no page to keep: a web address that
  // cannot be shown gets the shell's page like any other failed start.
  const auto address = url::parse(f.url);
  if (!is_web(address)) return {Action::KeepPage};
  if (f.kind == platform::LoadErrorKind::CannotShow && !facts.nothing_shown_yet) return {Action::KeepPage};
  FailureDecision d{Action::ShowPage};
  d.start_page = facts.nothing_shown_yet || same_document(f.url, facts.start_url);
  // This computer itself is reachable without a network.
  const std::string host = address->hostname();
  const bool loopback = host == "localhost" || host.starts_with("127.") || host == "[::1]";
  if (f.kind == platform::LoadErrorKind::Tls)
    d.reason = Reason::Tls;
  else if (!facts.network_available && !loopback)
    d.reason = Reason::Offline;
  else
    d.reason = Reason::Unreachable;
  return d;
}

std::string render_page(const PageContent& c, const texts::Language& t) {
  std::string heading, body;
  switch (c.reason) {
    case Reason::Offline:
      heading = t[Text::OfflineTitle];
      body = c.start_page ? t[Text::OfflineBody] : t[Text::FailedBody];
      break;
    case Reason::Unreachable:
      heading = c.start_page ? t[Text::UnreachableTitle] : t[Text::FailedTitle];
      body = c.start_page ? t[Text::UnreachableBody] : t[Text::FailedBody];
      break;
    case Reason::Tls:
      heading = t[Text::TlsTitle];
      body = c.start_page ? t[Text::TlsBody] : t[Text::FailedBody];
      break;
    case Reason::Crashed:
      heading = t[Text::CrashedTitle];
      body = t[Text::CrashedBody];
      break;
    case Reason::MemoryLimit:
      heading = t[Text::MemoryTitle];
      body = t[Text::MemoryBody];
      break;
  }
  heading = texts::fill(heading, {{"service", c.service}});

  std::string actions;
  auto button = [&](const std::optional<std::string>& href, std::string_view label, bool primary) {
    if (!href) return;
    actions += std::string("<a class=\"button") + (primary ? " primary" : "") + "\" href=\"" + escape_html(*href) +
               "\">" + escape_html(label) + "</a>";
  };
  const bool crash = c.reason == Reason::Crashed || c.reason == Reason::MemoryLimit;
  if (crash) {
    button(linkable(c.retry_url) ? linkable(c.retry_url) : linkable(c.start_url), t[Text::Reload], true);
  } else if (c.start_page) {
    // The start page's address with a fragment too long for a link: the
    // start address is the same document.
    const bool long_retry = c.retry_url.size() > kMaxLinkBytes;
    button(long_retry ? linkable(c.start_url) : linkable(c.retry_url), t[Text::Retry], true);
  } else {
    if (c.back_url) button(linkable(*c.back_url), t[Text::Back], true);
    button(linkable(c.start_url), t[Text::StartPage], !c.back_url || !linkable(*c.back_url));
  }

  std::string html(pages::recovery_page);
  // Values first, then the lists of links, so that no text can bring in a
  // placeholder of its own.
  html = replace_all(std::move(html), "{{actions}}", "\x01");
  html = replace_all(std::move(html), "{{tried}}", "\x02");
  html = replace_all(std::move(html), "{{lang}}", escape_html(t.tag));
  html = replace_all(std::move(html), "{{title}}", escape_html(c.product));
  html = replace_all(std::move(html), "{{heading}}", escape_html(heading));
  html = replace_all(std::move(html), "{{body}}", escape_html(body));
  const std::string tried = c.tried_at.empty()
                                ? std::string()
                                : "<p class=\"tried\" role=\"status\">" +
                                      escape_html(t.fill(Text::TriedAgain, {{"time", c.tried_at}})) + "</p>";
  html = replace_all(std::move(html), "\x02", tried);
  return replace_all(std::move(html), "\x01", actions);
}

std::string time_of_day(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return {};
  char text[16];
  const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return std::string(text, length);
}

platform::UnresponsiveDialog unresponsive_dialog(const texts::Language& t, const std::string& product) {
  return {t.fill(Text::HangTitle, {{"product", product}}), std::string(t[Text::HangBody]), std::string(t[Text::Wait]),
          std::string(t[Text::Reload])};
}

// --- RecoveryController ---------------------------------------------------------

RecoveryController::RecoveryController(platform::Platform& platform, Settings settings)
    : m_platform(platform), m_settings(std::move(settings)) {}

RecoveryController::~RecoveryController() {
  *m_alive = false;
  cancel_retry();
  cancel_ask_again();
}

const texts::Language& RecoveryController::language() const { return texts::language_for(m_platform.languages()); }

void RecoveryController::terminated(platform::TerminationReason reason) {
  log::warning(std::string("web process ") + describe(reason));
  // The process that did not answer is gone; so is the question about it.
  cancel_ask_again();
  m_responsive = true;
  if (m_dialog_shown && m_view) m_view->close_unresponsive_dialog();
  m_dialog_shown = false;
  m_reload_pending = false;
  if (!m_view) return;

  if (m_crashes.record(reason, m_settings.now()) == CrashCounter::Verdict::GiveUp) {
    cancel_retry();
    std::string here = m_own_page_shown && !m_failed_url.empty() ? m_failed_url : m_view->current_url();
    if (!linkable(here)) here = m_last_page.empty() ? m_settings.start_url : m_last_page;
    show(reason == platform::TerminationReason::MemoryLimit ? Reason::MemoryLimit : Reason::Crashed, false, here);
    return;
  }
  if (m_own_page_shown && !m_failed_url.empty()) {
    // The start page was being retried: try it again rather than our page.
    retry_now();
    return;
  }
  m_reload_pending = true;
  m_view->reload();
}

void RecoveryController::committed(const std::string& url) {
  const bool ours = m_own_page_pending && same_document(url, m_own_page_url);
  m_own_page_pending = false;
  if (ours) {
    m_own_page_shown = true;
    return;
  }
  m_own_page_shown = false;
  m_any_committed = true;
  m_last_page = url;
  // A document of the page's own is there: no retry is owed any more.
  cancel_retry();
  m_failed_url.clear();
  m_attempt = 0;
}

void RecoveryController::finished() {
  if (!m_reload_pending) return;
  m_reload_pending = false;
  log::debug("webview reloaded");
}

void RecoveryController::failed(const platform::LoadFailure& failure) {
  if (m_reload_pending && failure.kind != platform::LoadErrorKind::Cancelled) {
    m_reload_pending = false;
    log::error("failed to reload webview: " + failure.message);
  }
  const auto d = decide_failure({failure, m_settings.start_url, !m_any_committed, m_network_available});
  if (d.action != FailureDecision::Action::ShowPage) return;
  // An address too long to be taken stands for the start page (decide_failure).
  const bool too_long = failure.address_too_long || failure.url.size() > kMaxAddressBytes;
  const std::string& url = too_long ? m_settings.start_url : failure.url;
  if (d.start_page) {
    m_failed_url = url;
  } else {
    cancel_retry();
    m_failed_url.clear();
  }
  // Where the person was: the history entry shown, which follows the page's
  // own same-document navigations too; unless that is a page of ours.
  if (!d.start_page && !m_own_page_shown && !failure.shown_url.empty()) m_last_page = failure.shown_url;
  // The start page failed again after a retry (the shell's own, or the
  // person's Retry on the page shown for it): the page says when.
  const bool tried_again = m_attempt > 0 || m_own_page_shown;
  m_tried_at = d.start_page && tried_again ? time_of_day(m_settings.wall_now()) : std::string();
  show(d.reason, d.start_page, url);
  if (d.start_page) schedule_retry();
}

void RecoveryController::show(Reason reason, bool start_page, const std::string& url) {
  if (!m_view) return;
  PageContent c;
  c.reason = reason;
  c.start_page = start_page;
  c.product = m_settings.product;
  c.service = m_settings.service;
  c.retry_url = url;
  if (!start_page && !m_last_page.empty() && !same_document(m_last_page, url)) c.back_url = m_last_page;
  c.start_url = m_settings.start_url;
  c.tried_at = start_page ? m_tried_at : std::string();
  m_own_page_pending = true;
  m_own_page_url = url;
  m_view->show_page(render_page(c, language()), url);
}

void RecoveryController::schedule_retry() {
  cancel_retry();
  m_retry_timer = m_platform.start_timer(retry_delay(m_attempt), [this, alive = std::weak_ptr<bool>(m_alive)] {
    if (auto a = alive.lock(); !a || !*a) return;
    m_retry_timer = 0;
    retry_now();
  });
}

void RecoveryController::retry_now() {
  cancel_retry();
  if (!m_view || m_failed_url.empty()) return;
  ++m_attempt;
  m_view->load_url(m_failed_url);
}

void RecoveryController::cancel_retry() {
  if (m_retry_timer) m_platform.cancel_timer(m_retry_timer);
  m_retry_timer = 0;
}

void RecoveryController::network_changed(bool available) {
  m_network_available = available;
  // Waiting for the start page: try at once when the network comes back
  // (or changes, as when another network is joined).
  if (available && m_retry_timer) retry_now();
}

void RecoveryController::responsiveness_changed(bool responsive) {
  m_responsive = responsive;
  if (!responsive) {
    if (!m_dialog_shown && !m_ask_timer) ask();
    return;
  }
  cancel_ask_again();
  if (m_dialog_shown && m_view) m_view->close_unresponsive_dialog();
  m_dialog_shown = false;
}

void RecoveryController::ask() {
  if (!m_view) return;
  m_dialog_shown = true;
  m_view->show_unresponsive_dialog(unresponsive_dialog(language(), m_settings.product),
                                   [this, alive = std::weak_ptr<bool>(m_alive)](platform::UnresponsiveChoice choice) {
                                     if (auto a = alive.lock(); !a || !*a) return;
                                     m_dialog_shown = false;
                                     if (choice == platform::UnresponsiveChoice::Reload) {
                                       if (m_view) m_view->terminate_web_process();
                                       return;
                                     }
                                     // Asked again later if the page still does not answer by then.
                                     cancel_ask_again();
                                     m_ask_timer = m_platform.start_timer(m_settings.ask_again, [this, alive] {
                                       if (auto a2 = alive.lock(); !a2 || !*a2) return;
                                       m_ask_timer = 0;
                                       if (!m_responsive && !m_dialog_shown) ask();
                                     });
                                   });
}

void RecoveryController::cancel_ask_again() {
  if (m_ask_timer) m_platform.cancel_timer(m_ask_timer);
  m_ask_timer = 0;
}

}  // namespace kelmora::shell::recovery
