#include "shell/notifications.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/desktop_texts.hpp"
#include "shell/site_name.hpp"
#include "shell/texts.hpp"
#include "support/data_file.hpp"
#include "support/fatal.hpp"
#include "support/strings.hpp"
#include "support/url.hpp"

namespace kelmora::shell::notifications {
namespace {

constexpr std::string_view kFileKind = "kelmora notification permissions";
constexpr int kFileVersion = 1;

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte that
// cannot start one; to_valid_utf8 has already replaced those).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string plain_text(std::string_view text, std::size_t max_chars, bool keep_lines) {
  const std::string valid = url::to_valid_utf8(text);
  std::string out;
  out.reserve(std::min(valid.size(), max_chars * 4));
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t n = std::min(sequence_length(lead), valid.size() - i);
    if (chars == max_chars) {
      // One character short of the limit, so that the ellipsis fits.
      while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
      if (!out.empty()) out.pop_back();
      out += "…";
      return out;
    }
    if (n == 1 && (lead < 0x20 || lead == 0x7F)) {
      out += (lead == '\n' && keep_lines) ? '\n' : ' ';
    } else {
      out.append(valid, i, n);
    }
    ++chars;
    i += n;
  }
  return out;
}

std::string escape_markup(std::string_view text) { return strings::escape_markup(text); }

bool is_web_origin(const std::string& origin) {
  // Internationalised hosts too, in the ASCII form the engine gives them.
  auto u = parse_site(origin);
  return u && (u->scheme == "http" || u->scheme == "https") && u->origin() == origin;
}

// --- PermissionStore ----------------------------------------------------------

PermissionStore::PermissionStore(std::optional<std::string> folder, std::string program)
    : m_folder(std::move(folder)), m_program(std::move(program)) {
  load();
}

std::optional<bool> PermissionStore::answer(const std::string& origin) const {
  auto it = m_answers.find(origin);
  if (it == m_answers.end()) return std::nullopt;
  return it->second;
}

void PermissionStore::set(const std::string& origin, bool allowed) {
  m_answers[origin] = allowed;
  save();
}

platform::NotificationPermissions PermissionStore::permissions() const {
  platform::NotificationPermissions p;
  for (const auto& [origin, allowed] : m_answers) (allowed ? p.allowed : p.denied).push_back(origin);
  return p;
}

void PermissionStore::load() {
  if (!m_folder) return;
  const std::string path = *m_folder + "/" + std::string(kFileName);
  auto ignore = [&](std::string_view why) {
    m_answers.clear();
    write_to_stderr(data_file::ignoring_line(m_program, path, why));
  };
  auto file = data_file::read(*m_folder, kFileName, kMaxFileBytes);
  if (file.state == data_file::Contents::State::Missing) return;  // nothing kept yet
  if (file.state == data_file::Contents::State::Refused) return ignore(file.problem);
  const std::string& text = file.bytes;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return ignore("the file is damaged");
  if (!json.is_object() || json.value("kind", nlohmann::json()) != kFileKind ||
      json.value("version", nlohmann::json()) != kFileVersion)
    return ignore("the file is not one of this program's notification permissions");
  const auto origins = json.find("origins");
  if (origins == json.end() || !origins->is_object()) return ignore("the file is damaged");
  for (const auto& [origin, answer] : origins->items()) {
    if (!is_web_origin(origin) || !answer.is_string() || (answer != "allow" && answer != "deny"))
      return ignore("the file is damaged");
    m_answers[origin] = answer == "allow";
  }
}

