#pragma once

class service;

// In a process started with "--tun-enabled": the first time the version gate allows use and a connection
// is pending, get the TUN helper (the system asks), switch TUN mode on and resume it; never again in this
// process. A refused prompt drops the pending connection. The handler is queued,
// so it never runs inside the gate's own code, and it goes away with `connectionService`.
void armPendingConnectionResume(service* connectionService);
