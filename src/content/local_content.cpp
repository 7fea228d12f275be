/*
 * Turns a request URI into a complete scheme response. A request goes from handle() into a pool
 * job, then through answer(), respond() and resolve(), which walks the candidate keys of the asset
 * table. For an HTML asset under a configured policy, the nonces put into the page and the sources
 * written into the policy header come from one pass, because the two must match. The settings sit
 * in a State that is const once built and held by shared pointer, so concurrent requests and
 * queued jobs can read it without a lock.
 */
#include "content/local_content.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "content/file_type.hpp"
#include "support/log.hpp"
#include "support/strings.hpp"
#include "support/url.hpp"

namespace kelmora::content {

namespace {

constexpr std::string_view kScriptNoncePlaceholder = "__SHELL_SCRIPT_NONCE__";
constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Table keys begin with a slash. A candidate that still has one is kept as it is: the path
// "//a.js" reaches here as "/a.js" and is not given a second slash.
std::string absolute_key(std::string_view candidate) {
  if (!candidate.empty() && candidate.front() == '/') return std::string(candidate);
  // Appended, not "/" + string: GCC 12's optimiser warns (-Wrestrict) on the
  // latter in a release build, wrongly.
  std::string key;
  key.reserve(candidate.size() + 1);
  key += '/';
  key += candidate;
  return key;
}

// A policy as ordered directives, so a policy given as text keeps its order
// when it is written out again.
using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A directive map is copied in its own order; text is split at ";" and then at white space.
// "img-src a b; ; font-src c" gives two directives, the blank one being skipped. A repeated name
// stays a separate entry.
Directives parse_policy(const config::Csp& csp) {
  Directives out;
  if (const auto* map = std::get_if<config::CspDirectives>(&csp)) {
    for (const auto& [name, sources] : *map) out.emplace_back(name, sources);
    return out;
  }
  std::string_view text = std::get<std::string>(csp);
  while (!text.empty()) {
    const std::size_t semicolon = text.find(';');
    std::string_view directive = text.substr(0, semicolon);
    // Without the npos case the loop would not end: npos + 1 wraps to 0, so the last directive
    // would be read again and again.
    text = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);

    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < directive.size()) {
      while (i < directive.size() && is_policy_space(directive[i])) ++i;
      const std::size_t start = i;
      while (i < directive.size() && !is_policy_space(directive[i])) ++i;
      // After trailing white space the scan stops with start == i, and no empty token may be
      // added.
      if (i > start) tokens.emplace_back(directive.substr(start, i - start));
    }
    if (tokens.empty()) continue;
    std::string name = std::move(tokens.front());
    // The name was the first token; what remains is its sources. A directive without sources keeps
    // an empty list, and write_policy() then writes the bare name.
    tokens.erase(tokens.begin());
    out.emplace_back(std::move(name), std::move(tokens));
  }
  return out;
}

std::string write_policy(const Directives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

// Directive names compare case-insensitively, as the engine reads them.
void add_sources(Directives& directives, std::string_view name, std::vector<std::string> sources) {
  // With nothing to add, the policy must stay as configured: a new script-src with an empty list
  // would match no source and block scripts that default-src may allow.
  if (sources.empty()) return;
  for (auto& [existing, list] : directives) {
    if (!strings::iequals(existing, name)) continue;
    for (auto& source : sources) list.push_back(std::move(source));
    return;
  }
  directives.emplace_back(std::string(name), std::move(sources));
}

// Replaces every occurrence of `placeholder` with its own fresh nonce and
// returns the matching 'nonce-...' sources.
Expected<std::vector<std::string>> replace_nonces(std::string& html, std::string_view placeholder) {
  // Two placeholders in a page become two different nonces and two sources. If a nonce cannot be
  // made, `html` may already be partly rewritten, so the caller must discard it.
  std::vector<std::string> sources;
  std::size_t at = html.find(placeholder);
  while (at != std::string::npos) {
    auto nonce = make_nonce();
    if (!nonce) return nonce.error();
    html.replace(at, placeholder.size(), *nonce);
    sources.push_back("'nonce-" + *nonce + "'");
    // The search resumes behind the inserted nonce, whose length differs from the placeholder's.
    at = html.find(placeholder, at + nonce->size());
  }
  return sources;
}

// Carries the allow-origin header as well, so that a page of that origin can read the message of a
// failed fetch. Every failure has status 500, a missing asset included.
platform::SchemeResponse failed_response(const std::string& origin, std::string message) {
  platform::SchemeResponse response;
  response.status = 500;
  response.headers = {{"content-type", "text/plain"}, {"Access-Control-Allow-Origin", origin}};
  response.body = std::move(message);
  return response;
}

}  // namespace

