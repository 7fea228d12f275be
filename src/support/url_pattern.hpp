#pragma once
// URL patterns for remote-origin grants: a pattern such as
// "https://*.example.com/app/*" or "https://example.com/:section/*" is compiled
// once and then tested against parsed URLs, component by component (protocol,
// username, password, hostname, port, pathname, search, hash), each component
// matched whole.
//
// What a component pattern may hold:
// - literal text, with "\" escaping the next character;
// - `*`, any run of characters (also empty, also across "/" and ".");
// - `:name`, a named group: one or more characters up to the component's
//   delimiter ("/" in the pathname, "." in the hostname; no delimiter elsewhere).
//
// The pattern text is the full-URL string form: "<protocol>://<host>[:<port>]"
// followed by an optional pathname, "?search" and "#hash". Components that are
// not written follow these rules:
// - username and password are always wildcards (credentials cannot be written);
// - the port is the scheme's default unless written (":*" allows any port), so
//   a grant never widens to another port by omission;
// - a component before the last one written is empty (the pathname is "/" for
//   the special schemes), a component after it is a wildcard: "https://a.b/x"
//   accepts any search and hash, "https://a.b/x#y" only the empty search.
//
// Out of scope, and refused at compile time so that no pattern ever matches
// more than its author wrote: regular-expression groups "(...)", group
// modifiers ("?", "+", "*" after a group), "{...}" groups, unescaped "+" or "?"
// inside a component, credentials ("user@"), relative patterns and patterns
// without "//" after the protocol, non-ASCII text, and names of groups written
// with non-ASCII characters.
//
// Values are immutable after compile(); safe to share between threads.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/url.hpp"

namespace kelmora::url {

class UrlPattern {
 public:
  // One compiled component: a sequence of literal runs and wildcards.
  struct Part {
    enum class Kind { Literal, Segment, Any };
    Kind kind = Kind::Literal;
    std::string text;  // Literal: the text; Segment: the group's name
    bool operator==(const Part&) const = default;
  };
  struct Component {
    std::vector<Part> parts;
    char delimiter = '\0';  // what a named group stops at ('\0': nothing)
    bool matches(std::string_view input) const;
    bool operator==(const Component&) const = default;
  };

  // Compiles the string form described above; an error names what is wrong.
  static Expected<UrlPattern> compile(std::string_view pattern);

  // Whether every component of `url` matches.
  bool test(const Url& url) const;

  const std::string& text() const { return m_text; }

 private:
  UrlPattern() = default;

  std::string m_text;
  Component m_protocol, m_username, m_password, m_hostname, m_port, m_pathname, m_search, m_hash;
};

}  // namespace kelmora::url
