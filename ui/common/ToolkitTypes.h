#pragma once
// The toolkit's own objects (GTK's widgets and windows behind the program's
// windows), reached by their symbols in the running program, which the
// windowing library has loaded: the program is not built against them.

namespace velmarod {

// Whether the toolkit's object is of the type that the named type function
// of the toolkit gives ("gtk_dialog_get_type"); false when the object is
// null or either cannot be reached.
bool IsOfToolkitType(void* object, const char* typeFunction);

}  // namespace velmarod
