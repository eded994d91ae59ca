// Opening and closing the files the program reads: listed text files, the list file, the
// run log, a word list read back, and the standard descriptors at the start. Each open can
// be failed by a test build's fault hook (platform/FaultHook.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/FileAt.h"

namespace platform {

// Opens a path for binary reading; nullptr when it cannot be opened or is not a regular
// file (a directory opens on some systems but yields no bytes). A pipe is never waited on.
std::FILE* OpenForReading(const char* path);

// Opens a word list for reading back: a regular file or a device, never a directory, a
// pipe or a socket (and a pipe is never waited on); nullptr otherwise.
std::FILE* OpenListForReading(const char* path);

// Opens a stream with the given mode; nullptr on failure.
std::FILE* OpenStream(const char* path, const char* mode);

// True when the path names a regular file (false for a device, a directory, a missing path).
bool IsRegularFile(const char* path);

// Opens a regular file for reading with no stream over it and measures it: two system
// calls. Returns the descriptor and sets *size, or -1 when the path cannot be opened or is
// not a regular file. A pipe is never waited on.
int OpenMeasured(const char* path, std::uint64_t* size);

// Closes a descriptor opened for reading.
void CloseDescriptor(int fd);

// Standard descriptors 0, 1 and 2 that are closed when the program starts are opened on
// /dev/null, so that no file the program opens later takes their place. Called first
// thing in main, before any other file is opened.
void SettleStandardDescriptors();

// True when descriptor 0 was closed at the start (it now reads /dev/null).
bool StandardInputWasClosed();

// Opens a file that is not regular (a pipe, a FIFO, a character device) for reading to
// its end; -1 for a directory or what cannot be opened. Closed with CloseDescriptor.
int OpenStreamForReading(const char* path);

// Creates an unnamed file for reading and writing in the directory, which nothing else
// can open and which goes away when it is closed; -1 when none can be made there.
int CreateAnonymous(const char* directory);

// A stream over a descriptor opened here, for reading from its start; nullptr (and the
// descriptor closed) on failure.
std::FILE* StreamFromDescriptor(int fd);

// Closes a stream opened for reading.
void CloseStream(std::FILE* stream);

// Opens a written word list for reading it back: a symbolic link at the name is never
// followed (errno ELOOP), and the file must be a regular file or a device; *identity tells
// which file was opened. nullptr on failure, errno set.
std::FILE* OpenWrittenForReading(const FileAt& file, FileIdentity* identity);

// Opens a file to look at it (its identity, its attributes), without following a symbolic
// link at the name and without waiting on a pipe; -1 on failure.
int OpenToInspect(const FileAt& file);

// Makes a descriptor opened with O_NONBLOCK block again; false when it cannot be.
bool MakeBlocking(int fd);

}  // namespace platform
