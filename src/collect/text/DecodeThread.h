// Decoding a large compressed file on a thread of its own, a few pieces of text ahead of
// its reader, in a ring of pieces. The reader takes the text as it would from the decoder
// itself, with the same figures of the file's bytes consumed at the same places.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextTypes.h"

namespace collect {

// Fills `buffer` with up to `count` bytes of the decoder's text and returns how many: fewer
// only at the end of the text, 0 on a failure (*failure set) or once it has ended.
// *consumed is the decoder's figure of the file's bytes consumed after it
// (TextSource::DiskRead).
using PieceDecoder = std::size_t (*)(void* decoder, int fd, unsigned char* buffer, std::size_t count,
                                     std::uint64_t* consumed, TextFailure* failure);

struct DecodeThread;

// Starts decoding on a thread of its own with decode(decoder, fd, ...); nullptr when
// decode threads are not allowed (AllowDecodeThreads), or no thread or memory can be had:
// the reader then decodes itself. The decoder and the descriptor are the thread's until
// StopDecodeThread.
DecodeThread* StartDecodeThread(PieceDecoder decode, void* decoder, int fd);

// The reader's side: up to `count` bytes of the text decoded so far, waiting for the next
// piece when none is ready; 0 at the end of the text, or on a failure (*failure set).
// *consumed is set to the figure of the last piece taken whole (the text's end: the last).
std::size_t TakeDecoded(DecodeThread& thread, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                        TextFailure* failure);

// Whether a large compressed file may be decoded on threads of its own (TextSource.h says
// when it is not), and whether that is allowed now.
void AllowDecodeThreads(bool allowed);
bool DecodeThreadsAllowed();

// Stops the thread, waits for it and releases the ring; nullptr is allowed.
void StopDecodeThread(DecodeThread* thread);

}  // namespace collect
