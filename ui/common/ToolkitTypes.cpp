#include "ui/common/ToolkitTypes.h"

#include <dlfcn.h>

#include <cstddef>

namespace velmarod {

bool IsOfToolkitType(void* object, const char* typeFunction) {
  static const auto isA = reinterpret_cast<int (*)(void*, std::size_t)>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  const auto type = reinterpret_cast<std::size_t (*)()>(dlsym(RTLD_DEFAULT, typeFunction));
  return object != nullptr && isA != nullptr && type != nullptr && isA(object, type()) != 0;
}

}  // namespace velmarod
