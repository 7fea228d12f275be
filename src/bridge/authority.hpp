#pragma once
// Where a page request comes from, and which grants let it run a command.
//
// Thread rule: classify_origin is a pure function. CommandAuthority may be used
// from any thread; its one lock is held only while grants are looked up and
// `has_app_acl` is read, through a `Locked` view, never while a handler runs.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/permissions.hpp"
#include "config/app_config.hpp"
#include "support/url.hpp"

namespace kelmora::bridge {

class OriginClass {
 public:
  struct Local {};
  struct Remote {
    url::Url url;
  };

  static OriginClass local() { return OriginClass(Local{}); }
  static OriginClass remote(url::Url url) { return OriginClass(Remote{std::move(url)}); }

  bool is_local() const { return std::holds_alternative<Local>(m_value); }
  // The request URL of a remote origin; nullptr for a local one.
  const url::Url* remote_url() const {
    const auto* remote = std::get_if<Remote>(&m_value);
    return remote ? &remote->url : nullptr;
  }

 private:
  explicit OriginClass(std::variant<Local, Remote> value) : m_value(std::move(value)) {}
  std::variant<Local, Remote> m_value;
};

// Local when the URL is on the shell's own content origin: the scheme is
// "shell" and the host "localhost" (as parsed: the scheme is folded to lower
// case, an opaque host keeps its case), or the URL can be written relative to
// the content base "shell://localhost". The application registers no content
// scheme of its own. Everything else is Remote, carrying the URL.
OriginClass classify_origin(const url::Url& request_url);

// Whether `url` can be written as a reference relative to `base`: same scheme,
// credentials, host and port, and a base that is not an opaque-path URL.
bool can_be_relative_to(const url::Url& base, const url::Url& url);

// Shell-style glob over a whole label: `*` any run (including "/" and a
// leading "."), `?` one character, `[...]` a class, "\" escapes; case matters.
bool label_matches(const std::string& pattern, const std::string& label);

class CommandAuthority {
 public:
  CommandAuthority(PermissionCatalogue catalogue, GrantTable grants);

  CommandAuthority(const CommandAuthority&) = delete;
  CommandAuthority& operator=(const CommandAuthority&) = delete;

  // The authority with its lock held for the life of this object.
  class Locked {
   public:
    // Deny before allow: any denying grant that matches the origin refuses;
    // otherwise the allowing grants that match the origin and the web view or
    // the window label, in table order; nullopt for no access.
    std::optional<std::vector<ResolvedGrant>> resolve_access(std::string_view command, std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const OriginClass& origin) const;
    bool has_app_acl() const;

   private:
    friend class CommandAuthority;
    explicit Locked(const CommandAuthority& authority) : m_authority(authority), m_lock(authority.m_mutex) {}
    const CommandAuthority& m_authority;
    std::unique_lock<std::mutex> m_lock;
  };

  Locked lock() const { return Locked(*this); }

  // Read-only after construction; nothing consults it at run time.
  const PermissionCatalogue& catalogue() const { return m_catalogue; }

 private:
  mutable std::mutex m_mutex;
  PermissionCatalogue m_catalogue;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> m_allowed;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> m_denied;
  std::map<std::uint64_t, ScopeGrant> m_command_scopes;
  std::map<std::string, ScopeGrant> m_global_scopes;
  // Resolved scope values per scope id, filled on first use; one empty entry
  // per key of the command scopes.
  std::map<std::uint64_t, std::optional<std::vector<ScopeValue>>> m_scope_cache;
  bool m_has_app_acl = false;
};

}  // namespace kelmora::bridge
