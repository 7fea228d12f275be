/*
 * Decides whether a page may run a command, judging by where the page came from and which window
 * and webview hold it. The request URL is first classed as local or remote. That class then goes
 * through the denied table and after it the allowed table, and the grants that fit are handed
 * back, with an empty optional meaning refusal.
 */
#include "bridge/authority.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace kelmora::bridge {

bool can_be_relative_to(const url::Url& base, const url::Url& url) {
  return !base.has_opaque_path() && base.scheme == url.scheme && base.username == url.username &&
         base.password == url.password && base.host == url.host && base.port == url.port;
}

OriginClass classify_origin(const url::Url& request_url) {
  if (request_url.scheme == "shell" && request_url.host && *request_url.host == "localhost")
    return OriginClass::local();
  // The content base: the application's content is a folder, not a URL.
  if (const auto base = url::parse(config::kLocalOrigin); base && can_be_relative_to(*base, request_url))
    return OriginClass::local();
  // The URL travels with the class so that origin_matches can test it against a remote grant's
  // pattern.
  return OriginClass::remote(request_url);
}

// Patterns are shell globs: `main-*` matches `main-2` but neither `main` nor `Main-2`. An fnmatch
// error counts as no match.
bool label_matches(const std::string& pattern, const std::string& label) {
  // fnmatch stops at the first NUL; a value with one inside cannot be a label.
  if (pattern.find('\0') != std::string::npos || label.find('\0') != std::string::npos) return false;
  // No flags: labels are not paths, so `*` spans "/" and a leading "." is
  // ordinary; matching is case-sensitive and covers the whole label.
  return ::fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
}

namespace {

// A local grant looks only at the class, whereas a remote grant needs a URL that its pattern
// accepts.
bool origin_matches(const ResolvedGrant& grant, const OriginClass& origin) {
  if (std::holds_alternative<ResolvedGrant::Local>(grant.origin)) return origin.is_local();
  const url::Url* request_url = origin.remote_url();
  return request_url && std::get<ResolvedGrant::Remote>(grant.origin).url.test(*request_url);
}

// An empty pattern list matches no label.
bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return label_matches(pattern, text); });
}

}  // namespace

CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, GrantTable grants)
    : m_catalogue(std::move(catalogue)),
      m_allowed(std::make_move_iterator(grants.allowedCommands.begin()),
                std::make_move_iterator(grants.allowedCommands.end())),
      m_denied(std::make_move_iterator(grants.deniedCommands.begin()),
               std::make_move_iterator(grants.deniedCommands.end())),
      m_command_scopes(std::move(grants.commandScopes)),
      m_global_scopes(std::move(grants.globalScopes)),
      m_has_app_acl(grants.has_app_acl) {
  // Reads the member, since `grants.commandScopes` has been moved from by now.
  for (const auto& [id, scope] : m_command_scopes) m_scope_cache.emplace(id, std::nullopt);
}

std::optional<std::vector<ResolvedGrant>> CommandAuthority::Locked::resolve_access(std::string_view command,
                                                                                   std::string_view window_label,
                                                                                   std::string_view webview_label,
                                                                                   const OriginClass& origin) const {
  const CommandAuthority& a = m_authority;
  // A denial needs only the origin: the labels play no part in it.
  if (const auto denied = a.m_denied.find(command); denied != a.m_denied.end()) {
    // One fitting denial refuses the command, whatever the allowed table holds.
    for (const ResolvedGrant& grant : denied->second)
      if (origin_matches(grant, origin)) return std::nullopt;
  }
  const auto allowed = a.m_allowed.find(command);
  // A command without an allowed entry is refused.
  if (allowed == a.m_allowed.end()) return std::nullopt;
  std::vector<ResolvedGrant> applying;
  for (const ResolvedGrant& grant : allowed->second) {
    if (!origin_matches(grant, origin)) continue;
    // Either label is enough: a grant listing webview `main` applies there whatever the window is
    // called.
    if (any_label_matches(grant.webviews, webview_label) || any_label_matches(grant.windows, window_label))
      applying.push_back(grant);
  }
  // A returned list therefore holds at least one grant.
  if (applying.empty()) return std::nullopt;
  return applying;
}

bool CommandAuthority::Locked::has_app_acl() const { return m_authority.m_has_app_acl; }

}  // namespace kelmora::bridge
