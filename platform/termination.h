// SIGINT and SIGTERM as something an event loop can watch: after WatchTermination() the two
// signals no longer end the process; each one that arrives makes TerminationFd() readable (one
// byte per signal). The program reads the byte and ends itself the orderly way. SIGUSR1 comes the
// same way: a request the program answers as it sees fit (Ostrelle writes screenshots).
#pragma once

namespace plat {

// Installs the handlers (once per process; later calls answer the same descriptor). -1 when the
// pipe cannot be made (the signals then keep their default action).
int WatchTermination();

// Takes one waiting signal number off the descriptor; 0 when none waits.
int TakeTerminationSignal();

} // namespace plat
