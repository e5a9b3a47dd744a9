#pragma once

class service;

// In a process started by the elevated relaunch: the first time the version gate allows use, switch
// TUN mode on and resume the pending connection; never again in this process. The handler is queued,
// so it never runs inside the gate's own code, and it goes away with `connectionService`.
void armPendingConnectionResume(service* connectionService);
