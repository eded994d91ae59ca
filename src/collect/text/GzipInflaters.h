// The inflaters gzip has beside zlib's, each from a library the build may lack: ISA-L's,
// for the members of large files (GzipIsal.cpp), and libdeflate's, for small files whole
// (GzipWhole.cpp). The gzip record (GzipForm.cpp) takes each one the build has.
#pragma once

#include "collect/text/FormRecord.h"

namespace collect {

const StreamForm* GzipIsalInflater();   // nullptr without ISA-L
const WholeForm* GzipWholeInflater();   // nullptr without libdeflate

}  // namespace collect
