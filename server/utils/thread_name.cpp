#include "utils/thread_name.h"

#include <pthread.h>

namespace korvane {

std::string system_thread_name(const std::string& name) {
  if (name.size() <= 15) return name;
  size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void set_thread_name(const std::string& name) {
#if defined(__linux__)
  ::pthread_setname_np(::pthread_self(), system_thread_name(name).c_str());
#elif defined(__APPLE__)
  ::pthread_setname_np(system_thread_name(name).c_str());
#else
  (void)name;
#endif
}

}  // namespace korvane
