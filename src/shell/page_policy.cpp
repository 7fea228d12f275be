#include "shell/page_policy.hpp"

#include <array>
#include <string_view>

#include "shell/site_name.hpp"

namespace kelmora::shell::policy {
namespace {

using platform::PermissionKind;

// The camera and microphone question in one language. "{origin}" stands
// for the origin that asks, "{what}" for the devices it names.
struct MediaTexts {
  std::string_view lang;
  std::string_view title, heading, message, allow, deny;
  std::string_view screen, camera_and_microphone, camera, microphone;
};

constexpr std::array<MediaTexts, 4> kMediaTexts = {{
    {"en", "Camera and microphone", "Allow {origin} to use {what}?",
     "The page at {origin} asks to use {what}. Nothing is shared unless you allow it.", "_Allow", "_Deny",
     "your screen", "your camera and microphone", "your camera", "your microphone"},
    {"de", "Kamera und Mikrofon", "{origin} erlauben, {what} zu verwenden?",
     "Die Seite {origin} möchte {what} verwenden. Nichts wird geteilt, solange Sie es nicht erlauben.", "_Erlauben",
     "_Ablehnen", "Ihren Bildschirm", "Ihre Kamera und Ihr Mikrofon", "Ihre Kamera", "Ihr Mikrofon"},
    {"fr", "Caméra et micro", "Autoriser {origin} à utiliser {what} ?",
     "La page {origin} demande à utiliser {what}. Rien n’est partagé sans votre accord.", "_Autoriser", "_Refuser",
     "votre écran", "votre caméra et votre micro", "votre caméra", "votre micro"},
    {"es", "Cámara y micrófono", "¿Permitir que {origin} use {what}?",
     "La página {origin} pide usar {what}. No se comparte nada a menos que lo permita.", "_Permitir", "_Denegar",
     "su pantalla", "su cámara y su micrófono", "su cámara", "su micrófono"},
}};

const MediaTexts& media_texts(const std::string& lang) {
  for (const auto& texts : kMediaTexts)
    if (texts.lang == lang) return texts;
  return kMediaTexts.front();
}

std::string fill(std::string_view pattern, const std::string& origin, std::string_view what) {
  std::string out;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at).starts_with("{origin}")) {
      out += origin;
      at += 8;
    } else if (pattern.substr(at).starts_with("{what}")) {
      out += what;
      at += 6;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

bool works_here(platform::ContextMenuItem item) {
  return item != platform::ContextMenuItem::OpenInNewWindow && item != platform::ContextMenuItem::Download;
}

}  // namespace

platform::Verdict navigation(const std::string&) { return platform::Verdict::Allow; }

platform::Verdict new_window() { return platform::Verdict::Refuse; }

platform::Verdict response(const platform::ResponseDescription& response) {
  return response.attachment || !response.type_supported ? platform::Verdict::Refuse : platform::Verdict::Allow;
}

platform::Verdict download() { return platform::Verdict::Refuse; }

platform::PermissionDecision permission(const platform::PermissionRequest& request, const std::string& lang) {
  const MediaTexts& t = media_texts(lang);
  std::string_view what;
  switch (request.kind) {
    case PermissionKind::Screen: what = t.screen; break;
    case PermissionKind::CameraAndMicrophone: what = t.camera_and_microphone; break;
    case PermissionKind::Camera: what = t.camera; break;
    case PermissionKind::Microphone: what = t.microphone; break;
    case PermissionKind::Other: return {};
  }
  platform::PermissionQuestion question;
  question.title = t.title;
  // Named as in every question of the shell: bounded, its end always shown.
  const std::string site = site_name(request.origin);
  question.heading = fill(t.heading, site, what);
  question.message = fill(t.message, site, what);
  question.allow = t.allow;
  question.deny = t.deny;
  return {std::move(question)};
}

std::vector<bool> context_menu(const std::vector<platform::ContextMenuItem>& items) {
  std::vector<bool> keep(items.size(), false);
  // The last item kept so far, if it is a separator: dropped again when
  // nothing follows it.
  std::size_t trailing_separator = items.size();
  bool previous_was_separator = true;  // nothing above the first item
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!works_here(items[i])) continue;
    const bool separator = items[i] == platform::ContextMenuItem::Separator;
    if (separator && previous_was_separator) continue;
    keep[i] = true;
    previous_was_separator = separator;
    trailing_separator = separator ? i : items.size();
  }
  if (trailing_separator < items.size()) keep[trailing_separator] = false;
  return keep;
}

}  // namespace kelmora::shell::policy