struct LocalContentHandler::State {
  // Borrowed from the caller, unlike the settings below, which are the State's own copies.
  const AssetTable* assets = nullptr;
  std::optional<config::Csp> csp;
  std::variant<bool, std::vector<std::string>> disable_csp_modification;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::string origin;
  ResponseHook hook;

  // A bool answers for every directive at once; a list bars just the names in it, whatever their
  // letter case.
  bool modification_barred(std::string_view directive) const {
    if (const auto* all = std::get_if<bool>(&disable_csp_modification)) return *all;
    for (const auto& name : std::get<std::vector<std::string>>(disable_csp_modification))
      if (strings::iequals(name, directive)) return true;
    return false;
  }

  // Rewrites `html` in place and returns the policy that fits it, so the header is valid only for
  // these very bytes. `csp` must be set. `key` is the table key that served the page, not the
  // requested path, since the page's hashes are looked up by it.
  Expected<std::string> extend_policy(std::string& html, std::string_view key) const {
    Directives directives = parse_policy(*csp);
    std::vector<std::string> script_hashes, style_hashes;
    auto collect = [&](const CspHash& hash) {
      (hash.kind == CspHash::Kind::Script ? script_hashes : style_hashes).push_back(hash.source);
    };
    for (const auto& hash : assets->global_hashes()) collect(hash);
    for (const auto& hash : assets->html_hashes(key)) collect(hash);

    struct Target {
      std::string_view directive;
      std::string_view placeholder;
      std::vector<std::string>& hashes;
    };
    for (const Target& target : {Target{"script-src", kScriptNoncePlaceholder, script_hashes},
                                 Target{"style-src", kStyleNoncePlaceholder, style_hashes}}) {
      // Skipping comes before the replacement, so for a barred directive the page keeps its
      // placeholders and the policy gains neither nonces nor hashes.
      if (modification_barred(target.directive)) continue;
      auto sources = replace_nonces(html, target.placeholder);
      if (!sources) return sources.error();
      // The hashes can be moved out although `target` is const: the member is a reference to the
      // local vector, and each vector is used by one target.
      for (auto& hash : target.hashes) sources->push_back(std::move(hash));
      add_sources(directives, target.directive, std::move(*sources));
    }
    return write_policy(directives);
  }

  // "/docs/a%20b/" loses its last slash, is decoded to "/docs/a b" and then tried as "/docs/a b",
  // "/docs/a b.html", "/docs/a b/index.html" and "/index.html". The path "/" becomes empty and so
  // "index.html".
  Expected<Asset> resolve(std::string_view path) const {
    // Done before decoding, so an encoded slash at the end remains part of the name.
    if (ends_with(path, "/")) path.remove_suffix(1);
    std::string p = url::to_valid_utf8(url::percent_decode(path));
    if (p.empty())
      p = "index.html";
    else if (p.front() == '/')
      p.erase(0, 1);

    // The order is the precedence: an exact key wins over the page of the same name. As the last
    // candidate is fixed, an unknown path is answered with the index page and status 200, and the
    // lookup fails only when that page is absent too.
    const std::array<std::string, 4> candidates = {absolute_key(p), absolute_key(p + ".html"),
                                                   absolute_key(p + "/index.html"), "/index.html"};
    std::optional<std::string> bytes;
    const std::string* matched = nullptr;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) log::debug("asset " + p + " not found; fallback to " + candidates[i]);
      bytes = assets->get(candidates[i]);
      if (bytes) {
        matched = &candidates[i];
        break;
      }
    }
    if (!matched) {
      std::string message = "asset not found: " + p;
      log::error(message);
      return Error("AssetNotFound", std::move(message));
    }

    Asset asset;
    if (ends_with(*matched, ".html")) {
      // Converted before the policy step, so the placeholders are replaced in the text that is
      // sent. Assets under other keys keep their bytes unchanged.
      asset.bytes = url::to_valid_utf8(*bytes);
      if (csp) {
        auto policy = extend_policy(asset.bytes, *matched);
        // Without a nonce the whole request fails; the half-rewritten page is dropped.
        if (!policy) return policy.error();
        asset.policy_header = std::move(*policy);
      }
    } else {
      asset.bytes = std::move(*bytes);
    }
    // The type follows the requested path, not the key that served it.
    asset.content_type = std::string(choose_content_type(asset.bytes, p));
    return asset;
  }

  platform::SchemeResponse respond(std::string_view uri) const {
    auto asset = resolve(request_path(uri));
    if (!asset) return failed_response(origin, asset.error().message);

    platform::SchemeResponse response;
    response.status = 200;
    response.headers = extra_headers;
    // Appended behind the configured headers, not merged with them.
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.headers.emplace_back("content-type", std::move(asset->content_type));
    if (asset->policy_header)
      response.headers.emplace_back("Content-Security-Policy", std::move(*asset->policy_header));
    response.body = std::move(asset->bytes);
    return response;
  }

  // Never throws: whatever goes wrong becomes the failed response, so the
  // responder is always called.
  platform::SchemeResponse answer(const platform::SchemeRequest& request) const {
    try {
      auto response = respond(request.uri);
      // The hook runs on the thread that produces the answer, possibly for several requests at
      // once. If it throws, the response found is discarded and a failed one is sent.
      if (response.status == 200 && hook) hook(request, response);
      return response;
    } catch (const std::exception& e) {
      return failed_response(origin, e.what());
    } catch (...) {
      return failed_response(origin, "internal error");
    }
  }
};

