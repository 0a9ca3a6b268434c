/*
 * Finds GTK and ATK functions by name in the running process with dlsym and calls them through
 * function pointers: a type check guards the widget, whose accessible object then takes or gives
 * its name. A lookup that fails makes the call do nothing, or answer false or empty.
 */
#include "ui/common/ToolkitTypes.h"

#include <dlfcn.h>

#include <cstddef>

namespace velmarod {

bool IsOfToolkitType(void* object, const char* typeFunction) {
  // Looked up once and kept; the type function below is looked up anew on each call, since its
  // name varies.
  static const auto isA = reinterpret_cast<int (*)(void*, std::size_t)>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  const auto type = reinterpret_cast<std::size_t (*)()>(dlsym(RTLD_DEFAULT, typeFunction));
  return object != nullptr && isA != nullptr && type != nullptr && isA(object, type()) != 0;
}

namespace {

void* AccessibleOf(void* widget) {
  static const auto accessible = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
  // Only an object that checks as a widget reaches gtk_widget_get_accessible.
  if (widget == nullptr || accessible == nullptr || !IsOfToolkitType(widget, "gtk_widget_get_type")) return nullptr;
  return accessible(widget);
}

}  // namespace

void SetAccessibleName(void* widget, const std::string& name) {
  static const auto setName = reinterpret_cast<void (*)(void*, const char*)>(dlsym(RTLD_DEFAULT, "atk_object_set_name"));
  void* object = AccessibleOf(widget);
  if (object != nullptr && setName != nullptr) setName(object, name.c_str());
}

std::string AccessibleName(void* widget) {
  static const auto getName = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "atk_object_get_name"));
  void* object = AccessibleOf(widget);
  const char* name = object != nullptr && getName != nullptr ? getName(object) : nullptr;
  // A null name from ATK becomes an empty string.
  return name != nullptr ? std::string(name) : std::string();
}

}  // namespace velmarod
