#pragma once
// Whether this process may listen on a TCP port: the host keeps the ports
// below a limit to root and to programs given the binding capability.

#include <cstdint>

namespace platform::host {

// The lowest port anyone may listen on (net.ipv4.ip_unprivileged_port_start).
int UnprivilegedPortStart();
// Whether this process may listen on `port`: root's, or held by the binding
// capability. True when the host does not say.
bool MayListenOn(std::uint16_t port);

}  // namespace platform::host