std::string request_path(std::string_view uri) {
  // Without "?" or "#" the position is npos and the whole URI is kept. The local origin followed
  // by "/a.js?v=1#top" gives "/a.js".
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.substr(0, config::kLocalOrigin.size()) != config::kLocalOrigin) return {};
  return std::string(uri.substr(config::kLocalOrigin.size()));
}

std::string window_origin(std::string_view start_address) {
  const auto parsed = url::parse(start_address);
  if (!parsed || parsed->scheme == "data" || !parsed->host || parsed->host->empty()) return "null";
  std::string out = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  return out;
}

Expected<std::string> make_nonce() {
  std::uint64_t value = 0;
  // The result is at most 20 digits, which need no escaping in an HTML attribute or in a policy.
  if (getentropy(&value, sizeof value) != 0)
    return Error("Entropy", std::string("cannot read random bytes: ") + std::strerror(errno));
  return std::to_string(value);
}

LocalContentHandler::LocalContentHandler(const AssetTable& assets, const config::SecuritySettings& security,
                                         std::string window_origin, support::WorkerPool& pool, ResponseHook hook)
    : m_pool(&pool) {
  auto state = std::make_shared<State>();
  state->assets = &assets;
  state->csp = security.csp;
  state->disable_csp_modification = security.disableCspModification;
  if (security.headers) state->extra_headers = *security.headers;
  state->origin = std::move(window_origin);
  state->hook = std::move(hook);
  // Filled while still mutable, then kept as a pointer to const; nothing may change it once jobs
  // share it.
  m_state = std::move(state);
}

Expected<Asset> LocalContentHandler::resolve(std::string_view path) const { return m_state->resolve(path); }

platform::SchemeResponse LocalContentHandler::respond(std::string_view uri) const { return m_state->respond(uri); }

// Answers on the calling thread, using neither the pool nor the response hook.
void LocalContentHandler::refuse(std::string message, platform::SchemeResponder& responder) const {
  responder.respond(failed_response(m_state->origin, std::move(message)));
}

const std::string& LocalContentHandler::origin() const { return m_state->origin; }

void LocalContentHandler::handle(platform::SchemeRequest request,
                                 std::shared_ptr<platform::SchemeResponder> responder) const {
  // Owns or shares all that run() needs and holds no pointer to the handler, which may be gone by
  // then.
  struct Job {
    std::shared_ptr<const State> state;
    platform::SchemeRequest request;
    std::shared_ptr<platform::SchemeResponder> responder;
    void run() const { responder->respond(state->answer(request)); }
  };
  // Shared, so that the request and the responder are still there for the call below when post()
  // refuses the task; moved into the lambda, they would be lost with it.
  auto job = std::make_shared<const Job>(Job{m_state, std::move(request), std::move(responder)});
  if (!m_pool->post([job] { job->run(); })) job->run();
}

}  // namespace kelmora::content
