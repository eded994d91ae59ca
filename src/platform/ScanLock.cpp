/*
 * Sets up and destroys the pthread mutex behind ScanMutex, of glibc's adaptive kind where its
 * initializer macro is defined.
 */
#include "platform/ScanLock.h"

namespace platform {

ScanMutex::ScanMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  pthread_mutex_init(&Mutex, &attributes);
  // The mutex does not need its attributes once it is initialised.
  pthread_mutexattr_destroy(&attributes);
}

ScanMutex::~ScanMutex() { pthread_mutex_destroy(&Mutex); }

}  // namespace platform
