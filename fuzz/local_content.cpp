// Requests to the local content scheme "shell": the request path, its
// percent-decoding and the fallback chain, for the embedded table and for a
// table with a content-security policy, nonce placeholders and damaged data.
//
// Input: the request URI.

#include <brotli/encode.h>

#include <string>

#include "content/local_content.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

using namespace kelmora;

// The size variable serves both ways: the encoder reads it as the capacity of the buffer and
// overwrites it with the compressed length, so the final resize cuts off the unused tail.
std::string brotli(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// One worker thread shared by both handlers. Each handler's initializer calls this, so the pool is
// complete before either handler and, as statics are destroyed in reverse order, outlives them
// both.
support::WorkerPool& pool() {
  static support::WorkerPool workers(1);
  return workers;
}

// Built on the first input and reused for later ones. The settings are static too, so they live at
// least as long as the handler.
const content::LocalContentHandler& embedded_handler() {
  static const config::SecuritySettings security;
  static const content::LocalContentHandler handler(content::embedded_assets(), security, "https://example.test",
                                                    pool());
  return handler;
}

// The entries vary what a reply has to cope with: placeholders in attributes, two placeholders
// back to back under an upper-case tag, a page without any, and non-HTML data. "/damaged.js"
// bypasses brotli(), so its bytes are stored as written.
const content::LocalContentHandler& policy_handler() {
  static const content::AssetTable table(
      content::AssetTable::Assets{
          {"/index.html", brotli("<!doctype html><script nonce=\"__SHELL_SCRIPT_NONCE__\"></script>"
                                 "<style nonce=\"__SHELL_STYLE_NONCE__\"></style>")},
          {"/a/index.html", brotli("<html><body>a</body></html>")},
          {"/page.html", brotli("<HTML>__SHELL_SCRIPT_NONCE____SHELL_SCRIPT_NONCE__")},
          {"/image.svg", brotli("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")},
          {"/data.bin", brotli(std::string("\x89PNG\r\n\x1a\n", 8))},
          {"/damaged.js", "\x1b\x03\x00\xf8\xff"},
          {"/\xEF\xBF\xBD.txt", brotli("replacement")},
      },
      {content::CspHash{content::CspHash::Kind::Script, "'sha256-abc'"}},
      content::AssetTable::HtmlHashes{{"/index.html", {{content::CspHash::Kind::Style, "'sha256-def'"}}}});
  static const config::SecuritySettings security = [] {
    config::SecuritySettings settings;
    settings.csp = config::CspDirectives{{"default-src", {"'self'"}}, {"script-src", {"'self'"}}};
    settings.headers = std::vector<std::pair<std::string, std::string>>{{"X-Extra", "1"}};
    return settings;
  }();
  // The origin differs from the embedded handler's, which is why check_response takes the expected
  // one as a parameter.
  static const content::LocalContentHandler handler(table, security, "null", pool());
  return handler;
}

void check_response(const platform::SchemeResponse& response, const std::string& origin) {
  fuzz::check(response.status == 200 || response.status == 500, "an undocumented status");
  bool allow_origin = false;
  bool content_type = false;
  for (const auto& [name, value] : response.headers) {
    // Assigned, not accumulated: if the header occurs twice, the last value decides.
    if (name == "Access-Control-Allow-Origin") allow_origin = value == origin;
    if (name == "content-type") content_type = !value.empty();
  }
  fuzz::check(allow_origin, "a response without the window origin");
  fuzz::check(content_type, "a response without a content type");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (response.status == 500)
    fuzz::check(response.body.rfind("asset not found: ", 0) == 0, "a failure with another text", response.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri = fuzz::as_text(data, size);

  const std::string path = content::request_path(uri);
  const std::string_view before_query = uri.substr(0, uri.find_first_of("?#"));
  // The size comparison must come first: with a longer path the unsigned subtraction would wrap
  // and substr would throw.
  fuzz::check(before_query.size() >= path.size() && before_query.substr(before_query.size() - path.size()) == path,
              "a request path that is not the tail of the address");

  // The embedded table ends every chain at its one page.
  const auto embedded = embedded_handler().respond(uri);
  check_response(embedded, embedded_handler().origin());
  fuzz::check(embedded.status == 200, "the embedded page not served");

  // Status 200 is not demanded here, since this table may also answer 500.
  check_response(policy_handler().respond(uri), policy_handler().origin());
  return 0;
}