void PermissionStore::save() {
  if (!m_folder) return;
  nlohmann::json origins = nlohmann::json::object();
  for (const auto& [origin, allowed] : m_answers) origins[origin] = allowed ? "allow" : "deny";
  const std::string text =
      nlohmann::json{{"kind", kFileKind}, {"version", kFileVersion}, {"origins", origins}}.dump(2) + "\n";
  const std::string path = *m_folder + "/" + std::string(kFileName);
  std::string temp = path + ".XXXXXX";
  auto fail = [&](const char* what) {
    if (m_write_failure_told) return;
    m_write_failure_told = true;
    write_to_stderr(m_program + ": cannot keep the notification answers in " + path + ": " + what +
                    " (they hold until the program ends)\n");
  };
  // The folder may not exist yet when no page has stored anything.
  ::mkdir(m_folder->c_str(), 0700);
  // Nothing planted in the folder redirects the write: mkostemp makes a new
  // file (O_EXCL, so a link at the temporary name fails it rather than
  // being followed) and rename replaces the name itself, whatever stood
  // there (a link is replaced, not followed; a directory fails it).
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = ok ? errno : saved_errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
}

// --- FloodGate ------------------------------------------------------------------

bool FloodGate::admit() {
  const auto now = m_now();
  if (m_last) {
    const double refilled = std::chrono::duration<double>(now - *m_last) / kRefill;
    m_tokens = std::min<double>(kBurst, m_tokens + std::max(0.0, refilled));
  }
  m_last = now;
  if (m_tokens < 1) return false;
  m_tokens -= 1;
  return true;
}

// --- NotificationService ------------------------------------------------------

NotificationService::NotificationService(platform::Platform& platform, Settings settings)
    : m_platform(platform), m_settings(std::move(settings)), m_gate(m_settings.now) {}

NotificationService::~NotificationService() { *m_alive = false; }

PermissionStore& NotificationService::store(const std::optional<std::string>& folder) {
  for (auto& s : m_stores)
    if (s->folder() == folder) return *s;
  m_stores.push_back(std::make_unique<PermissionStore>(folder, m_settings.program));
  return *m_stores.back();
}

platform::NotificationPermissions NotificationService::permissions_for(const std::optional<std::string>& folder) {
  return store(folder).permissions();
}

void NotificationService::permission_requested(const View& view, const std::string& origin, bool other_origin_frame,
                                               std::function<void(platform::PermissionAnswer)> answer) {
  // A frame of another site may not ask in the name of the window's site,
  // and only web sites are asked about.
  if (other_origin_frame || !is_web_origin(origin) || !view.native) {
    answer(platform::PermissionAnswer::Deny);
    return;
  }
  if (auto kept = store(view.folder).answer(origin)) {
    answer(*kept ? platform::PermissionAnswer::Allow : platform::PermissionAnswer::Deny);
    return;
  }
  // One question at a time: a request made while it is open shares its
  // answer; a request of another site (the page moved on) decides nothing.
  if (auto open = m_questions.find(view.label); open != m_questions.end()) {
    if (open->second.origin == origin) {
      open->second.waiting.push_back(std::move(answer));
    } else {
      answer(platform::PermissionAnswer::Undecided);
    }
    return;
  }
  Question& q = m_questions[view.label];
  q.native = view.native;
  q.origin = origin;
  q.folder = view.folder;
  q.waiting.push_back(std::move(answer));
  view.native->ask_notification_permission(
      notification_question(texts::language_for(m_platform.languages()), origin),
      [this, label = view.label, alive = std::weak_ptr<bool>(m_alive)](platform::PermissionAnswer a) {
        if (auto f = alive.lock(); f && *f) answered(label, a);
      });
}

void NotificationService::answered(const std::string& label, platform::PermissionAnswer answer) {
  auto it = m_questions.find(label);
  if (it == m_questions.end()) return;
  Question q = std::move(it->second);
  m_questions.erase(it);
  auto& s = store(q.folder);
  auto permissions = s.permissions();
  if (answer != platform::PermissionAnswer::Undecided) {
    s.set(q.origin, answer == platform::PermissionAnswer::Allow);
    permissions = s.permissions();
  } else {
    // Nothing is kept. The engine takes every answer it hands a page as
    // final for as long as its web process lives, and has only granted or
    // denied: for the rest of this run the site reads "denied" everywhere
    // (the permissions query too), and it may ask again.
    permissions.denied.push_back(q.origin);
  }
  // The engine learns the answer before the page does, so that the page's
  // Notification.permission already says it.
  if (q.native) q.native->set_notification_permissions(permissions);
  for (auto& waiting : q.waiting) waiting(answer);
}

