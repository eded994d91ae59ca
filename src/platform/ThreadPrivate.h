// QUORVICK_THREAD_PRIVATE marks a function all of whose memory is the calling thread's
// alone: a decoder's own working arrays, filled and read by one thread from start to end.
// ThreadSanitizer's build does not shadow such a function, as it does not shadow the
// decoding libraries (zlib, zstd, liblzma): its accesses cannot meet another thread's, and
// shadowing them is most of that build's time. Whatever such a function hands to other
// threads (text, counts, verdicts) goes through a function without the mark, which
// ThreadSanitizer sees. Elsewhere the mark is nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUORVICK_THREAD_PRIVATE __attribute__((no_sanitize("thread")))
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVICK_THREAD_PRIVATE __attribute__((no_sanitize("thread")))
#endif
#endif
#ifndef QUORVICK_THREAD_PRIVATE
#define QUORVICK_THREAD_PRIVATE
#endif
