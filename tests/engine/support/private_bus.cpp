/*
 * Starts a dbus-daemon on a temporary configuration file, reads its address from its output, then
 * deletes the file.
 */
#include "engine/support/private_bus.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kelmora::test {
namespace {

// A session bus that lets every client own and call anything, and has no
// service directories.
std::string write_config() {
  // A writable array, because mkstemp fills in the X's in place.
  char path[] = "/tmp/kelmora-bus-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const std::string text = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // A short write counts as failure and yields an empty path.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written ? std::string(path) : std::string();
}

}  // namespace

PrivateBus::PrivateBus()
    : m_config(write_config()),
      m_daemon({"/usr/bin/dbus-daemon", "--config-file=" + m_config, "--nofork", "--print-address=1"}) {
  // The newline shows that the address has been printed in full; a partial line would give a wrong
  // address.
  wait_until([&] { return m_daemon.stdout_text().find('\n') != std::string::npos; });
  const std::string out = m_daemon.stdout_text();
  // Without a newline, find gives npos and the whole output is taken, empty if nothing was
  // printed.
  m_address = out.substr(0, out.find('\n'));
  // The daemon has read its configuration.
  if (!m_config.empty()) std::remove(m_config.c_str());
}

}  // namespace kelmora::test