std::deque<NotificationService::Shown>::iterator NotificationService::find(const std::string& label, std::uint64_t id) {
  return std::find_if(m_shown.begin(), m_shown.end(), [&](const Shown& s) { return s.label == label && s.id == id; });
}

void NotificationService::withdraw(const std::deque<Shown>::iterator& it, bool tell_page) {
  Shown s = *it;
  m_shown.erase(it);
  if (!s.native) return;
  s.native->withdraw_notification(s.key);
  if (tell_page) s.native->close_page_notification(s.id);
}

bool NotificationService::requested(const View& view, const platform::PageNotification& n) {
  if (!view.native) return true;
  // Taken in every case: what is not shown here is shown nowhere, and the
  // page hears that it closed.
  const bool granted = is_web_origin(n.origin) && store(view.folder).answer(n.origin) == true;
  if (!granted || !m_gate.admit()) {
    view.native->close_page_notification(n.id);
    return true;
  }
  std::string key;
  if (n.tag.empty()) {
    key = "n" + std::to_string(m_next_key++);
  } else {
    // The same tag of the same site in the same web view: the same key, so
    // the new one takes the old one's place on the desktop.
    std::ostringstream hex;
    hex << std::hex << std::hash<std::string>{}(view.label + '\n' + n.origin + '\n' + n.tag);
    key = "t" + hex.str();
    auto same = std::find_if(m_shown.begin(), m_shown.end(), [&](const Shown& s) { return s.key == key; });
    if (same != m_shown.end()) m_shown.erase(same);
  }
  if (m_shown.size() >= FloodGate::kMaxShown) withdraw(m_shown.begin(), true);

  platform::DesktopNotification d;
  d.key = key;
  d.page_id = n.id;
  d.title = plain_text(n.title, kMaxTitleChars, false);
  d.body = plain_text(n.body, kMaxBodyChars, true);
  d.body_markup = escape_markup(d.body);
  view.native->show_notification(d);
  m_shown.push_back(Shown{key, view.label, n.id, view.native});

  if (view.window && std::find(m_focused.begin(), m_focused.end(), view.window) == m_focused.end() &&
      std::find(m_asking.begin(), m_asking.end(), view.window) == m_asking.end()) {
    view.window->set_attention(true);
    m_asking.push_back(view.window);
  }
  return true;
}

void NotificationService::closed(const View& view, std::uint64_t id) {
  if (auto it = find(view.label, id); it != m_shown.end()) withdraw(it, false);
}

void NotificationService::clicked(const View& view, std::uint64_t id) {
  auto it = find(view.label, id);
  if (it == m_shown.end() || !view.native) return;
  // The desktop took it away when it was clicked.
  m_shown.erase(it);
  m_platform.activate();
  view.native->focus();
  if (view.window) window_focused(view.window, true);
  view.native->click_page_notification(id);
}

void NotificationService::window_focused(platform::NativeWindow* window, bool focused) {
  std::erase(m_focused, window);
  if (!focused) return;
  m_focused.push_back(window);
  if (std::find(m_asking.begin(), m_asking.end(), window) != m_asking.end()) {
    std::erase(m_asking, window);
    window->set_attention(false);
  }
}

void NotificationService::window_gone(platform::NativeWindow* window) {
  std::erase(m_focused, window);
  std::erase(m_asking, window);
}

void NotificationService::view_gone(const std::string& label) {
  if (auto it = m_questions.find(label); it != m_questions.end()) {
    auto waiting = std::move(it->second.waiting);
    m_questions.erase(it);
    for (auto& w : waiting) w(platform::PermissionAnswer::Undecided);
  }
  std::erase_if(m_shown, [&](const Shown& s) { return s.label == label; });
}

}  // namespace kelmora::shell::notifications
