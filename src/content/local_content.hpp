#pragma once
// The handler of the local content scheme "shell": serves the AssetTable under
// the origin shell://localhost, with a fallback chain that ends at
// /index.html, a content type chosen from the bytes and the path, and, when a
// content-security policy is configured, that policy extended with the nonces
// and hashes of the page's own inline blocks.
//
// Thread rules: respond() and resolve() are const and may run on any thread,
// concurrently. handle() may be called from any thread; it returns at once
// and answers on a worker of the pool. The AssetTable and the WorkerPool must
// outlive the handler; the pool must be shut down before the table goes (the
// embedded table lives until exit). The handler itself may be destroyed while
// its tasks are still queued: they hold their own share of its state.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "content/asset_table.hpp"
#include "platform/scheme.hpp"
#include "support/result.hpp"
#include "support/worker_pool.hpp"

namespace kelmora::content {

// The result of resolving a request path.
struct Asset {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> policy_header;  // only for HTML, only with a configured policy
};

// The path of a request URI: cut at the first "?" or "#"; the rest after the
// characters of config::kLocalOrigin when the URI begins with them; otherwise
// empty (any other host is served as the empty path).
std::string request_path(std::string_view uri);

// The origin text of a start address: "null" for a data: address, one without
// a host, or one that does not parse; otherwise scheme "://" host, followed by
// ":" port when the address names a port other than the scheme's default.
std::string window_origin(std::string_view start_address);

// A fresh nonce: 64 random bits from the operating system, in decimal.
Expected<std::string> make_nonce();

// Sees the request and may change a found response before it is sent.
using ResponseHook = std::function<void(const platform::SchemeRequest&, platform::SchemeResponse&)>;

class LocalContentHandler {
 public:
  LocalContentHandler(const AssetTable& assets, const config::SecuritySettings& security, std::string window_origin,
                      support::WorkerPool& pool, ResponseHook hook = {});

  // Resolves `path` (as request_path() gives it) through the fallback chain.
  // Error: "asset not found: " + the resolved path.
  Expected<Asset> resolve(std::string_view path) const;

  // The complete response to a request for `uri`, with no response hook.
  platform::SchemeResponse respond(std::string_view uri) const;

  // Starts answering `request` on the worker pool and returns. The responder
  // is called exactly once (also when the pool no longer takes tasks: then
  // the answer is produced on the calling thread).
  void handle(platform::SchemeRequest request, std::shared_ptr<platform::SchemeResponder> responder) const;

  // Answers a request that is not served, at once: status 500, `message` as
  // plain text (e.g. one too large to be read).
  void refuse(std::string message, platform::SchemeResponder& responder) const;

  const std::string& origin() const;

 private:
  struct State;
  std::shared_ptr<const State> m_state;
  support::WorkerPool* m_pool;
};

}  // namespace kelmora::content
