// The seam through which a test build makes calls of the file layer fail: the program
// itself never sets the hook, so every call goes ahead as the system lets it. The file
// layer's own files ask it before each call that can fail, naming the file by the path
// the program opened it under.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// The calls a test build can make fail. Thread stands for starting a helper thread,
// which the program can always do without; Attribute for carrying extended attributes
// over to a new file; Inspect for opening the file a new one replaces, to look at it.
enum class FileCall : std::uint8_t { Open, Read, Write, Flush, Close, Rename, Thread, Attribute, Inspect };

// Asked before each such call when set, with the path the file was opened under (the
// destination of a rename), or nullptr where there is none (a thread, a descriptor the
// program did not open by a name); true makes the call fail as the system would.
// The program itself never sets it; a test build of it does, before the run.
using FaultHook = bool (*)(FileCall call, const char* path);
void SetFaultHook(FaultHook hook);

// True when the test build refuses the next helper thread; the caller then does without.
bool ThreadRefused();

// For the file layer's own files.

// True when the test build wants this call to fail; errno is then set as for a failed call.
bool Injected(FileCall call, const char* path);

// The same for a call on a descriptor or stream, named by the path it was opened under.
bool InjectedOn(FileCall call, int fd);
bool InjectedOn(FileCall call, std::FILE* stream);

// Keeps, while a hook is set, the path a descriptor was opened under; forgets it at the close.
void Track(int fd, const char* path);
void Untrack(int fd);

}  // namespace platform
