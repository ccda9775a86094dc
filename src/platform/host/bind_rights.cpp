/*
 * Compares a port with the host's unprivileged limit, then falls back on root and the effective
 * capability set.
 */
#include "platform/host/bind_rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace platform::host {

int UnprivilegedPortStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  // Stands when the file cannot be opened, since the extraction then leaves it untouched.
  int start = 1024;
  in >> start;
  return start;
}

bool MayListenOn(std::uint16_t port) {
  if (port >= UnprivilegedPortStart() || ::geteuid() == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  // Capability 10 is bit 10 of word 0.
  return (data[CAP_NET_BIND_SERVICE / 32].effective & (1U << (CAP_NET_BIND_SERVICE % 32))) != 0;
}

}  // namespace platform::host
