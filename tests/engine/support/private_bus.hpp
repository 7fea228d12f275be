#pragma once
// A session bus of the test's own, as dbus-run-session gives a command: a
// dbus-daemon child that activates no service (nothing of the machine's own
// desktop starts on it), ended with the object.

#include <string>

#include "engine/support/harness.hpp"

namespace kelmora::test {

class PrivateBus {
 public:
  PrivateBus();
  // The address to put in DBUS_SESSION_BUS_ADDRESS; empty if the daemon did
  // not start.
  const std::string& address() const { return m_address; }

 private:
  std::string m_config;
  ChildProcess m_daemon;
  std::string m_address;
};

}  // namespace kelmora::test
