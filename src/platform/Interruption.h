// What the program does when a signal would end it (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGXCPU, SIGALRM, SIGUSR1 and every other signal whose default action ends the
// process, SIGKILL aside): it removes the temporary file it is writing, if any, and then
// ends by that same signal, so that whoever started it sees the signal. A file-size limit
// (SIGXFSZ) is no reason to stop: the write fails and is reported like any other.
#pragma once

namespace platform {

// Installs the handlers; a signal that was ignored when the program started (nohup) stays
// ignored. Called once, before any file is written.
void PrepareSignals();

// Holds those signals back while a temporary file comes into being or goes away, so that
// it is never left behind between its creation and its registration; releasing restores
// the signal mask that was in force before.
void HoldSignals();
void ReleaseSignals();

// The file that a signal removes, until it is forgotten: a name in a directory the caller
// holds open until then. The name is copied; false when it is too long to keep (the
// caller then does not use a temporary file).
bool RemoveOnSignal(int directory, const char* name);
void ForgetRemoval();

}  // namespace platform
