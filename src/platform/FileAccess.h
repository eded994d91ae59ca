// The file layer as a whole: every file operation that can fail goes through these parts,
// so that a test build can make any of them fail (platform/FaultHook.h).
#pragma once

#include "platform/FaultHook.h"
#include "platform/FileAt.h"
#include "platform/FileOpening.h"
#include "platform/FileReading.h"
#include "platform/FileRenaming.h"
#include "platform/FileWriting.h"
