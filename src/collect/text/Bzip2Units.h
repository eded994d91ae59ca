// The units of bzip2: its blocks, found by their magic at any bit, each decoded on its
// own by the program's block decoder (Bzip2Block.h), and the streams' combined CRCs
// checked in order (Bzip2Units.cpp). Built with libbz2, which takes the blocks the
// program's decoder leaves to it.
#pragma once

#include "collect/text/UnitForm.h"

namespace collect {

const UnitForm& Bzip2Units();

}  // namespace collect
