#pragma once
// What the bridge needs to know of the live web views: which exist, and how to
// run a script in one. The shell implements it over its web view table.

#include <string>
#include <vector>

#include "bridge/invoke.hpp"

namespace kelmora::bridge {

class PageDirectory {
 public:
  virtual ~PageDirectory() = default;
  // The web views that exist now, with their windows' labels. Any thread.
  virtual std::vector<PageRef> pages() const = 0;
  // Evaluates `script` in whatever page the web view shows when it runs.
  // Any thread; dropped without a report when the web view is gone.
  virtual void evaluate(const std::string& webview_label, std::string script) = 0;
};

}  // namespace kelmora::bridge
