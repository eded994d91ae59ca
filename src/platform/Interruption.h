// What the program does when it is told to stop (SIGINT, SIGTERM, SIGHUP): it removes the
// temporary file it is writing, if any, and then ends by that same signal, so that the
// shell that started it sees the signal. A file-size limit (SIGXFSZ) is no reason to stop:
// the write fails and is reported like any other.
#pragma once

namespace platform {

// Installs the handlers; a signal that was ignored when the program started (nohup) stays
// ignored. Called once, before any file is written.
void PrepareSignals();

// Holds the three signals back while a temporary file comes into being or goes away, so
// that it is never left behind between its creation and its registration.
void HoldSignals();
void ReleaseSignals();

// The file that a signal removes, until it is forgotten. The path is copied; false when
// it is too long to keep (the caller then does not use a temporary file).
bool RemoveOnSignal(const char* path);
void ForgetRemoval();

}  // namespace platform
