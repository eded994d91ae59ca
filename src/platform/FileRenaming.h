// Putting a written file in another's place, and removing one: on names in directories the
// program holds open. A rename can be failed by a test build's fault hook
// (platform/FaultHook.h), which names it by its destination.
#pragma once

#include "platform/FileAt.h"

namespace platform {

// Renames `from` over `to`; false with errno set on failure.
bool RenameFile(const FileAt& from, const FileAt& to);

// Renames `from` over `to` when the file at `to` is still the expected one (or `to` names
// nothing and nothing was expected); false otherwise, *otherFile true when another file
// stood at `to`.
bool RenameOverIfSame(const FileAt& from, const FileAt& to, const FileIdentity& expected, bool* otherFile);

// Removes the name; a failure changes nothing the caller could mend.
void RemoveFile(const FileAt& file);

}  // namespace platform
