#pragma once
// The toolkit's own objects (GTK's widgets and windows behind the program's
// windows), reached by their symbols in the running program, which the
// windowing library has loaded: the program is not built against them.

#include <string>

namespace velmarod {

// Whether the toolkit's object is of the type that the named type function
// of the toolkit gives ("gtk_dialog_get_type"); false when the object is
// null or either cannot be reached.
bool IsOfToolkitType(void* object, const char* typeFunction);

// The name a screen reader announces for a toolkit widget, in place of the
// one its caption gives; nothing happens where the toolkit's accessibility
// layer cannot be reached.
void SetAccessibleName(void* widget, const std::string& name);
// The name a screen reader announces for the widget; empty when unknown.
std::string AccessibleName(void* widget);

}  // namespace velmarod
